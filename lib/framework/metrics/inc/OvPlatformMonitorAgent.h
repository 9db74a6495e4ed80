// The process's health monitor. It keeps the health metrics other components
// report into (remote volumes connected, databases opening, fatal events),
// published through the metric manager, and, when the configuration has a
// "vantry" section, forwards aggregation events to the external event server
// as text lines over TCP from a worker thread of its own. One per process;
// any thread may report. Lock order: the agent's mutex, then a metric's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/SOCK_Stream.h>
#include <ace/Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"
#include "OvMetricProvider.h"
#include "OvString.h"

class OvAggregationEvent;
class OvLogger;
class OvMetric;
class OvPath;
class OvTaskGroup;
class OvThreadTaskManager;

class OvPlatformMonitorAgent : public OvConfigListener, public OvLifecycleListener {
public:
    static OvPlatformMonitorAgent& instance();

    // registerListener: false keeps a test's own agent away from the
    // configuration manager.
    explicit OvPlatformMonitorAgent(bool registerListener = true);
    ~OvPlatformMonitorAgent() override;

    // Reads the optional "vantry" element ("port" and "hostname" required).
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override;
    void initialize() override;
    // Only an enabled agent runs its worker thread.
    void start() override;
    void stop() override;
    void cleanup() override;

    // "gauge:/dependency/remote_volume/<host>:<port>": 1 while disconnected.
    void notifyRemoteVolumeStatus(const OvString& host, int port, bool connected);
    // "gauge:/dependency/database": the local volumes opening right now.
    void notifyDependency(bool satisfied);
    // "/fatal/<category>" counts; the caller goes on with its own handling.
    void notifyFatalEvent(const OvString& category, const OvString& message);

    // Renders the event and queues its line for the worker; never waits.
    void reportEvent(const OvAggregationEvent& event);

    // Returns when every event reported so far has been sent or dropped (at
    // once when not started); stop instead drops what is still queued.
    void waitForQueuedEvents();

    // Worker-thread steps.
    void sendEvent(const OvString& line);
    bool connectEventServer();

    bool isEnabled() const { return m_enabled; }
    // The value of the agent's metric with that path text, -1 when none.
    int64_t getMetricValue(const OvString& path);

    static OvLogger* s_plog;

    class MetricProvider : public OvMetricProvider {
    public:
        MetricProvider() = default;
        ~MetricProvider() override;
        std::vector<OvMetric*> getMetrics() override;

        // The first metric of that path and kind, made (at 0) when missing.
        template <class Metric>
        Metric* find(const OvPath& path);

    private:
        friend class OvPlatformMonitorAgent;
        ACE_Thread_Mutex m_lock;
        std::vector<std::unique_ptr<OvMetric>> m_metrics;
    };

private:
    ACE_Recursive_Thread_Mutex m_mutex;
    MetricProvider m_provider;
    std::unique_ptr<OvThreadTaskManager> m_taskManager;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
    // Used by the worker thread only.
    std::unique_ptr<ACE_SOCK_Stream> m_connection;
    bool m_enabled = false;
    bool m_started = false;
    uint16_t m_port = 0;
    OvString m_host;
};
