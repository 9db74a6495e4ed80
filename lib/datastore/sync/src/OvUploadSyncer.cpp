/*
 * Sends record changes from the source session to the destination session and repeats each one
 * until it is accepted or replaced by a newer change of its path. The query listener feeds
 * handleRecord(), queue() keeps a copy in m_retries under the path, and send() goes out at once or
 * after handleDurable() reports the local commit. handleResult() then drops the entry or schedules
 * a retry, which passes through queue() again. A fresh generation number for each queued entry
 * lets late answers and old retry tasks be recognised and ignored. m_lock guards this shared
 * state. For a quick drain, hurry() is called before waitUntilSent(), whose waiters are woken only
 * once hurrying is on.
 */
#include "OvUploadSyncer.h"

#include <memory>
#include <utility>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Time_Value.h>

#include "OvBoolOp.h"
#include "OvCommitBatcher.h"
#include "OvCompOp.h"
#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreResponseListener.h"
#include "OvDatastoreSession.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecord.h"
#include "OvSyncBackoff.h"
#include "OvSyncManager.h"
#include "OvSyncSet.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvVolume.h"
#include "OvVolumeRef.h"

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

namespace {

OvLogger* s_uploadListenerLog = ovGetLogger(L"datastore.sync.manager");

class OvSyncUploadListener : public OvQueryListener {
public:
    OvSyncUploadListener(OvUploadSyncer& syncer, OvDatastoreSession* session)
        : OvQueryListener(session), m_syncer(syncer)
    {
    }
    // Cancelled here and not left to the base class, whose destructor runs when these overrides
    // are already gone.
    ~OvSyncUploadListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges>, bool) override
    {
        OV_LOG(s_uploadListenerLog, 9,
               L"sync " << m_syncer.getName() << L" handleUpdate " << OvDatastoreObject::getRecordPath(*record));
        m_syncer.handleRecord(std::move(record), false);
    }
    void handleRemove(std::unique_ptr<OvRecord> record, bool) override { m_syncer.handleRecord(std::move(record), true); }
    void updatesComplete() override
    {
        OV_LOG(s_uploadListenerLog, 8, L"sync " << m_syncer.getName() << L" updatesComplete");
        m_syncer.handleExecComplete();
    }

private:
    OvUploadSyncer& m_syncer;
};

} // namespace

// Delivers into the syncer's task group, so results and retries of one
// syncer never run at the same time.
class OvUploadResultListener : public OvDatastoreResponseListener {
public:
    // Path and generation are copies, because the entry in m_retries may be replaced while the
    // request is out.
    OvUploadResultListener(OvUploadSyncer& syncer, const OvPath& path, uint64_t generation)
        : OvDatastoreResponseListener(&syncer.getTaskGroup()), m_syncer(syncer), m_path(path), m_generation(generation)
    {
    }
    ~OvUploadResultListener() override { cancel(); }

    // The listener passes itself as the key under which m_inFlight owns it. The returned record is
    // not used, only the status.
    void handleSaveResponse(std::unique_ptr<OvRecord>, uint32_t status) override { m_syncer.handleResult(this, status); }
    void handleRemoveResponse(std::unique_ptr<OvRecord>, uint32_t status) override
    {
        m_syncer.handleResult(this, status);
    }

    const OvPath& getPath() const { return m_path; }
    uint64_t getGeneration() const { return m_generation; }

private:
    OvUploadSyncer& m_syncer;
    OvPath m_path;
    uint64_t m_generation;
};

// Holds no record, only the path and generation to look it up with. An overtaken retry therefore
// needs no cancelling: it runs, finds another generation or no entry, and does nothing.
class OvUploadRetryTask : public OvTask {
public:
    OvUploadRetryTask(OvUploadSyncer& syncer, const OvPath& path, uint64_t generation, int64_t delayMs)
        : OvTask(0, syncer.getTaskGroup().getManager(),
                 OvSyncBackoff::toTimeValue(delayMs)),
          m_syncer(syncer), m_path(path), m_generation(generation)
    {
    }
    void execute() override { m_syncer.retry(m_path, m_generation); }

private:
    OvUploadSyncer& m_syncer;
    OvPath m_path;
    uint64_t m_generation;
};

