/*
 * Receives the configuration and lifecycle calls without acting on them: the hooks are empty,
 * except that start and stop write a log line under the lock.
 */
#include "OvClientEventAggregator.h"

#include <ace/Guard_T.h>

#include "OvLog.h"

OvLogger* OvClientEventAggregator::s_plog = ovGetLogger(L"framework.metric.client_aggregator");

namespace {
// Needs its constructor to have run, so instance must not be called from the static initialisation
// of another source file.
ACE_Thread_Mutex s_clientEventAggregatorCreationLock;
}

OvClientEventAggregator& OvClientEventAggregator::instance()
{
    static OvClientEventAggregator* s_instance = nullptr;
    // Taken on every call, not just the first, since s_instance is a plain pointer that several
    // threads may read and set.
    ACE_Guard<ACE_Thread_Mutex> guard(s_clientEventAggregatorCreationLock);
    if (!s_instance)
        s_instance = new OvClientEventAggregator(); // kept until process exit
    return *s_instance;
}

OvClientEventAggregator::OvClientEventAggregator()
    : OvConfigListener(L"OvClientEventAggregator"), OvLifecycleListener(L"OvClientEventAggregator")
{
}

void OvClientEventAggregator::configure(const OvConfigElement&) {}

void OvClientEventAggregator::reconfigure(const OvConfigElement&) {}

void OvClientEventAggregator::initialize() {}

void OvClientEventAggregator::cleanup() {}

void OvClientEventAggregator::start()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    OV_LOG(s_plog, 8, L"not starting aggregator");
}

void OvClientEventAggregator::stop()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    OV_LOG(s_plog, 8, L"stopping");
}
