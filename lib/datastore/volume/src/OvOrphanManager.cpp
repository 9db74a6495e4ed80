/*
 * Carries out batched orphan updates for a local volume in the background and retries those that
 * fail. Requests are stored records: start queries the volume's database for those left from
 * earlier runs, and schedule takes new ones. Both end in addTask, which wraps the record in a task
 * for the manager's group. The task updates the memberships of the record's collection and removes
 * the record only once that is done, so work cut short by a shutdown is found again at the next
 * start. A failed run passes its record on to a new, delayed task.
 */
#include "OvOrphanManager.h"

#include <exception>

#include <ace/Guard_T.h>
#include <ace/Time_Value.h>

#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvException.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeLock.h"
#include "OvLog.h"
#include "OvObjectTypeOf.h"
#include "OvOrphanUpdateRecord.h"
#include "OvPlatformMonitorAgent.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvTestOp.h"

OvLogger* OvOrphanManager::s_plog = ovGetLogger(L"datastore.orphan_mgr");

namespace {

// The orphan update requests among a query's results.
class OvCollectOrphanRequests : public OvDatabaseListener {
public:
    // A record that cannot be turned into an object, or that turns out to be of another type, is
    // logged and skipped, so one bad record does not keep the others from being collected.
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        std::unique_ptr<OvDatastoreObject> object;
        try {
            object = OvDatastoreObject::createFromRecord(std::move(record));
        } catch (const OvException& e) {
            OV_LOG(OvOrphanManager::s_plog, 5, L"invalid object: " << e);
            return;
        }
        // The cast only looks at the object, which object still owns; on a mismatch it is freed on
        // return, after its path has been logged.
        auto* request = dynamic_cast<OvOrphanUpdateRecord*>(object.get());
        if (!request) {
            OV_LOG(OvOrphanManager::s_plog, 5, L"invalid object at " << object->getPath());
            return;
        }
        object.release();
        requests.emplace_back(request);
    }
    std::vector<std::unique_ptr<OvOrphanUpdateRecord>> requests;
};

} // namespace

// One run of a batched orphan update; failures counts the runs of this
// record that failed before it.
class OvOrphanMarkerTask : public OvTask {
public:
    // The first run (failures 0) has no delay; a retry starts with the delay that its count of
    // failures gives.
    OvOrphanMarkerTask(OvOrphanManager& manager, std::unique_ptr<OvOrphanUpdateRecord> record, OvTaskManager* tm,
                       uint32_t failures)
        : OvTask(-2, tm, delayOf(failures)), m_manager(manager), m_record(std::move(record)), m_failures(failures)
    {
    }

    // VOL_STATUS_NOT_FOUND ends the work just as success does, since retrying could not help a
    // collection the volume does not have. Any other status leaves the stored record in place and
    // queues another run.
    void execute() override
    {
        const OvDsId collection = m_record->getCollectionPath();
        const OvVolumeStatus status = m_manager.m_volume.updateOrphanMemberships(collection);
        if (status == OvVolume::VOL_STATUS_OK || status == OvVolume::VOL_STATUS_NOT_FOUND) {
            const OvVolumeStatus removed =
                m_manager.m_volume.removeRecord(m_manager.m_token, m_record->getPath(), OvVolume::FLAG_PURGE, 0);
            // The work is done either way; a record left behind only costs
            // an empty run at the next start.
            if (removed != OvVolume::VOL_STATUS_OK)
                OV_LOG(OvOrphanManager::s_plog, 5,
                       L"orphan update for collection at " << collection << L" done, but its record at "
                                                           << m_record->getPath() << L" stays: status " << removed);
            return;
        }
        OV_LOG(OvOrphanManager::s_plog, 5,
               L"re-scheduling orphan update for collection at " << collection << L" due to volume failure");
        const uint32_t failures = m_failures + 1;
        OV_LOG(OvOrphanManager::s_plog, 6,
               L"orphan update for collection at " << collection << L" failed " << failures
                                                   << L" time(s) with status " << status << L"; next run in "
                                                   << OvOrphanManager::retryDelayMs(failures) << L" ms");
        // Hands the record to the next task, so m_record is empty from here on; anything that
        // reads it has to come before.
        m_manager.addTask(std::move(m_record), failures);
    }

private:
    // Splits the milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    static ACE_Time_Value delayOf(uint32_t failures)
    {
        if (failures == 0)
            return ACE_Time_Value::zero;
        const int64_t ms = OvOrphanManager::retryDelayMs(failures);
        return ACE_Time_Value(static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000));
    }

    OvOrphanManager& m_manager;
    std::unique_ptr<OvOrphanUpdateRecord> m_record;
    uint32_t m_failures;
};