// Counts down once the tasks added to its group before it have run.
class OvUploadMarkerTask : public OvTask {
public:
    OvUploadMarkerTask(OvTaskManager* manager, std::shared_ptr<OvCountdown> reached)
        : OvTask(0, manager), m_reached(std::move(reached))
    {
    }
    void execute() override { m_reached->countDown(); }

private:
    // Shared with the waiting thread, which may reach its deadline and return before this task has
    // run.
    std::shared_ptr<OvCountdown> m_reached;
};

OvUploadSyncer::OvUploadSyncer(OvSyncSet& set)
    : OvVolumeSyncer(set, L"_uploader", set.getManager().getLocalSession(), set.getManager().getRemoteSession(),
                     kSyncFlags)
{
}

OvUploadSyncer::~OvUploadSyncer()
{
    // Withdraws the requests still out before the listeners go.
    stop();
    // No durability answer may reach the task group once it is gone.
    OvCommitBatcher::forgetEverywhere(*m_taskGroup);
    m_inFlight.clear();
    m_finished.clear();
}

// m_retries also holds changes on their first try, so only entries that have failed at least once
// count. Entries with 0, 1 and 4 attempts give 2.
size_t OvUploadSyncer::getPendingRetryCount()
{
    Guard guard(m_lock);
    size_t failing = 0;
    for (const auto& entry : m_retries)
        failing += entry.second.attempts > 0 ? 1 : 0;
    return failing;
}

void OvUploadSyncer::start()
{
    Guard guard(m_lock);
    // Set before the query opens, since handleDurable() and retry() drop their work while this is
    // false.
    m_running = true;
    auto query = std::make_unique<OvQuery>(m_source);
    auto listener = std::make_unique<OvSyncUploadListener>(*this, m_source);
    query->setName(m_name);
    query->setPath(m_path);
    query->setHints(L"qhints_bdb_metadata_sync");
    query->addTypeTestSpec(OvDatastoreObject::getObjectType(), OvSyncManager::createMetaSyncTest(), -1, 0);
    OV_LOG(s_plog, 8, m_name << L" - opening sync query for path " << m_path);
    openQuery(std::move(query), std::move(listener), kNotifyMask);
}

void OvUploadSyncer::handleRecord(std::unique_ptr<OvRecord> record, bool removal)
{
    Guard guard(m_lock);
    m_finished.clear();
    const OvDsId path = OvDatastoreObject::getRecordPath(*record);
    OV_LOG(s_plog, 8,
           m_name << (removal ? L" removing" : L" updating") << L" rec with type " << record->getObjectType()
                  << L" at path " << path << L" with chid " << OvDatastoreObject::getRecordChid(*record));
    // The newest change replaces a failed one waiting for its retry; the
    // back-off keeps growing while the path keeps failing.
    uint32_t attempts = 0;
    auto pending = m_retries.find(path);
    if (pending != m_retries.end()) {
        // A path that failed three times passes 3 on to its new change, whose next failure is then
        // the fourth. The count starts over only after a result has removed the entry.
        attempts = pending->second.attempts;
        m_retries.erase(pending);
    }
    queue(path, *record, removal, removal ? OvDatastoreObject::getRecordDf(*record) : 0, attempts);
}

// The caller holds m_lock. The record is copied, so the caller's may go afterwards.
void OvUploadSyncer::queue(const OvPath& path, const OvRecord& record, bool removal, uint32_t deletionFlags,
                           uint32_t attempts)
{
    // Retries get a new number too. If generation 7 is still out when a newer change is queued as
    // 8, the answer to 7 no longer matches and leaves the entry of 8 alone.
    const uint64_t generation = m_nextGeneration++;
    Upload entry;
    entry.record = std::make_unique<OvRecord>(record);
    entry.removal = removal;
    entry.deletionFlags = deletionFlags;
    entry.attempts = attempts;
    entry.generation = generation;
    // Kept until the result: a failure is tried again from this copy.
    Upload& upload = m_retries[path] = std::move(entry);

    // The service must never hold a change that a power loss here could
    // take back: after a restart this computer would hand out its change
    // ids again and record its files anew. The send waits until the local
    // commit it comes from is on the disk; one flush serves every send
    // that waits meanwhile.
    OvVolumeRef volume = m_source->findMappedVolume(path);
    // With no mapped volume there is no commit to wait for, and a volume that commits durably has
    // nothing outstanding.
    if (!volume || volume->commitsDurably()) {
        send(path, upload);
        return;
    }
    // Set before the answer is requested, because handleDurable() ignores an entry without it.
    upload.awaitingDisk = true;
    if (m_hurried)
        volume->hurryDurability();
    // The function captures the path and generation by value and looks the entry up again, as
    // another change may have replaced it by then.
    volume->whenDurable(*m_taskGroup, [this, path, generation](bool durable) { handleDurable(path, generation, durable); });
}

