#include "OvDownloadSyncer.h"

#include <algorithm>

#include <ace/Guard_T.h>
#include <ace/Time_Value.h>

#include "OvBoolOp.h"
#include "OvChidRecord.h"
#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvMembershipSpec.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecord.h"
#include "OvSyncBackoff.h"
#include "OvSyncManager.h"
#include "OvSyncSet.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvValue.h"
#include "OvVolume.h"

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
using OvRecordBatch = std::vector<std::unique_ptr<OvRecord>>;

namespace {

OvLogger* s_downloadListenerLog = ovGetLogger(L"datastore.sync.manager");

// Change-id record writes must not wake the open queries of the local volume.
constexpr uint32_t kChidSaveFlags = OvVolume::FLAG_NO_DISPATCH;

class OvSyncDownloadListener : public OvQueryListener {
public:
    OvSyncDownloadListener(OvDownloadSyncer& syncer, OvDatastoreSession* session)
        : OvQueryListener(session), m_syncer(syncer)
    {
    }
    ~OvSyncDownloadListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges>, bool) override
    {
        const OvDsId path = OvDatastoreObject::getRecordPath(*record);
        const int64_t chid = OvDatastoreObject::getRecordChid(*record);
        m_syncer.handleRecord(path, std::move(record), false, chid);
    }
    void handleRemove(std::unique_ptr<OvRecord> record, bool) override
    {
        const OvDsId path = OvDatastoreObject::getRecordPath(*record);
        const int64_t chid = OvDatastoreObject::getRecordChid(*record);
        m_syncer.handleRecord(path, std::move(record), true, chid);
    }
    void handleAccessRevoked(const OvPath& path, int64_t chid, bool) override
    {
        m_syncer.handleRecord(path, nullptr, true, chid);
    }
    void handleAclUpdate() override
    {
        OV_LOG(s_downloadListenerLog, 8, m_syncer.getName() << L" initiating query restart due to acl update");
        m_syncer.initiateQueryRestart();
    }
    void updatesComplete() override
    {
        OV_LOG(s_downloadListenerLog, 8, L"sync " << m_syncer.getName() << L" updatesComplete");
        m_syncer.handleExecComplete();
    }
    void handleError() override
    {
        OV_LOG(s_downloadListenerLog, 6, m_syncer.getName() << L" - Query error");
        m_syncer.getSyncSet().getManager().restartWithDelay();
    }

private:
    OvDownloadSyncer& m_syncer;
};

} // namespace

// A task of the batch group that the syncer counts until it has run, so
// that a page's end can wait for all but the last page save. The count
// drops at the end of the run, not in the destructor: the group's stop
// waits for a running task, not for its deletion, and the syncer may be gone
// by then. A task dropped unrun is dropped with the syncer, when nothing
// waits any more.
class OvBehindTask : public OvTask {
public:
    explicit OvBehindTask(OvDownloadSyncer& syncer) : OvTask(0, syncer.m_batchGroup->getManager()), m_syncer(syncer)
    {
        ACE_Guard<ACE_Thread_Mutex> guard(syncer.m_writtenLock);
        ++syncer.m_behindCount;
    }
    void execute() final
    {
        run();
        ACE_Guard<ACE_Thread_Mutex> guard(m_syncer.m_writtenLock);
        --m_syncer.m_behindCount;
        m_syncer.m_behindDone.broadcast();
    }

protected:
    virtual void run() = 0;

    OvDownloadSyncer& m_syncer;
};

// Saves a page on the background thread. With a change-id record, the
// progress the page brings (value: below its last change id) goes into the
// page's own transaction: it is stored only with the page, and costs no
// commit of its own.
class OvPageSaveTask : public OvBehindTask {
public:
    OvPageSaveTask(OvDownloadSyncer& syncer, std::unique_ptr<OvRecordBatch> batch, std::unique_ptr<OvRecord> chidRecord,
                   int64_t value)
        : OvBehindTask(syncer), m_batch(std::move(batch)), m_chidRecord(std::move(chidRecord)), m_value(value)
    {
    }
    void run() override
    {
        std::unique_ptr<OvRecord> progress;
        if (m_chidRecord)
            progress = m_syncer.chidRecordBehind(std::move(m_chidRecord), m_value);
        if (OvDownloadSyncer::saveBatch(m_batch.release(), m_syncer.m_destination, m_syncer.m_syncFlags,
                                        &m_syncer.m_batchFailedChid, progress.get()))
            m_syncer.noteWrittenBehind(*progress);
    }

private:
    std::unique_ptr<OvRecordBatch> m_batch;
    std::unique_ptr<OvRecord> m_chidRecord;
    int64_t m_value;
};

