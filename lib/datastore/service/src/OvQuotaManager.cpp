/*
 * Manages the storage quota records of users and works out what storage a record accounts for.
 * Quota changes load the user's metrics through a superuser session opened at construction,
 * creating them if there are none, and save them back. Usage of a single record is derived from
 * its latest file and does not touch the session. The remaining methods pass the arithmetic and
 * the reading of values on to the metrics class.
 */
#include "OvQuotaManager.h"

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLog.h"
#include "OvRecord.h"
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

// Returns null on failure. Not a pure read: asking for a user who has no metrics yet also stores a
// new record.
std::unique_ptr<OvResourceMetrics> OvQuotaManager::getUserMetrics(int32_t userId)
{
    OvDsId path;
    OvDsIdManager::instance().getQuotaDsId(userId, path);
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session->getObject(object, path);
    if (status == 0) {
        // The loaded object stays the owner until release() below. If the cast fails, it frees the
        // wrongly typed object on return; if it succeeds, release() prevents a double delete.
        std::unique_ptr<OvResourceMetrics> metrics(dynamic_cast<OvResourceMetrics*>(object.get()));
        if (!metrics) {
            OV_LOG(s_plog, 5, L"invalid resource metrics at " << path);
            return nullptr;
        }
        object.release();
        return metrics;
    }
    // Only status 1, taken as "no record", goes on to create one. After another failure, saving
    // fresh metrics could wipe out an existing quota and usage.
    if (status != 1) {
        OV_LOG(s_plog, 5, L"resource metrics lookup failed at " << path << L" with status " << status);
        return nullptr;
    }
    OV_LOG(s_plog, 8, L"initializing resource metrics for user " << userId);
    auto metrics = std::make_unique<OvResourceMetrics>();
    metrics->setPath(path);
    const int32_t saved = m_session->saveObject(*metrics, 0);
    // Metrics that could not be stored are not handed out, so a caller does not go on working with
    // a record the datastore lacks.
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
    // An unchanged quota counts as success without a write: setting 500 where 500 is stored
    // returns true here and leaves the record alone.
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

// Tells which kind of storage a record uses and how much. Both outputs are reset first and filled
// in only just before success, so after a false return they read kNone and 0.
bool OvQuotaManager::getResourceUsage(const OvRecord& record, int32_t& type, int64_t& usage)
{
    type = OvResourceMetrics::kNone;
    usage = 0;
    // The path is only for the log: every save asks, so it is read only
    // when a message is written.
    auto path = [&record] {
        bool hasPath = false;
        return OvDatastoreObject::getRecordPathIfAny(record, hasPath);
    };
    const OvObjectType& objectType = record.getObjectType();
    // A differential sync request is a file group whose bytes are another
    // version's: it costs nothing of its own.
    if (!objectType.isA(OvString(L"OvFileGroup")) || objectType.isA(OvString(L"OvDiffSyncRequest"))) {
        OV_LOG(s_plog, 8, L"no resource impact for record at " << path() << L" with type " << objectType.getText());
        return false;
    }
    bool hasKey = false;
    // Only the file under the group's last key is counted; sizes under earlier keys do not add to
    // the usage.
    const OvString lastKey = OvFileGroup::getLastKeyField(record, hasKey);
    if (!hasKey) {
        OV_LOG(s_plog, 8, L"could not retrieve last key from file group at " << path());
        return false;
    }
    OvFileInfo info;
    if (!OvFileGroup::getRecordFileInfo(lastKey, record, info)) {
        OV_LOG(s_plog, 8, L"could not retrieve file info from group at " << path() << L" with last key " << lastKey);
        return false;
    }
    // A negative total size counts as nothing: -1 gives 0, while 2048 stays 2048. Passed on as it
    // is, it would lower the user's usage.
    usage = info.getTotalSize() < 0 ? 0 : info.getTotalSize();
    // The same bytes count as pending until the file is present on the server and as committed
    // from then on.
    type = info.isPresentOnServer() ? OvResourceMetrics::kCommittedFileStorage : OvResourceMetrics::kPendingFileStorage;
    OV_LOG(s_plog, 8, L"getResourceUsage: group at " << path() << L" with latest key " << lastKey << L" has size "
                                                      << usage << L": pos=" << info.isPresentOnServer());
    return true;
}

void OvQuotaManager::impactUsage(int32_t type, OvRecord& quotaRecord, int64_t impact)
{
    OvResourceMetrics::impactUsage(type, quotaRecord, impact);
}

// The quota is the value that setQuota() compares against. The result is true in all cases, so it
// says nothing about whether a quota is set.
bool OvQuotaManager::getFileStorageUsageAndQuota(const OvResourceMetrics& metrics, int64_t& usage, int64_t& quota)
{
    usage = metrics.getFileStorageUsage();
    quota = metrics.getValue(OvResourceMetrics::kDefaultFileStorage);
    return true;
}
