/*
 * Turns each incoming resource metrics record into a quota and usage pair, keeps the latest pair
 * for the getters and passes it to the listeners. handleObject takes the records and stores
 * through holdQuota, whose lock getQuota and getUsage share.
 */
#include "OvQuotaModuleImpl.h"

#include <ace/Guard_T.h>

#include "OvDsIdManager.h"
#include "OvLoginManager.h"
#include "OvQuotaListener.h"
#include "OvQuotaManager.h"
#include "OvResourceMetrics.h"

namespace OVIMPL {

void OvQuotaModuleImpl::addQuotaListener(OV::OvQuotaListener* listener)
{
    m_listeners.push_back(listener);
}

OvDsId OvQuotaModuleImpl::watchedPath() const
{
    OvDsId path;
    return OvDsIdManager::instance().getQuotaDsId(OvLoginManager::instance().getBucketId(), path);
}

void OvQuotaModuleImpl::holdQuota(int64_t quota, int64_t usage)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_heldLock);
    m_heldQuota = quota;
    m_heldUsage = usage;
}

int64_t OvQuotaModuleImpl::getQuota()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_heldLock);
    return m_heldQuota;
}

int64_t OvQuotaModuleImpl::getUsage()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_heldLock);
    return m_heldUsage;
}

OvQuotaModuleImpl::OvModuleStatus OvQuotaModuleImpl::stop()
{
    const OvModuleStatus status = OvRecordWatchModule<OV::OvQuotaModule>::stop();
    // Runs whatever status the base stop returned, so the getters then give 0 and not the last
    // account values.
    holdQuota(0, 0);
    return status;
}

void OvQuotaModuleImpl::handleObject(OvDatastoreObject* object)
{
    const auto* metrics = dynamic_cast<const OvResourceMetrics*>(object);
    if (!metrics) {
        return;
    }
    int64_t usage = 0;
    int64_t quota = 0;
    OvQuotaManager::instance().getFileStorageUsageAndQuota(*metrics, usage, quota);
    // Stored before the listener check, so the getters work with no listener added. The lock is
    // released on return, so a listener can call getQuota from its callback without blocking.
    holdQuota(quota, usage);
    if (m_listeners.empty()) {
        return;
    }
    // Reached only with a listener present, so a record that came earlier does not use up
    // quotaAvailable.
    if (!m_ready) {
        m_ready = true;
        for (OV::OvQuotaListener* listener : m_listeners) {
            listener->quotaAvailable();
        }
    }
    for (OV::OvQuotaListener* listener : m_listeners) {
        listener->quotaUpdated(quota, usage);
    }
}

} // namespace OVIMPL