class OvDownloadRepassTask : public OvTask {
public:
    OvDownloadRepassTask(OvDownloadSyncer& syncer, int64_t delayMs)
        : OvTask(0, syncer.getTaskGroup().getManager(),
                 OvSyncBackoff::toTimeValue(delayMs)),
          m_syncer(syncer)
    {
    }
    void execute() override { m_syncer.repass(); }

private:
    OvDownloadSyncer& m_syncer;
};

// Writes the change-id record on the background thread, after the page
// saves queued before it, and leaves the stored record for the syncer to
// collect. The page save just before it may still run when it is queued:
// a failure that save reports caps the value here, when it is known.
// Dropped unrun with the batch group, it writes nothing: the progress then
// stays where it was, below what was saved.
class OvChidWriteTask : public OvBehindTask {
public:
    OvChidWriteTask(OvDownloadSyncer& syncer, std::unique_ptr<OvRecord> record, int64_t value)
        : OvBehindTask(syncer), m_record(std::move(record)), m_value(value)
    {
    }
    void run() override
    {
        std::unique_ptr<OvRecord> record = m_syncer.chidRecordBehind(std::move(m_record), m_value);
        if (!record)
            return;
        if (m_syncer.m_destination->saveRecord(*record, kChidSaveFlags) != OvVolume::VOL_STATUS_OK) {
            OV_LOG(OvVolumeSyncer::s_plog, 5,
                   m_syncer.getName() << L" - could not record change id " << OvChidRecord::readChid(*record));
            return;
        }
        m_syncer.noteWrittenBehind(*record);
    }

private:
    std::unique_ptr<OvRecord> m_record;
    int64_t m_value;
};

// Applies the changes held after the initial sync. Queued on the query
// listener's serial group behind the callbacks waiting there when the first
// change was held, so that those come into the same batch. Cancelled with
// the listener's pending callbacks by a restart, whose start applies what
// is held instead.
class OvApplyHeldTask : public OvTask {
public:
    OvApplyHeldTask(OvDownloadSyncer& syncer, int32_t priority, OvTaskManager* manager)
        : OvTask(priority, manager), m_syncer(syncer)
    {
    }
    void execute() override { m_syncer.applyHeldChanges(); }

private:
    OvDownloadSyncer& m_syncer;
};

// Reads the bucket's change id for a new pass and then opens its first page.
// A task of its own, so that the round trip to the service holds none of the
// sync manager's locks nor the syncer's: a stop of sync meanwhile closes the
// channel, which ends the wait.
class OvDownloadTargetTask : public OvTask {
public:
    explicit OvDownloadTargetTask(OvDownloadSyncer& syncer)
        : OvTask(0, syncer.getTaskGroup().getManager()), m_syncer(syncer)
    {
    }
    void execute() override { m_syncer.fetchTarget(); }

private:
    OvDownloadSyncer& m_syncer;
};

OvDownloadSyncer::OvDownloadSyncer(OvSyncSet& set)
    : OvVolumeSyncer(set, L"_downloader", set.getManager().getRemoteSession(), set.getManager().getLocalSession(),
                     kSyncFlags),
      m_batchGroup(std::make_unique<OvTaskGroup>(set.getManager().getBackgroundTaskManager(), true, true)),
      m_pageSize(std::max<int32_t>(set.getManager().getTimings().downloadPageSize, 1))
{
    loadChidRecord();
    m_batchGroup->start();
}

OvDownloadSyncer::~OvDownloadSyncer()
{
    stop();
    // Page saves not run yet are dropped with their pages; the task frees
    // the page only when it runs.
    m_batchGroup->stop();
    m_batchGroup.reset();
    m_batch.reset();
}

