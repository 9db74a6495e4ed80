/*
 * Holds back file groups that exceed the user's storage quota and lets them go once there is room.
 * A metrics query keeps the latest quota record in m_metrics, and a second query reports removed
 * file groups. notifyFileOverQuota sets the over-quota flag on a group; executeRetry later finds
 * the flagged groups and clears the flag on those that fit. A quota increase runs that retry at
 * once, a deletion runs it after a delay. start() opens the metrics query and waits for its first
 * results before it watches deletions, and what a stopped run leaves is freed by release(), at the
 * next start or on destruction. m_lock guards the shared state and is recursive, since a
 * notification may run the retry while holding it.
 */
#include "OvClientFileQuotaManager.h"

#include <vector>

#include <ace/Guard_T.h>

#include "OvCompOp.h"
#include "OvCountdown.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvResourceMetrics.h"
#include "OvResultAggregator.h"
#include "OvSyncManager.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvValue.h"

OvLogger* OvClientFileQuotaManager::s_plog = ovGetLogger(L"datastore.quota.client_mgr");

// In seconds. Each deletion restarts the delay, so deletions at 0, 2 and 4 seconds lead to one
// retry at about 9 seconds.
const ACE_Time_Value OvClientFileQuotaManager::kDeletionRetryDelay(5);

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

namespace {

ACE_Recursive_Thread_Mutex s_clientFileQuotaCreationLock;

// Runs the deferred retry on the manager's thread.
class OvClientFileQuotaRetryTask : public OvTask {
public:
    OvClientFileQuotaRetryTask(OvClientFileQuotaManager& owner, const ACE_Time_Value& delay)
        : OvTask(0, owner.getTaskManager(), delay), m_owner(owner)
    {
    }
    void execute() override { m_owner.executeRetry(); }

private:
    // Not owned. The manager's destructor stops the task group before its members go, so a task
    // does not outlive what it refers to.
    OvClientFileQuotaManager& m_owner;
};

OvClientFileQuotaManager::Environment defaultQuotaEnvironment()
{
    OvClientFileQuotaManager::Environment env;
    // These are read at each call, not once: start() and every retry ask for the bucket anew.
    env.syncConfigured = [] { return OvSyncManager::instance().isConfigured(); };
    env.bucketId = [] { return OvLoginManager::instance().getBucketId(); };
    env.armRetry = [](OvClientFileQuotaManager& manager, const ACE_Time_Value& delay) {
        OvTaskGroup* group = manager.getTaskGroup();
        // Pending retries are dropped before the new one is added, so at most one waits in the
        // group, and it counts its delay from the latest deletion.
        group->cancelPendingTasks(false);
        group->addTask(new OvClientFileQuotaRetryTask(manager, delay));
    };
    return env;
}

// A quota grew when it became unlimited, or a larger limit from a limited one.
bool quotaIncreased(int64_t previous, int64_t current)
{
    // Handled before the comparison so that the result never depends on how the unlimited marker
    // compares with a real limit. From unlimited to 100 is no increase, from 100 to unlimited is
    // one, from 100 to 200 is one, and an unchanged limit is none.
    if (previous == OvResourceRecord::kUnlimited)
        return false;
    return current == OvResourceRecord::kUnlimited || current > previous;
}

} // namespace

// The user's metrics record: every version of it goes to notifyQuotaUpdated;
// the end of the first results releases the start waiting for them.
class OvClientFileQuotaManager::OvClientFileQuotaListener : public OvQueryListener {
public:
    OvClientFileQuotaListener(OvClientFileQuotaManager& owner, OvDatastoreSession* session,
                              std::shared_ptr<OvCountdown> firstResults)
        : OvQueryListener(session), m_owner(owner), m_firstResults(std::move(firstResults))
    {
    }
    // Cancelled here and not left to the base destructor: by then this class's members and
    // overrides are gone, and a late callback could no longer reach them.
    ~OvClientFileQuotaListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        // For a moment both pointers hold the same object. If the cast fails, metrics is null and
        // object still deletes it; otherwise object lets go below, so that it is deleted only
        // once.
        std::unique_ptr<OvResourceMetrics> metrics(dynamic_cast<OvResourceMetrics*>(object.get()));
        if (!metrics)
            return;
        object.release();
        m_owner.notifyQuotaUpdated(std::move(metrics));
    }
    // The latch is shared: a later end of results (the query reopening)
    // finds it at zero, whether or not start still waits on it.
    void updatesComplete() override { release(); }
    // A query the session refused delivers nothing: start must not wait for
    // results that never come.
    void handleError() override { release(); }