void OvUploadSyncer::handleDurable(const OvPath& path, uint64_t generation, bool durable)
{
    Guard guard(m_lock);
    // Runs in the task group that also delivers the results, so none of these listeners is inside
    // its callback now.
    m_finished.clear();
    auto entry = m_retries.find(path);
    if (!m_running || entry == m_retries.end() || entry->second.generation != generation ||
        !entry->second.awaitingDisk)
        return; // stopped, or a newer change of the path waits already
    // Cleared on both branches. When the send follows, m_inFlight takes over in keeping allSent()
    // false.
    entry->second.awaitingDisk = false;
    if (durable) {
        send(path, entry->second);
        return;
    }
    // The change no longer waits for the disk and is not in flight, so it stops holding up
    // waitUntilSent() although it has not gone out. It stays in m_retries for the retry.
    settled();
    Upload& upload = entry->second;
    const int64_t delay = scheduleRetry(path, upload);
    OV_LOG(s_plog, upload.attempts == 1 ? 5 : 8,
           m_name << L" - the local commit of " << path << L" is not known to be on the disk; sending in " << delay
                  << L" ms");
}

void OvUploadSyncer::hurry()
{
    // Paths are copied out because m_retries may change as soon as the lock is released.
    std::vector<OvPath> waiting;
    {
        Guard guard(m_lock);
        if (!m_running || m_hurried)
            return;
        // Set under the same lock as the scan below, so no upload slips between them: it is either
        // found waiting here or queued later with the flag already on.
        m_hurried = true;
        for (const auto& entry : m_retries)
            if (entry.second.awaitingDisk)
                waiting.push_back(entry.first);
    }
    // Uploads queued from now on hurry their own volumes.
    for (const OvPath& path : waiting)
        if (OvVolumeRef volume = m_source->findMappedVolume(path))
            volume->hurryDurability();
}

// The caller holds m_lock. A failed change sitting out its back-off is neither in flight nor
// waiting for the disk, so it doesn't count: true means that nothing is outstanding, not that
// everything was accepted.
bool OvUploadSyncer::allSent() const
{
    if (!m_inFlight.empty())
        return false;
    for (const auto& entry : m_retries)
        if (entry.second.awaitingDisk)
            return false;
    return true;
}

void OvUploadSyncer::settled()
{
    if (m_hurried)
        m_settled.broadcast();
}

// Returns false when the deadline passes first. A syncer that is not running counts as done. The
// one deadline covers both waits, so time spent on the deliveries is taken from the time left for
// the sends.
bool OvUploadSyncer::waitUntilSent(const ACE_Time_Value& deadline)
{
    // The changes committed before this call reach the syncer through its
    // query listener's serial group: once a task added now has run, each of
    // them has been queued here.
    auto delivered = std::make_shared<OvCountdown>(1);
    {
        Guard guard(m_lock);
        if (!m_running)
            return true;
        OvTaskGroup* deliveries = m_listener ? m_listener->getTaskGroup() : nullptr;
        // A caller that is the group's only worker would block the very thread the marker needs,
        // and wait out the deadline. It counts down itself, as is done when there is no listener.
        if (deliveries && !deliveries->isCallerSoleWorker())
            deliveries->addTask(new OvUploadMarkerTask(deliveries->getManager(), delivered));
        else
            delivered->countDown();
    }
    // Without the lock: the deliveries take it.
    const bool caughtUp = delivered->timedWait(deadline);
    Guard guard(m_lock);
    while (m_running && !allSent()) {
        // A failed wait only ends the loop; the return below checks the state again, so a last
        // result arriving right at the deadline still counts.
        if (m_settled.wait(&deadline) != 0)
            break;
    }
    return caughtUp && (!m_running || allSent());
}

