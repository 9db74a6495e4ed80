// The client's event aggregator: registered like the server's services so
// that the start-up order is the same in every configuration, but inert. The
// client reports no aggregation events.
#pragma once

#include <ace/Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"

class OvLogger;

class OvClientEventAggregator : public OvConfigListener, public OvLifecycleListener {
public:
    static OvClientEventAggregator& instance();

    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override;
    void initialize() override;
    void start() override;
    void stop() override;
    void cleanup() override;

    static OvLogger* s_plog;

private:
    OvClientEventAggregator();

    ACE_Thread_Mutex m_lock;
};