private:
    void release()
    {
        if (m_firstResults->getCount() > 0)
            m_firstResults->countDown();
    }

    OvClientFileQuotaManager& m_owner;
    std::shared_ptr<OvCountdown> m_firstResults;
};

class OvClientFileQuotaManager::OvClientFileQuotaDeletionListener : public OvQueryListener {
public:
    OvClientFileQuotaDeletionListener(OvClientFileQuotaManager& owner, OvDatastoreSession* session)
        : OvQueryListener(session), m_owner(owner)
    {
    }
    ~OvClientFileQuotaDeletionListener() override { cancel(); }

    // The removed group itself is not needed: the retry looks up the waiting groups afresh.
    void handleRemove(std::unique_ptr<OvDatastoreObject>, bool) override { m_owner.notifyFileDeleted(); }

private:
    OvClientFileQuotaManager& m_owner;
};

OvClientFileQuotaManager& OvClientFileQuotaManager::instance()
{
    static OvClientFileQuotaManager* s_instance = nullptr;
    // Taken on every call, so that two threads asking first cannot each create a manager.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(s_clientFileQuotaCreationLock);
    if (!s_instance)
        s_instance = new OvClientFileQuotaManager(defaultQuotaEnvironment()); // kept until process exit
    return *s_instance;
}

OvClientFileQuotaManager::OvClientFileQuotaManager(Environment environment)
    : OvConfigListener(L"OvClientFileQuotaManager"), OvLifecycleListener(L"OvClientFileQuotaManager"),
      m_env(std::move(environment)),
      m_taskManager(std::make_unique<OvThreadTaskManager>(L"OvClientFileQuotaManager", nullptr))
{
    // A caller may supply only some of the functions; those left empty get the defaults, so the
    // rest of the code calls them without checking.
    const Environment defaults = defaultQuotaEnvironment();
    if (!m_env.syncConfigured)
        m_env.syncConfigured = defaults.syncConfigured;
    if (!m_env.bucketId)
        m_env.bucketId = defaults.bucketId;
    if (!m_env.armRetry)
        m_env.armRetry = defaults.armRetry;
    // A single thread, so the queries' callbacks and the delayed retries run one after another.
    m_taskManager->setNumThreads(1);
    m_taskGroup = std::make_unique<OvTaskGroup>(m_taskManager.get(), true, true);
}

OvClientFileQuotaManager::~OvClientFileQuotaManager()
{
    stop();
    release();
}

bool OvClientFileQuotaManager::isRunning()
{
    Guard guard(m_lock);
    return m_running;
}

void OvClientFileQuotaManager::start()
{
    if (!m_env.syncConfigured()) {
        OV_LOG(s_plog, 8, L"Not starting due to lack of sync manager configuration.");
        return;
    }
    OV_LOG(s_plog, 8, L"starting...");
    const int32_t bucket = m_env.bucketId();
    if (bucket == -1) {
        // Without the user there is no metrics record to watch.
        OV_LOG(s_plog, 5, L"Not starting: bucket ID not available");
        return;
    }
    {
        Guard guard(m_lock);
        if (m_running)
            return;
    }
    // What a stopped run kept goes before this run's parts replace it, and
    // without the lock: its listeners wait for their callbacks as they go.
    release();
    auto firstResults = std::make_shared<OvCountdown>(1);
    {
        Guard guard(m_lock);
        m_taskManager->start();
        m_taskGroup->start();

        // Set before the query opens: its first callbacks may already run a retry, which opens a
        // session of its own with this token.
        m_token.setUserId(0);
        m_token.setRoles(OvAuthToken::ROLE_SUPERUSER);
        m_token.setAgentName(L"OvClientFileQuotaManager");
        m_session = std::make_unique<OvDatastoreSession>(m_taskManager.get());
        m_session->open(m_token);

        m_metricsListener = std::make_unique<OvClientFileQuotaListener>(*this, m_session.get(), firstResults);
        m_metricsQuery = std::make_unique<OvQuery>(m_session.get());
        m_metricsQuery->setName(L"OvClientFileQuota");
        m_metricsQuery->addTypeTestSpec(OvResourceMetrics().OvObject::getObjectType(), nullptr, -1, 0);
        OvDsId path;
        OvDsIdManager::instance().getQuotaDsId(bucket, path);
        m_metricsQuery->setPath(path);
        m_metricsQuery->open(m_metricsListener.get(), OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES, false);
        m_running = true;
    }
    // Without the lock: the first metrics reach notifyQuotaUpdated, which
    // takes it, on the manager's thread.
    firstResults->wait();

    Guard guard(m_lock);
    // The lock was free during the wait, so stop() may have run meanwhile; a deletion query opened
    // now would belong to a run that has ended.
    if (!m_running)
        return;
    // Opened only after the first metrics results, because a retry without m_metrics does nothing
    // but log. If the metrics query was refused, the deletions are watched all the same.
    m_deletionListener = std::make_unique<OvClientFileQuotaDeletionListener>(*this, m_session.get());
    m_deletionQuery = std::make_unique<OvQuery>(m_session.get());
    m_deletionQuery->setName(L"OvClientFileQuotaDeletions");
    m_deletionQuery->addTypeTestSpec(OvFileGroup().OvObject::getObjectType(), nullptr, -1, 0);
    m_deletionQuery->setPath(OvPath(L"/"));
    m_deletionQuery->open(m_deletionListener.get(), OvQuery::NOTIFY_DELETED_CHANGES, false);
}

