// The process-wide list of metric providers, in registration order. It owns
// none of them. Lock order: a provider's own locks may be taken while the
// manager's lock is held (forEachProvider), never the other way round.
#pragma once

#include <functional>
#include <vector>

#include <ace/Thread_Mutex.h>

class OvMetricProvider;

class OvMetricManager {
public:
    static OvMetricManager& instance();

    void addProvider(OvMetricProvider* provider);
    // Removes the first occurrence.
    void removeProvider(OvMetricProvider* provider);
    // Calls visit for every provider under the manager's lock, so no
    // provider can be destroyed while it is being read.
    void forEachProvider(const std::function<void(OvMetricProvider&)>& visit);

private:
    OvMetricManager() = default;

    ACE_Thread_Mutex m_lock;
    std::vector<OvMetricProvider*> m_providers;
};