void OvDownloadSyncer::loadChidRecord()
{
    OvDsId path;
    OvDsIdManager::instance().getSyncChidRecordDsId(getSyncSet().getBucket(), path);
    OV_LOG(s_plog, 8, L"retrieving sync info record at " << path);
    std::unique_ptr<OvRecord> record;
    int32_t status = m_destination->getRecord(record, path);
    if (status == OvVolume::VOL_STATUS_OK && record) {
        m_chidRecord = std::move(record);
        return;
    }
    if (status == OvVolume::VOL_STATUS_NOT_FOUND) {
        OV_LOG(s_plog, 8, L"sync info record not found.  Creating new record at " << path);
        OvChidRecord created;
        created.setPath(path);
        created.setChid(0);
        status = m_destination->saveObject(created, 0);
        if (status == OvVolume::VOL_STATUS_OK) {
            m_chidRecord = std::make_unique<OvRecord>(created.getRecord());
            return;
        }
    }
    OV_LOG(s_plog, 5, L"sync record lookup/creation failed at " << path);
    OV_THROW(OvVolumeException(L"Could not save or retrieve object"));
}

int64_t OvDownloadSyncer::getRecordedChid()
{
    Guard guard(m_lock);
    return OvChidRecord::readChid(*m_chidRecord);
}

int64_t OvDownloadSyncer::getTargetChid()
{
    Guard guard(m_lock);
    return m_targetChid;
}

uint32_t OvDownloadSyncer::getTotalCount()
{
    Guard guard(m_lock);
    return m_totalCount;
}

std::unique_ptr<OvQuery> OvDownloadSyncer::buildQuery(uint32_t& mask)
{
    auto query = std::make_unique<OvQuery>(m_source);
    query->setName(m_name);
    query->setPath(m_path);
    mask = 0x23;
    OvDsId working;
    OvDsIdManager::instance().getUserWorkingDsId(working);
    const bool ownBucket = m_path.getPath() == working.getPath();
    const int64_t recorded = OvChidRecord::readChid(*m_chidRecord);
    int64_t floor = recorded != 0 ? recorded + 1 : 0;
    std::unique_ptr<OvTestOp> test =
        std::make_unique<OvNotEqualOp>("f", OvValue(static_cast<uint32_t>(OvChidRecord::kFlags)), true);
    if (m_hasCursor) {
        // The next page of the pass: strictly above the last key of the one
        // before, in (change id, path) order. A key does not move when
        // records before it change or go, as a position would.
        floor = m_cursorChid;
        auto sameChid = std::make_unique<OvAndOp>(
            std::make_unique<OvEqualOp>("ch", OvValue(static_cast<long long>(m_cursorChid)), false),
            std::make_unique<OvGreaterThanOp>("p", OvValue(m_cursorPath), false));
        auto above = std::make_unique<OvOrOp>(
            std::make_unique<OvGreaterThanOp>("ch", OvValue(static_cast<long long>(m_cursorChid)), false),
            std::move(sameChid));
        test = std::make_unique<OvAndOp>(std::move(test), std::move(above));
    }
    // Above a floor, removed records come too: a record removed on the
    // service after an earlier page (or pass) brought it is removed here.
    if (floor != 0)
        mask |= 0x04;
    query->setChidMin(floor, !ownBucket);
    if (!ownBucket) {
        mask |= 0x48;
        if (floor != 0)
            mask |= 0x10;
    }
    query->addTestSpec(OvDatastoreObject::getObjectType(), std::move(test), nullptr, "ch", true, m_pageSize, 0);
    return query;
}

void OvDownloadSyncer::start()
{
    Guard guard(m_lock);
    // Changes held from before a restart came ahead of anything the new
    // query brings; the task that was to apply them may have been cancelled.
    applyHeldChanges();
    m_running = true;
    m_batch = std::make_unique<OvRecordBatch>();
    if (m_targetChid == 0) {
        // A new pass: its target is read from the service first, by a task.
        m_taskGroup->addTask(new OvDownloadTargetTask(*this));
        return;
    }
    openPage();
}

void OvDownloadSyncer::fetchTarget()
{
    {
        Guard guard(m_lock);
        if (!m_running || m_targetChid != 0)
            return;
    }
    const int64_t target = m_source->getBucketChangeId(getSyncSet().getBucket());
    Guard guard(m_lock);
    // A stop of sync ends the wait by closing the channel: that is no
    // failure, and must not start sync again.
    if (!m_running || m_targetChid != 0 || !getSyncSet().getManager().isRunning())
        return;
    // 0 is an empty bucket, which a pass handles as any other; only a
    // change id that could not be read is a failure.
    if (target < 0) {
        OV_LOG(s_plog, 5, m_name << L" - getBucketChid failed");
        getSyncSet().getManager().restartWithDelay();
        return;
    }
    m_targetChid = target;
    // A new pass: failures of the last one are fetched again by it.
    m_failedChid = 0;
    m_batchFailedChid.store(0);
    openPage();
}

