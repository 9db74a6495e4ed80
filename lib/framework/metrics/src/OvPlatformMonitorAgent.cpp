/*
 * Keeps health metrics of the platform and forwards aggregation events as text lines to a
 * configured event server. The notify methods update gauges and counters that m_provider creates
 * on first use and exposes through the metric manager. reportEvent renders an event on the
 * caller's thread and queues it; a single worker thread then runs sendEvent, which connects when
 * needed and writes the line. configure must come before start, which does nothing until a vantry
 * element has enabled the agent.
 */
#include "OvPlatformMonitorAgent.h"

#include <atomic>

#include <string>

#include <ace/Guard_T.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/Time_Value.h>

#include "OvAggregationEvent.h"
#include "OvConfigElement.h"
#include "OvCounterMetric.h"
#include "OvGaugeMetric.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvPlatformCodePage.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvUtf8.h"

OvLogger* OvPlatformMonitorAgent::s_plog = ovGetLogger(L"framework.platform_monitor");

namespace {

ACE_Recursive_Thread_Mutex s_platformMonitorAgentCreationLock;

// An unreachable or stalled event server must not hold the worker thread for
// ever: stop joins that thread.
const ACE_Time_Value kNetworkTimeout(10);

// Carries one rendered line to the worker thread. It holds its own string, so the event may be
// gone by the time the task runs.
class OvAggregationEventTask : public OvTask {
public:
    OvAggregationEventTask(OvPlatformMonitorAgent& agent, OvTaskManager* manager, const OvString& line)
        : OvTask(0, manager), m_agent(agent), m_line(line)
    {
    }
    void execute() override { m_agent.sendEvent(m_line); }

private:
    OvPlatformMonitorAgent& m_agent;
    OvString m_line;
};

} // namespace

OvPlatformMonitorAgent::MetricProvider::~MetricProvider()
{
    // Done here and not left to the base destructor, which runs after m_metrics is destroyed: a
    // listing on another thread could still call getMetrics until then.
    unregisterProvider();
}

std::vector<OvMetric*> OvPlatformMonitorAgent::MetricProvider::getMetrics()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    std::vector<OvMetric*> result;
    for (const auto& metric : m_metrics)
        result.push_back(metric.get());
    return result;
}

// Returns the metric at the path, making it on first use. Search and insertion share one hold of
// the lock, so two threads cannot both create it. The raw pointer survives growth of the vector,
// which moves only the owning pointers.
template <class Metric>
Metric* OvPlatformMonitorAgent::MetricProvider::find(const OvPath& path)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    for (const auto& metric : m_metrics) {
        if (metric->getPath() == path) {
            if (auto* typed = dynamic_cast<Metric*>(metric.get()))
                return typed;
            break;
        }
    }
    auto made = std::make_unique<Metric>(path);
    Metric* raw = made.get();
    m_metrics.push_back(std::move(made));
    return raw;
}

OvPlatformMonitorAgent& OvPlatformMonitorAgent::instance()
{
    // The creation lock is taken only while the agent is being built: callers
    // that hold their own locks (a volume opening its database) then never
    // order them before it.
    static std::atomic<OvPlatformMonitorAgent*> s_instance{nullptr};
    if (OvPlatformMonitorAgent* built = s_instance.load(std::memory_order_acquire))
        return *built;
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(s_platformMonitorAgentCreationLock);
    // Checked again under the lock, as another thread may have built the agent since the first
    // load.
    if (!s_instance.load(std::memory_order_relaxed))
        s_instance.store(new OvPlatformMonitorAgent(), std::memory_order_release); // kept until process exit
    return *s_instance.load(std::memory_order_relaxed);
}

// The group is built on the manager, so m_taskManager has to be declared before m_taskGroup.
OvPlatformMonitorAgent::OvPlatformMonitorAgent(bool registerListener)
    : OvConfigListener(L"OvPlatformMonitorAgent", registerListener), OvLifecycleListener(L"OvPlatformMonitorAgent"),
      m_taskManager(std::make_unique<OvThreadTaskManager>(L"OvPlatformMonitorAgent", nullptr)),
      m_taskGroup(std::make_unique<OvTaskGroup>(m_taskManager.get(), true, true))
{
}

OvPlatformMonitorAgent::~OvPlatformMonitorAgent()
{
    if (m_started)
        stop();
    // The group goes before the manager it runs on, and the connection is closed last, when no
    // task can be sending on it.
    m_taskGroup.reset();
    m_taskManager.reset();
    if (m_connection)
        m_connection->close();
}

void OvPlatformMonitorAgent::configure(const OvConfigElement& root)
{
    const OvConfigElement* vantry = root.getChild(L"vantry");
    if (!vantry) {
        m_enabled = false;
        OV_LOG(s_plog, 8, L"vantry disabled");
        return;
    }
    // Both values are read before a member changes, so an exception from either read leaves the
    // earlier settings whole.
    const int32_t port = vantry->getIntAttribute(L"port", true);
    const OvString host = vantry->getAttribute(L"hostname", true);
    m_port = static_cast<uint16_t>(port);
    m_host = host;
    m_enabled = true;
    OV_LOG(s_plog, 6, L"Logging vantry events to " << m_host << L":" << m_port);
}

