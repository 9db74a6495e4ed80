/*
 * Serves the process's metrics as plain text over TCP: a client connects, gets one path=value line
 * per metric and is disconnected. configure stores the port and address, start opens an acceptor
 * on the process-wide reactor, and that reactor then drives one handler per connection through
 * open and handle_output. The handler takes its text from renderMetrics, which walks the providers
 * registered with OvMetricManager. m_listening is set by a successful start and cleared by stop,
 * and m_acceptor is used only while it is set.
 */
#include "OvMetricConnectionManager.h"

#include <cerrno>
#include <string>

#include <ace/Acceptor.h>
#include <ace/Guard_T.h>
#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>
#include <ace/Synch_Traits.h>
#include <ace/Thread_Mutex.h>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvFatal.h"
#include "OvLog.h"
#include "OvMetric.h"
#include "OvMetricManager.h"
#include "OvMetricProvider.h"
#include "OvPlatformCodePage.h"
#include "OvUtf8.h"

OvLogger* OvMetricConnectionManager::s_plog = ovGetLogger(L"framework.metric.manager");

namespace {

OvLogger* s_handlerLog = ovGetLogger(L"framework.metric.handler");
ACE_Thread_Mutex s_metricConnectionManagerCreationLock;
const wchar_t* const kDefaultAddress = L"127.0.0.1";

// One client: renders the listing when the socket first becomes writable and
// sends it as the socket takes it, without ever blocking the event-loop
// thread on a client that does not read; then closes.
class OvMetricConnectionHandler : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_NULL_SYNCH> {
public:
    // Called by the acceptor once a connection is accepted. It only asks for writability;
    // rendering waits for handle_output, and nothing the client sends is read.
    int open(void*) override
    {
        OV_LOG(s_handlerLog, 8, L"connection opened");
        peer().enable(ACE_NONBLOCK);
        return reactor()->register_handler(this, ACE_Event_Handler::WRITE_MASK);
    }

    int handle_output(ACE_HANDLE) override
    {
        // Rendered once per connection, so a client that takes the text in several pieces gets a
        // single listing and m_sent stays a valid offset into it.
        if (!m_rendered) {
            OV_LOG(s_handlerLog, 8, L"Writing metrics");
            m_pending = OvMetricConnectionManager::renderMetrics();
            m_rendered = true;
        }
        while (m_sent < m_pending.size()) {
            const ssize_t n = peer().send(m_pending.data() + m_sent, m_pending.size() - m_sent);
            if (n > 0) {
                // A partial send only moves the offset: with 1000 bytes pending and 600 taken, the
                // next send offers the remaining 400.
                m_sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN))
                return 0; // the reactor calls again when the client has read
            return -1;    // the client went away: nothing is retried
        }
        return -1; // done: the reactor closes the socket and destroys us
    }

private:
    bool m_rendered = false;
    std::string m_pending;
    size_t m_sent = 0;
};

} // namespace

class OvMetricConnectionManager::Acceptor : public ACE_Acceptor<OvMetricConnectionHandler, ACE_SOCK_Acceptor> {
};

OvMetricConnectionManager& OvMetricConnectionManager::instance()
{
    static OvMetricConnectionManager* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_metricConnectionManagerCreationLock);
    if (!s_instance)
        s_instance = new OvMetricConnectionManager(); // kept until process exit
    return *s_instance;
}

OvMetricConnectionManager::OvMetricConnectionManager(bool registerListener)
    : OvLifecycleListener(L"OvMetricConnectionManager"),
      OvConfigListener(L"OvMetricConnectionManager", registerListener), m_address(kDefaultAddress)
{
}

OvMetricConnectionManager::~OvMetricConnectionManager()
{
    if (m_listening)
        stop();
}

void OvMetricConnectionManager::configure(const OvConfigElement& root)
{
    // The defaults come first, so that a configuration without a metrics element leaves port 0,
    // which start takes as not listening. New values take effect at the next start.
    m_port = 0;
    m_address = kDefaultAddress;
    if (const OvConfigElement* metrics = root.getChild(L"metrics")) {
        m_port = metrics->getIntAttribute(L"port", false, 0);
        m_address = metrics->getAttribute(L"address", false, kDefaultAddress);
    }
}

void OvMetricConnectionManager::initialize()
{
    OV_LOG(s_plog, 6, L"initialize()");
}

void OvMetricConnectionManager::cleanup()
{
    OV_LOG(s_plog, 6, L"cleanup()");
}

void OvMetricConnectionManager::start()
{
    // The range is checked before the cast to u_short, which would turn 65536 into 0.
    if (m_port < 1 || m_port > 65535) {
        OV_LOG(s_plog, 6, L"start(): no listening port configured");
        return;
    }
    OV_LOG(s_plog, 6, L"start(): listening on port " << m_port << L" (" << m_address << L")");
    auto acceptor = std::make_unique<Acceptor>();
    ACE_INET_Addr address;
    std::string host;
    toUtf8(m_address, host);
    int failed = address.set(static_cast<u_short>(m_port), host.c_str());
    if (failed == 0)
        failed = acceptor->open(address, ACE_Reactor::instance(), 0, 1, 1);
    if (failed != 0) {
        // Saved first, since building and logging the message may change errno.
        const int err = errno;
        const OvString text = L"OvMetricConnectionManager - could not open acceptor : " +
                              OvSysException(err).getMessage() + L" - exiting";
        OV_LOG(s_plog, 5, text);
        ovFatal(text, 1);
    }
    // Set before m_listening, because stop and the getters dereference m_acceptor whenever
    // m_listening is true.
    m_acceptor = std::move(acceptor);
    m_listening = true;
}

void OvMetricConnectionManager::stop()
{
    OV_LOG(s_plog, 6, L"stop()");
    if (m_listening) {
        m_acceptor->close();
        m_listening = false;
    }
}

uint16_t OvMetricConnectionManager::getListenPort() const
{
    if (!m_listening)
        return 0;
    ACE_INET_Addr bound;
    if (m_acceptor->acceptor().get_local_addr(bound) == -1)
        return 0;
    return bound.get_port_number();
}

OvString OvMetricConnectionManager::getListenAddress() const
{
    ACE_INET_Addr bound;
    if (!m_listening || m_acceptor->acceptor().get_local_addr(bound) == -1)
        return OvString();
    // Large enough for the longest IPv6 text.
    char host[INET6_ADDRSTRLEN + 1] = {};
    if (!bound.get_host_addr(host, sizeof host))
        return OvString();
    return ovWiden(host);
}

// The whole listing is built under the provider list's lock, so no provider can leave meanwhile,
// and a getMetrics that adds or removes a provider would deadlock. A metric at /fatal/disk with
// value 3 becomes the line /fatal/disk=3.
std::string OvMetricConnectionManager::renderMetrics()
{
    std::string out;
    OvMetricManager::instance().forEachProvider([&out](OvMetricProvider& provider) {
        for (OvMetric* metric : provider.getMetrics()) {
            const OvString line = metric->getPath().getPath() + L"=" + std::to_wstring(metric->getValue()) + L"\n";
            out += ovplatform::toAnsiCodePage(line);
        }
    });
    return out;
}