void OvClientFileQuotaManager::stop()
{
    {
        Guard guard(m_lock);
        if (!m_running)
            return;
        // Cleared under the lock, so that of several callers only the first goes on to close the
        // queries.
        m_running = false;
    }
    // Without the lock: closing a query waits for its callbacks, which take
    // the lock on the manager's thread.
    if (m_metricsQuery)
        m_metricsQuery->close();
    if (m_deletionQuery)
        m_deletionQuery->close();
    // Only after the queries are closed: their callbacks run on the manager's thread, and closing
    // waits for them.
    m_taskGroup->stop();
    m_taskManager->stop();
}

void OvClientFileQuotaManager::release()
{
    // Closing waits for the queries' callbacks, which take the lock.
    if (m_session)
        m_session->close();
    m_metricsListener.reset();
    m_metricsQuery.reset();
    m_deletionListener.reset();
    m_deletionQuery.reset();
    // Declared outside the locked block so that the session is destroyed after the lock has been
    // let go.
    std::unique_ptr<OvDatastoreSession> session;
    {
        // notifyFileOverQuota reads the session under the lock.
        Guard guard(m_lock);
        session = std::move(m_session);
        // The next run starts without an earlier quota, so its first record is stored and not
        // taken for an increase.
        m_metrics.reset();
    }
}

void OvClientFileQuotaManager::notifyQuotaUpdated(std::unique_ptr<OvResourceMetrics> metrics)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"notifyQuotaUpdated");
    bool retry = false;
    // The first record has nothing to compare with and starts no retry. Later ones do so only when
    // the limit grew; a change in used storage alone does not.
    if (m_metrics) {
        const int64_t previous = m_metrics->getValue(OvResourceMetrics::kDefaultFileStorage);
        const int64_t current = metrics->getValue(OvResourceMetrics::kDefaultFileStorage);
        if (quotaIncreased(previous, current)) {
            OV_LOG(s_plog, 6,
                   L"notifyQuotaUpdated: default file quota increased from " << previous << L" bytes to " << current);
            retry = true;
        }
    }
    // Stored before the retry, which reads the quota from m_metrics: with a growth from 100 to 200
    // it must count with 200.
    m_metrics = std::move(metrics);
    if (retry)
        executeRetry();
}

void OvClientFileQuotaManager::notifyFileDeleted()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"notifyFileDeleted");
    // The retry takes the used storage from m_metrics, so it sees the freed room only if an
    // updated metrics record has arrived by the time it runs.
    m_env.armRetry(*this, kDeletionRetryDelay);
}

void OvClientFileQuotaManager::notifyFileOverQuota(const OvPath& groupPath)
{
    // Held through the load and the save, so that release() cannot take the session away in
    // between.
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"notifyFileOverQuota: " << groupPath);
    if (!m_session) {
        OV_LOG(s_plog, 5, L"notifyFileOverQuota: not running, " << groupPath << L" left as it is");
        return;
    }
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session->getObject(object, groupPath);
    if (status != 0) {
        OV_LOG(s_plog, 5, L"notifyFileOverQuota: getObject failed at " << groupPath << L" with status " << status);
        return;
    }
    auto* group = dynamic_cast<OvFileGroup*>(object.get());
    if (!group) {
        // Only a file group has versions to hold back.
        OV_LOG(s_plog, 5, L"notifyFileOverQuota: no file group at " << groupPath);
        return;
    }
    // This flag is what the query in executeRetry selects on; the group waits until a retry clears
    // it.
    group->setOverQuota(true);
    const int32_t saved = m_session->saveObject(*group, 0);
    if (saved != 0)
        OV_LOG(s_plog, 5, L"notifyFileOverQuota: save failed at " << groupPath << L" with status " << saved);
}

