#include "OvQuotaModuleImpl.h"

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

bool OvQuotaModuleImpl::heldQuota(int64_t& usage, int64_t& quota)
{
    usage = 0;
    quota = 0;
    if (!m_resultSet) {
        return false;
    }
    const auto* metrics = dynamic_cast<const OvResourceMetrics*>(m_resultSet->getObject(watchedPath()));
    return metrics && OvQuotaManager::instance().getFileStorageUsageAndQuota(*metrics, usage, quota);
}

int64_t OvQuotaModuleImpl::getQuota()
{
    int64_t usage;
    int64_t quota;
    return heldQuota(usage, quota) ? quota : 0;
}

int64_t OvQuotaModuleImpl::getUsage()
{
    int64_t usage;
    int64_t quota;
    return heldQuota(usage, quota) ? usage : 0;
}

void OvQuotaModuleImpl::handleObject(OvDatastoreObject* object)
{
    const auto* metrics = dynamic_cast<const OvResourceMetrics*>(object);
    if (!metrics || m_listeners.empty()) {
        return;
    }
    if (!m_ready) {
        m_ready = true;
        for (OV::OvQuotaListener* listener : m_listeners) {
            listener->quotaAvailable();
        }
    }
    int64_t usage = 0;
    int64_t quota = 0;
    OvQuotaManager::instance().getFileStorageUsageAndQuota(*metrics, usage, quota);
    for (OV::OvQuotaListener* listener : m_listeners) {
        listener->quotaUpdated(quota, usage);
    }
}

} // namespace OVIMPL