void OvDownloadSyncer::openPage()
{
    const auto& beforePage = getSyncSet().getManager().getTimings().beforeDownloadPage;
    if (m_hasCursor && beforePage)
        beforePage(m_cursorChid);
    m_batchCount = 0;
    m_pageRecords = 0;
    m_pageHasKey = false;
    m_pageOpen = true;
    uint32_t mask = 0;
    std::unique_ptr<OvQuery> query = buildQuery(mask);
    auto listener = std::make_unique<OvSyncDownloadListener>(*this, m_source);
    if (m_hasCursor)
        OV_LOG(s_plog, 8,
               m_name << L" - opening sync query for path " << m_path << L" with chidMin " << query->getChidMin()
                      << L" res_first=0 above chid " << m_cursorChid << L" at " << m_cursorPath);
    else
        OV_LOG(s_plog, 8,
               m_name << L" - opening sync query for path " << m_path << L" with chidMin " << query->getChidMin()
                      << L" res_first=0");
    openQuery(std::move(query), std::move(listener), mask);
}

void OvDownloadSyncer::handleRecord(const OvPath& path, std::unique_ptr<OvRecord> record, bool removal, int64_t chid)
{
    Guard guard(m_lock);
    ++m_totalCount;
    ++m_batchCount;
    if (record && m_pageOpen)
        notePageKey(chid, path);
    int32_t status = OvVolume::VOL_STATUS_OK;
    if (!removal) {
        OV_LOG(s_plog, 8,
               m_name << L" - adding/updating rec with type " << record->getObjectType() << L" at path " << path
                      << L" with chid " << chid);
        if (!m_initialSyncComplete && m_batch) {
            m_batch->push_back(std::move(record));
        } else {
            holdChange(path, std::move(record), chid);
            return;
        }
    } else {
        const uint32_t deletionFlags = record ? OvDatastoreObject::getRecordDf(*record) : 0;
        OV_LOG(s_plog, 8,
               m_name << L" - removing rec at path " << path << L" with chid " << chid << L" and del flags "
                      << deletionFlags);
        // A page save still running may hold the record's older version:
        // removed before it, the record would come back.
        if (!m_initialSyncComplete)
            m_batchGroup->waitForAllTasks();
        // Likewise a held update of the path, and the order of changes.
        applyHeldChanges();
        status = m_destination->removeRecord(path, m_syncFlags | OvVolume::FLAG_PURGE, deletionFlags);
    }
    if (status != OvVolume::VOL_STATUS_OK && status != OvVolume::VOL_STATUS_NOT_FOUND) {
        OV_LOG(s_plog, 5, m_name << L" - sync of record " << path << L" failed with status " << status);
        noteFailure(chid);
        if (m_initialSyncComplete)
            scheduleRepass();
        return;
    }
    if (chid > m_highestChid)
        m_highestChid = chid;
    if (m_initialSyncComplete) {
        ++m_appliedCount;
        if (m_appliedCount % kRecordEvery == 0) {
            OV_LOG(s_plog, 9, m_name << L" - recording change id " << m_highestChid);
            recordChid(m_highestChid);
        }
    }
}

void OvDownloadSyncer::holdChange(const OvPath& path, std::unique_ptr<OvRecord> record, int64_t chid)
{
    // The batch keeps the service's order of its changes: a later change of
    // one record can rest on an earlier change of another (a name freed by
    // a move to the recycle bin before a new file takes it, a folder made
    // before a file moves into it), and moving a record's latest state
    // before or after the others would break one or the other. Only a change
    // right behind one of the same path replaces it.
    if (!m_held.empty() && m_held.back().path.getPath() == path.getPath()) {
        HeldChange& last = m_held.back();
        last.record = std::move(record);
        last.chid = std::max(last.chid, chid);
        return;
    }
    HeldChange change;
    change.record = std::move(record);
    change.path = path;
    change.chid = chid;
    m_held.push_back(std::move(change));
    if (m_held.size() >= kApplyBatch) {
        applyHeldChanges();
        return;
    }
    if (m_applyQueued)
        return;
    OvTaskGroup* group = m_listener ? m_listener->getTaskGroup() : nullptr;
    if (!group) {
        applyHeldChanges();
        return;
    }
    m_applyQueued = true;
    group->addTask(new OvApplyHeldTask(*this, m_listener->getPriority(), group->getManager()));
}