// The caller holds m_lock and has already stored the upload in m_retries, where the result will
// look for it.
void OvUploadSyncer::send(const OvPath& path, const Upload& upload)
{
    auto listener = std::make_unique<OvUploadResultListener>(*this, path, upload.generation);
    OvUploadResultListener* raw = listener.get();
    // Owned here before the request goes out, since the answer finds the listener by this pointer.
    m_inFlight[raw] = std::move(listener);
    if (upload.removal) {
        OV_LOG(s_plog, 9, m_name << L" - removing " << path << L" with deletion flags " << upload.deletionFlags);
        m_destination->removeRecordAsync(path, raw, m_syncFlags, upload.deletionFlags);
    } else {
        // The session gets its own copy, so the one kept for a retry stays as it was.
        OvRecord copy(*upload.record);
        m_destination->saveRecordAsync(copy, raw, m_syncFlags);
    }
}

void OvUploadSyncer::handleResult(OvUploadResultListener* listener, uint32_t status)
{
    Guard guard(m_lock);
    const OvPath path = listener->getPath();
    const uint64_t generation = listener->getGeneration();
    auto it = m_inFlight.find(listener);
    if (it != m_inFlight.end()) {
        // Deleted later: this runs inside the listener's own callback.
        m_finished.push_back(std::move(it->second));
        m_inFlight.erase(it);
        // Called whatever the status: a refused request is no longer in flight either, and a
        // waiter must check again.
        settled();
    }
    auto entry = m_retries.find(path);
    // False when a newer change has taken over the path, or when its entry is gone. The result
    // must then leave m_retries untouched.
    const bool current = entry != m_retries.end() && entry->second.generation == generation;
    // Not found is final as well, for updates and removals alike: the entry is dropped and not
    // tried again.
    if (status == OvVolume::VOL_STATUS_OK || status == OvVolume::VOL_STATUS_NOT_FOUND) {
        if (status == OvVolume::VOL_STATUS_OK)
            OV_LOG(s_plog, 9, m_name << L" - synced record " << path);
        else
            OV_LOG(s_plog, 9, m_name << L" - record deleted");
        if (current)
            m_retries.erase(entry);
        return;
    }
    if (!current)
        return; // a newer change of the path is on its way already
    Upload& upload = entry->second;
    const int64_t delay = scheduleRetry(path, upload);
    // Only the first failure is logged at level 5, so a path that keeps failing doesn't fill the
    // log. A newer change that inherits attempts goes straight to level 8.
    if (upload.attempts == 1)
        OV_LOG(s_plog, 5,
               m_name << L" - sync failed with status " << status << L" for " << path << L"; retrying in "
                      << delay << L" ms, doubling while it fails");
    else
        OV_LOG(s_plog, 8, m_name << L" - attempt " << upload.attempts << L" failed with status " << status << L" for "
                                 << path << L"; next in " << delay << L" ms");
}

// The caller holds m_lock. The count goes up first, so the first failure asks for the delay of
// attempt 1. Once stopped, no task is added and the delay returned serves only the log line.
int64_t OvUploadSyncer::scheduleRetry(const OvPath& path, Upload& upload)
{
    ++upload.attempts;
    const int64_t delay = getSyncSet().getManager().getTimings().uploadRetry.delayMs(upload.attempts);
    if (m_running)
        m_taskGroup->addTask(new OvUploadRetryTask(*this, path, upload.generation, delay));
    return delay;
}

void OvUploadSyncer::retry(const OvPath& path, uint64_t generation)
{
    Guard guard(m_lock);
    m_finished.clear();
    auto entry = m_retries.find(path);
    if (!m_running || entry == m_retries.end() || entry->second.generation != generation)
        return;
    // Moved out before the erase, so the record stays readable while queue() makes a new entry
    // under the same path. The attempts go along: after two failures, the next one counts as the
    // third.
    Upload upload = std::move(entry->second);
    m_retries.erase(entry);
    queue(path, *upload.record, upload.removal, upload.deletionFlags, upload.attempts);
}