OvOrphanManager::OvOrphanManager(OvLocalVolume& volume, OvTaskManager* manager)
    : m_volume(volume), m_group(std::make_unique<OvTaskGroup>(manager, true, true))
{
    // The identity under which the tasks remove finished records from the volume.
    m_token.setUserId(0);
    m_token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    m_token.setAgentName(L"OvOrphanManager");
}

// Queued tasks refer to this manager, so the group is stopped before the members go. After an
// earlier stop, or without a start, this does nothing.
OvOrphanManager::~OvOrphanManager()
{
    stop();
}

// Holds m_lock throughout, so a concurrent stop waits until the group has been started. A failed
// query is logged and reported as a platform event but not thrown to the caller.
void OvOrphanManager::start()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    OV_LOG(s_plog, 8, L"starting...");
    m_started = true;
    try {
        OvQuery query(nullptr, OvPath(OvString(L"/"), L'/'), 0);
        query.setName(L"OvOrphanManager");
        query.addTypeTestSpec(ovObjectTypeOf<OvOrphanUpdateRecord>(), nullptr, -1, 0);
        query.bindListener(nullptr, OvQuery::NOTIFY_LIVE, false);
        OV_LOG(s_plog, 6, L"querying for existing orphan update records");
        OvCollectOrphanRequests found;
        {
            // The database pointer is tested and used under the volume's state lock. Both locks
            // end with this block, before the first record is scheduled.
            OvLocalVolumeLock dbLock(m_volume, false);
            ACE_Read_Guard<ACE_RW_Thread_Mutex> state(m_volume.m_stateLock);
            if (!m_volume.m_database || m_volume.m_database->executeQuery(query, found) != OV_DB_SUCCESS)
                OV_THROW(OvVolumeException(L"orphan update query failed"));
        }
        OV_LOG(s_plog, 6, L"found " << found.requests.size() << L" orphan update records");
        // Goes from the last result to the first and moves each record out into its task.
        for (auto it = found.requests.rbegin(); it != found.requests.rend(); ++it)
            schedule(std::move(*it));
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"error retrieving orphan update records: " << e);
        OvPlatformMonitorAgent::instance().notifyFatalEvent(L"volume", L"orphan update retrieval failed");
    } catch (const std::exception& e) {
        OV_LOG(s_plog, 5, L"error retrieving orphan update records: " << e.what());
        OvPlatformMonitorAgent::instance().notifyFatalEvent(L"volume", L"orphan update retrieval failed");
    }
    // Reached after a failed query too, so requests passed to schedule later still have a started
    // group.
    m_group->start();
}

void OvOrphanManager::stop()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    if (!m_started)
        return;
    m_started = false;
    m_group->stop();
}

// Takes no lock: start calls it with m_lock held, and that mutex is not recursive. The same holds
// for addTask, which a running task calls to retry, possibly while stop holds the lock.
void OvOrphanManager::schedule(std::unique_ptr<OvOrphanUpdateRecord> record)
{
    OV_LOG(s_plog, 7, L"scheduling orphan update for dsid " << record->getCollectionPath());
    addTask(std::move(record), 0);
}

// The wait doubles with each failure up to kRetryMaxMs: one failure gives kRetryFirstMs, two give
// twice that, three four times. The loop ends once the maximum is reached, so even a huge count
// cannot overflow ms.
int64_t OvOrphanManager::retryDelayMs(uint32_t failures)
{
    int64_t ms = kRetryFirstMs;
    for (uint32_t i = 1; i < failures && ms < kRetryMaxMs; ++i)
        ms *= 2;
    return ms < kRetryMaxMs ? ms : kRetryMaxMs;
}

void OvOrphanManager::addTask(std::unique_ptr<OvOrphanUpdateRecord> record, uint32_t failures)
{
    m_group->addTask(new OvOrphanMarkerTask(*this, std::move(record), m_group->getManager(), failures));
}