void OvDownloadSyncer::applyHeldChanges()
{
    Guard guard(m_lock);
    m_applyQueued = false;
    if (m_held.empty())
        return;
    std::vector<HeldChange> held;
    held.swap(m_held);
    std::vector<OvRecord*> records;
    records.reserve(held.size());
    int64_t highest = m_highestChid;
    for (HeldChange& change : held) {
        if (!change.record)
            continue;
        records.push_back(change.record.get());
        highest = std::max(highest, change.chid);
    }
    // Progress goes into the batch's own transaction: stored only with the
    // changes it covers, and costing no commit of its own.
    int64_t covered = highest;
    std::unique_ptr<OvRecord> progress;
    if (chidToRecord(covered)) {
        progress = std::make_unique<OvRecord>(*m_chidRecord);
        progress->setInt64Field("chid_rec", covered);
    }
    int32_t progressStatus = OvVolume::VOL_STATUS_SYSTEM_ERROR;
    const int32_t status = progress ? m_destination->saveRecordsThen(records, m_syncFlags, *progress, kChidSaveFlags,
                                                                     progressStatus)
                                    : m_destination->saveRecords(records, m_syncFlags);
    if (status == OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 9, m_name << L" - applied " << records.size() << L" changes up to change id " << highest);
        m_highestChid = highest;
        m_appliedCount += static_cast<uint32_t>(records.size());
        if (progress && progressStatus == OvVolume::VOL_STATUS_OK)
            *m_chidRecord = std::move(*progress);
        else if (progress)
            OV_LOG(s_plog, 5, m_name << L" - could not record change id " << covered);
        return;
    }
    // One refused change must not cost the others: each is tried alone, and
    // only what fails is fetched again.
    OV_LOG(s_plog, 6,
           m_name << L" - batch of " << records.size() << L" changes failed with status " << status
                  << L"; applying them one at a time");
    for (HeldChange& change : held)
        if (change.record)
            applyAlone(change);
    recordChid(m_highestChid);
}

void OvDownloadSyncer::applyAlone(HeldChange& change)
{
    const int32_t status = m_destination->saveRecord(*change.record, m_syncFlags);
    if (status != OvVolume::VOL_STATUS_OK && status != OvVolume::VOL_STATUS_NOT_FOUND) {
        OV_LOG(s_plog, 5, m_name << L" - sync of record " << change.path << L" failed with status " << status);
        noteFailure(change.chid);
        scheduleRepass();
        return;
    }
    if (change.chid > m_highestChid)
        m_highestChid = change.chid;
    ++m_appliedCount;
}

void OvDownloadSyncer::notePageKey(int64_t chid, const OvPath& path)
{
    // The records of a page come in key order; the largest is kept all the
    // same, so that an answer in another order cannot move the next page
    // back over records it already had.
    ++m_pageRecords;
    if (!m_pageHasKey || chid > m_pageLastChid ||
        (chid == m_pageLastChid && OvValue(path) > OvValue(m_pageLastPath))) {
        m_pageLastChid = chid;
        m_pageLastPath = path;
        m_pageHasKey = true;
    }
}

void OvDownloadSyncer::noteFailure(int64_t chid)
{
    // A change without id cannot be capped against; the pass is repeated
    // from the recorded point all the same.
    const int64_t effective = chid > 0 ? chid : 1;
    if (m_failedChid == 0 || effective < m_failedChid)
        m_failedChid = effective;
}

bool OvDownloadSyncer::chidToRecord(int64_t& value) const
{
    if (m_failedChid != 0)
        value = std::min(value, m_failedChid - 1);
    return value > OvChidRecord::readChid(*m_chidRecord);
}

void OvDownloadSyncer::recordChid(int64_t value)
{
    if (!chidToRecord(value))
        return;
    m_chidRecord->setInt64Field("chid_rec", value);
    OvRecord copy(*m_chidRecord);
    if (m_destination->saveRecord(copy, kChidSaveFlags) == OvVolume::VOL_STATUS_OK)
        *m_chidRecord = std::move(copy);
    else
        OV_LOG(s_plog, 5, m_name << L" - could not record change id " << value);
}