// Changed settings are not taken up here; host, port and m_enabled stay as configure left them.
void OvPlatformMonitorAgent::reconfigure(const OvConfigElement&) {}

void OvPlatformMonitorAgent::initialize() {}

void OvPlatformMonitorAgent::cleanup() {}

void OvPlatformMonitorAgent::start()
{
    if (!m_enabled || m_started)
        return;
    // One thread keeps sendEvent calls from overlapping, which is why m_connection is used without
    // a lock.
    m_taskManager->setNumThreads(1);
    m_taskManager->start();
    m_taskGroup->start();
    m_started = true;
}

void OvPlatformMonitorAgent::stop()
{
    // Tests m_started and not m_enabled, so a configure that disabled the agent meanwhile does not
    // keep the worker from being stopped.
    if (!m_started)
        return;
    m_taskGroup->stop();
    m_taskManager->stop();
    m_started = false;
}

void OvPlatformMonitorAgent::notifyRemoteVolumeStatus(const OvString& host, int port, bool connected)
{
    OV_LOG(s_plog, 6, L"remote vol status: " << host << L":" << port << L" - connected=" << (connected ? 1 : 0));
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_mutex);
    const OvPath path(L"/dependency/remote_volume/" + host + L":" + std::to_wstring(port));
    // The gauge shows trouble, not health: 1 while the volume is disconnected, 0 once it is
    // connected.
    m_provider.find<OvGaugeMetric>(path)->set(connected ? 0 : 1);
}

// Counts where notifyRemoteVolumeStatus sets: after two pending reports, two satisfied ones are
// needed to bring the gauge back.
void OvPlatformMonitorAgent::notifyDependency(bool satisfied)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_mutex);
    OvPath path(L"/dependency");
    path.append(OvPath(L"database"));
    OvGaugeMetric* gauge = m_provider.find<OvGaugeMetric>(path);
    if (satisfied) {
        OV_LOG(s_plog, 6, L"notify dependency satisfied: " << L"database");
        gauge->decr();
    } else {
        OV_LOG(s_plog, 6, L"notify dependency pending: " << L"database");
        gauge->incr();
    }
}

void OvPlatformMonitorAgent::notifyFatalEvent(const OvString& category, const OvString& message)
{
    OV_LOG(s_plog, 5, L"fatal platform event: " << category << L" - " << message);
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_mutex);
    // Each category has its own counter, so category disk counts under /fatal/disk; the message
    // goes only to the log.
    m_provider.find<OvCounterMetric>(OvPath(L"/fatal/" + category))->incr();
}

int64_t OvPlatformMonitorAgent::getMetricValue(const OvString& path)
{
    for (OvMetric* metric : m_provider.getMetrics()) {
        if (metric->getPath().getPath() == path)
            return static_cast<int64_t>(metric->getValue());
    }
    // No metric has this path yet, which differs from a metric whose value is 0.
    return -1;
}

void OvPlatformMonitorAgent::reportEvent(const OvAggregationEvent& event)
{
    if (!m_enabled) {
        OV_LOG(s_plog, 8, L"Not reporting event; no event host configured");
        return;
    }
    const OvString line = event.renderLine();
    OV_LOG(s_plog, 8, L"received aggregation event " << line);
    m_taskGroup->addTask(new OvAggregationEventTask(*this, m_taskManager.get(), line));
}

void OvPlatformMonitorAgent::waitForQueuedEvents()
{
    m_taskGroup->waitForAllTasks();
}

bool OvPlatformMonitorAgent::connectEventServer()
{
    OV_LOG(s_plog, 6, L"Connecting to vantry aggregation event server");
    std::string host;
    toUtf8(m_host, host);
    ACE_INET_Addr address;
    auto stream = std::make_unique<ACE_SOCK_Stream>();
    ACE_SOCK_Connector connector;
    if (address.set(m_port, host.c_str(), 1, AF_INET) == -1 ||
        connector.connect(*stream, address, &kNetworkTimeout) == -1) {
        OV_LOG(s_plog, 5, L"Failed to connect to vantry server");
        return false;
    }
    // Kept only after a successful connect, so a failure leaves m_connection null and the next
    // event tries again.
    m_connection = std::move(stream);
    return true;
}

void OvPlatformMonitorAgent::sendEvent(const OvString& line)
{
    OV_LOG(s_plog, 8, L"Sending aggregation event: " << line);
    if (!m_connection && !connectEventServer()) {
        OV_LOG(s_plog, 8, L"Failed to connect to vantry server for message: " << line);
        return;
    }
    const std::string bytes = ovplatform::toAnsiCodePage(line);
    size_t sent = 0;
    m_connection->send_n(bytes.data(), bytes.size(), &kNetworkTimeout, &sent);
    if (sent == bytes.size())
        return;
    // The line may have gone out in part, say 60 of 100 bytes. It is not sent again, and the
    // connection is dropped so that the next event does not continue a broken line.
    OV_LOG(s_plog, 5, L"Failed to send message: " << line);
    m_connection->close();
    m_connection.reset();
}
