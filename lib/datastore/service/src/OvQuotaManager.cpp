#include "OvQuotaManager.h"

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvLog.h"
#include "OvResourceMetrics.h"

OvLogger* OvQuotaManager::s_plog = ovGetLogger(L"datastore.quota_manager");

namespace {
ACE_Recursive_Thread_Mutex s_quotaManagerCreationLock;
} // namespace

OvQuotaManager& OvQuotaManager::instance()
{
    static OvQuotaManager* s_instance = nullptr;
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(s_quotaManagerCreationLock);
    if (!s_instance)
        s_instance = new OvQuotaManager(); // kept until process exit
    return *s_instance;
}

OvQuotaManager::OvQuotaManager()
    : OvLifecycleListener(L"OvQuotaManager"), m_session(std::make_unique<OvDatastoreSession>(nullptr))
{
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"datastoreQuotaManager");
    m_session->open(token);
}

OvQuotaManager::~OvQuotaManager() = default;

std::unique_ptr<OvResourceMetrics> OvQuotaManager::getUserMetrics(int32_t userId)
{
    OvDsId path;
    OvDsIdManager::instance().getQuotaDsId(userId, path);
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session->getObject(object, path);
    if (status == 0) {
        std::unique_ptr<OvResourceMetrics> metrics(dynamic_cast<OvResourceMetrics*>(object.get()));
        if (!metrics) {
            OV_LOG(s_plog, 5, L"invalid resource metrics at " << path);
            return nullptr;
        }
        object.release();
        return metrics;
    }
    if (status != 1) {
        OV_LOG(s_plog, 5, L"resource metrics lookup failed at " << path << L" with status " << status);
        return nullptr;
    }
    OV_LOG(s_plog, 8, L"initializing resource metrics for user " << userId);
    auto metrics = std::make_unique<OvResourceMetrics>();
    metrics->setPath(path);
    const int32_t saved = m_session->saveObject(*metrics, 0);
    if (saved != 0) {
        OV_LOG(s_plog, 5, L"save failed at " << path << L" with status " << saved);
        return nullptr;
    }
    return metrics;
}

bool OvQuotaManager::setQuota(int32_t userId, int64_t quota)
{
    std::unique_ptr<OvResourceMetrics> metrics = getUserMetrics(userId);
    if (!metrics) {
        OV_LOG(s_plog, 5, L"setQuota failed");
        return false;
    }
    const int64_t previous = metrics->getValue(OvResourceMetrics::kDefaultFileStorage);
    if (previous == quota) {
        OV_LOG(s_plog, 8, L"setQuota: values identical");
        return true;
    }
    metrics->setQuota(quota);
    OV_LOG(s_plog, 6, L"UserId:" << userId << L", setQuota: resource default_file_storage, prev quota " << previous
                                 << L", new quota " << quota << L" at path " << metrics->getPath());
    if (m_session->saveObject(*metrics, 0) != 0) {
        OV_LOG(s_plog, 5, L"resource metric save failed at " << metrics->getPath());
        return false;
    }
    return true;
}