void OvDownloadSyncer::recordChidBehind(int64_t value)
{
    if (!chidToRecord(value))
        return;
    m_batchGroup->addTask(new OvChidWriteTask(*this, std::make_unique<OvRecord>(*m_chidRecord), value));
}

std::unique_ptr<OvRecord> OvDownloadSyncer::chidRecordBehind(std::unique_ptr<OvRecord> queued, int64_t value)
{
    // A page save that failed before this task ran caps what it records.
    const int64_t failed = m_batchFailedChid.load();
    if (failed != 0)
        value = std::min(value, std::max<int64_t>(failed, 1) - 1);
    // The page save before this task may still have been running when it
    // was queued: what it wrote since is the stored version to build on.
    // Stored versions only ever raise the value, so the higher is the later.
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_writtenLock);
        if (m_writtenChidRecord && OvChidRecord::readChid(*m_writtenChidRecord) > OvChidRecord::readChid(*queued))
            *queued = *m_writtenChidRecord;
    }
    if (value <= OvChidRecord::readChid(*queued))
        return nullptr;
    queued->setInt64Field("chid_rec", value);
    return queued;
}

void OvDownloadSyncer::noteWrittenBehind(const OvRecord& record)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_writtenLock);
    m_writtenChidRecord = std::make_unique<OvRecord>(record);
}

void OvDownloadSyncer::waitUntilBehind(uint32_t tasks)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_writtenLock);
    while (m_behindCount > tasks)
        m_behindDone.wait();
}

void OvDownloadSyncer::collectBatchFailures()
{
    // Read, not taken: a page save queued before this failure was known
    // may not have started yet, and it caps its progress by this value when
    // it runs. Taken here, that save would record progress past the failed
    // page, which the next pass would then never fetch again. It is cleared
    // only when a new pass starts.
    const int64_t failed = m_batchFailedChid.load();
    if (failed != 0)
        noteFailure(failed);
    // Copied, not taken: the background thread's next write builds on it.
    ACE_Guard<ACE_Thread_Mutex> guard(m_writtenLock);
    if (m_writtenChidRecord && OvChidRecord::readChid(*m_writtenChidRecord) > OvChidRecord::readChid(*m_chidRecord))
        *m_chidRecord = *m_writtenChidRecord;
}

bool OvDownloadSyncer::saveBatch(OvRecordBatch* batch, OvDatastoreSession* session, uint32_t flags,
                                 std::atomic<int64_t>* failedChid, OvRecord* progress)
{
    std::unique_ptr<OvRecordBatch> owned(batch);
    std::vector<OvRecord*> records;
    records.reserve(owned->size());
    for (auto& record : *owned)
        records.push_back(record.get());
    // Progress only ever comes with a page's records.
    if (records.empty())
        return false;
    int32_t progressStatus = OvVolume::VOL_STATUS_SYSTEM_ERROR;
    const int32_t status = progress
                               ? session->saveRecordsThen(records, flags, *progress, kChidSaveFlags, progressStatus)
                               : session->saveRecords(records, flags);
    if (status == OvVolume::VOL_STATUS_OK) {
        if (progress && progressStatus != OvVolume::VOL_STATUS_OK)
            OV_LOG(s_plog, 5, L"could not record change id " << OvChidRecord::readChid(*progress));
        return progress && progressStatus == OvVolume::VOL_STATUS_OK;
    }
    OV_LOG(s_plog, 5, L"batch save failed");
    int64_t lowest = 0;
    for (const auto& record : *owned) {
        const int64_t chid = std::max<int64_t>(OvDatastoreObject::getRecordChid(*record), 1);
        if (lowest == 0 || chid < lowest)
            lowest = chid;
    }
    int64_t seen = failedChid->load();
    while ((seen == 0 || lowest < seen) && !failedChid->compare_exchange_weak(seen, lowest)) {
    }
    return false;
}

void OvDownloadSyncer::handleExecComplete()
{
    // The set is told with the syncer lock released: its lock comes first.
    if (finishPage())
        OvVolumeSyncer::handleExecComplete();
}