// Goes through the flagged groups in the order the query returns them and clears each that fits in
// the room still left. With a quota of 100 and 70 used, 30 are free: a file of 20 is cleared and
// leaves 10, one of 15 stays flagged, and one of 5 is still cleared, leaving 5.
void OvClientFileQuotaManager::executeRetry()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"executeRetry");
    try {
        if (!m_metrics) {
            OV_LOG(s_plog, 5, L"executeRetry: resource metrics not available");
            return;
        }
        const int64_t quota = m_metrics->getValue(OvResourceMetrics::kDefaultFileStorage);
        const int64_t used = m_metrics->getCommittedFileStorage();
        // An unlimited quota has room for every waiting file.
        const bool unlimited = quota == OvResourceRecord::kUnlimited;
        // At exactly the quota nothing is cleared, not even a file of size zero.
        if (!unlimited && used >= quota) {
            OV_LOG(s_plog, 8, L"executeRetry: no capacity available");
            return;
        }
        // With an unlimited quota the 0 is never compared or reduced; each use below checks
        // unlimited first.
        int64_t available = unlimited ? 0 : quota - used;
        if (unlimited)
            OV_LOG(s_plog, 6, L"executing retry.  available quota = unlimited");
        else
            OV_LOG(s_plog, 6, L"executing retry.  available quota = " << available);

        OvDatastoreSession session(nullptr);
        session.open(m_token);
        OvQuery query(&session);
        query.setName(L"OvClientFileQuotaManager::retry");
        OvDsId path;
        OvDsIdManager::instance().getWorkingDsId(m_env.bucketId(), path);
        query.setPath(path);
        query.addTypeTestSpec(OvFileGroup().OvObject::getObjectType(),
                              std::make_unique<OvEqualOp>("over_quota", OvValue(true), false), -1, 0);
        OvResultAggregator<OvFileGroup> results(&session);
        query.execute(&results, OvQuery::NOTIFY_LIVE);
        std::vector<std::unique_ptr<OvFileGroup>>& groups = results.getResults();
        OV_LOG(s_plog, 6, L"executeRetry: found " << groups.size() << L" records eligible for retry");

        for (const std::unique_ptr<OvFileGroup>& group : groups) {
            // Only the last version's size counts against the free room, not the sum of the
            // group's versions.
            const OvString key = group->getLastKey();
            const OvFileInfo* info = group->getFileInfo(key);
            if (!info) {
                OV_LOG(s_plog, 5, L"Couldn't find " << key << L" in file group " << group->getPath());
                continue;
            }
            // A size not known yet takes no room.
            const int64_t size = info->getTotalSize() < 0 ? 0 : info->getTotalSize();
            if (!unlimited && size > available) {
                OV_LOG(s_plog, 6,
                       L"executeRetry: not clearing over-quota status for file at "
                           << group->getPath() << L" with size " << size << L" - insufficient available space "
                           << available);
                // Goes on instead of stopping, since a smaller file further on may still fit.
                continue;
            }
            OV_LOG(s_plog, 6,
                   L"executeRetry: clearing over-quota status for file at " << group->getPath() << L" with size "
                                                                            << size);
            group->setOverQuota(false);
            if (session.saveObject(*group, 0) != 0) {
                OV_LOG(s_plog, 5, L"executeRetry: save failed at " << group->getPath());
                continue;
            }
            // Reduced only after a successful save, so a group that could not be saved takes no
            // room from those after it. The running count is needed because m_metrics does not
            // change while this loop holds the lock.
            if (!unlimited)
                available -= size;
        }
        query.close();
        session.close();
    } catch (...) {
        // Nothing is passed on to the callers, which are a query callback or a task. Groups
        // already saved stay cleared; the others keep their flag for the next retry.
        OV_LOG(s_plog, 5, L"executeRetry failed with exception");
    }
}
