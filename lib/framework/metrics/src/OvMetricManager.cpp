/*
 * Keeps the process-wide list of metric providers, which enter and leave it by themselves and are
 * visited under the same lock.
 */
#include "OvMetricManager.h"

#include <algorithm>

#include <ace/Guard_T.h>

namespace {
ACE_Thread_Mutex s_metricManagerCreationLock;
}

OvMetricManager& OvMetricManager::instance()
{
    static OvMetricManager* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_metricManagerCreationLock);
    if (!s_instance)
        s_instance = new OvMetricManager(); // kept until process exit: providers unregister late
    return *s_instance;
}

void OvMetricManager::addProvider(OvMetricProvider* provider)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_providers.push_back(provider);
}

void OvMetricManager::removeProvider(OvMetricProvider* provider)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    auto it = std::find(m_providers.begin(), m_providers.end(), provider);
    if (it != m_providers.end())
        m_providers.erase(it);
}

// The lock is held across all visits, so removeProvider returns only when no visit is using the
// provider. The callback must not add or remove providers: the lock is not recursive.
void OvMetricManager::forEachProvider(const std::function<void(OvMetricProvider&)>& visit)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    for (OvMetricProvider* provider : m_providers)
        visit(*provider);
}