bool OvDownloadSyncer::finishPage()
{
    Guard guard(m_lock);
    // A page after the initial sync is held as changes are: applied before
    // the progress below counts it.
    applyHeldChanges();
    OV_LOG(s_plog, 8,
           m_name << L" - finished batch.  results this batch = " << m_batchCount << L", total count = "
                  << m_totalCount);
    if (!m_running) {
        OV_LOG(s_plog, 8, L"handleExecComplete: not running");
        return false;
    }
    // Later results of this query are changes, not part of the page.
    m_pageOpen = false;
    // During the initial sync only the last page's save may still run: this
    // page's save waits behind it while the next page is fetched, so that
    // neither the fetch nor the save waits for the other. Every task before
    // that save has run, so the record collected here is the one last
    // written, and the progress the last page covers is queued behind its
    // save, capped there by a failure of that save (and here below any
    // change that failed before). Two pages at most wait for their saves.
    waitUntilBehind(m_lastBehindIsSave && !m_initialSyncComplete ? 1 : 0);
    collectBatchFailures();
    if (m_coveredChid != 0) {
        // After the initial sync nothing else waits for the batch group
        // before it writes the record itself.
        if (m_initialSyncComplete)
            recordChid(m_coveredChid);
        else
            recordChidBehind(m_coveredChid);
        m_coveredChid = 0;
    }
    const bool pageFull = m_pageRecords >= static_cast<uint32_t>(m_pageSize) && m_pageHasKey;
    // Every record below a full page's last change id has come: pages are
    // in change-id order. Records of that change id after the last path may
    // still be on their way.
    int64_t covered = pageFull ? m_pageLastChid - 1 : 0;
    m_lastBehindIsSave = m_batch && !m_batch->empty();
    bool coveredBySave = false;
    if (m_lastBehindIsSave) {
        // The progress goes with the page's own save: stored only if the
        // page is, capped below the failures known now and, when it runs,
        // below a failed page save before it.
        coveredBySave = covered != 0 && chidToRecord(covered);
        m_batchGroup->addTask(new OvPageSaveTask(*this, std::move(m_batch),
                                                 coveredBySave ? std::make_unique<OvRecord>(*m_chidRecord) : nullptr,
                                                 covered));
    }
    if (pageFull) {
        OV_LOG(s_plog, 8, L"batch size reached.  fetching next batch");
        // A page without a save of its own (only removals) has its progress
        // recorded at the next page's end, as after the initial sync.
        m_coveredChid = coveredBySave ? 0 : m_pageLastChid - 1;
        m_hasCursor = true;
        m_cursorChid = m_pageLastChid;
        m_cursorPath = m_pageLastPath;
        initiateQueryRestart();
        return false;
    }
    m_batchGroup->waitForAllTasks();
    collectBatchFailures();
    m_coveredChid = 0;
    m_hasCursor = false;
    const bool failed = m_failedChid != 0;
    if (m_totalCount <= static_cast<uint32_t>(m_pageSize)) {
        OV_LOG(s_plog, 8, L"exec complete");
        if (m_highestChid == 0)
            m_highestChid = OvChidRecord::readChid(*m_chidRecord);
        recordChid(m_highestChid);
        // The next opening (a restart, an access change) starts a new pass
        // at the first page.
        m_targetChid = 0;
        m_totalCount = 0;
        if (failed)
            scheduleRepass();
        else
            m_repassAttempts = 0;
        return true;
    }
    OV_LOG(s_plog, 8, L"finished batch queries.  re-opening starting from chid " << m_targetChid);
    recordChid(m_targetChid);
    m_targetChid = 0;
    m_highestChid = 0;
    m_totalCount = 0;
    if (failed) {
        scheduleRepass();
        return false;
    }
    initiateQueryRestart();
    return false;
}

void OvDownloadSyncer::scheduleRepass()
{
    if (m_repassScheduled || !m_running)
        return;
    m_repassScheduled = true;
    ++m_repassAttempts;
    const int64_t delay = getSyncSet().getManager().getTimings().uploadRetry.delayMs(m_repassAttempts);
    OV_LOG(s_plog, 6,
           m_name << L" - changes not applied locally; fetching again from change id "
                  << OvChidRecord::readChid(*m_chidRecord) + 1 << L" in " << delay << L" ms");
    m_taskGroup->addTask(new OvDownloadRepassTask(*this, delay));
}

void OvDownloadSyncer::repass()
{
    Guard guard(m_lock);
    m_repassScheduled = false;
    m_targetChid = 0;
    m_highestChid = 0;
    m_totalCount = 0;
    m_hasCursor = false;
    m_coveredChid = 0;
    initiateQueryRestart();
}
