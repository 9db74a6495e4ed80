#include "OvDownloadSyncer.h"

#include <algorithm>

#include <ace/Guard_T.h>
#include <ace/Time_Value.h>

#include "OvChidRecord.h"
#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvInvokeTask.h"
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

OvLogger* s_listenerLog = ovGetLogger(L"datastore.sync.manager");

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
        OV_LOG(s_listenerLog, 8, m_syncer.getName() << L" initiating query restart due to acl update");
        m_syncer.initiateQueryRestart();
    }
    void updatesComplete() override
    {
        OV_LOG(s_listenerLog, 8, L"sync " << m_syncer.getName() << L" updatesComplete");
        m_syncer.handleExecComplete();
    }
    void handleError() override
    {
        OV_LOG(s_listenerLog, 6, m_syncer.getName() << L" - Query error");
        m_syncer.getSyncSet().getManager().restartWithDelay();
    }

private:
    OvDownloadSyncer& m_syncer;
};

using OvBatchSaveTask = OvInvoke4Task<void (*)(OvRecordBatch*, OvDatastoreSession*, uint32_t, std::atomic<int64_t>*),
                                      OvRecordBatch*, OvDatastoreSession*, uint32_t, std::atomic<int64_t>*>;

} // namespace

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

OvDownloadSyncer::OvDownloadSyncer(OvSyncSet& set)
    : OvVolumeSyncer(set, L"_downloader", set.getManager().getRemoteSession(), set.getManager().getLocalSession(),
                     kSyncFlags),
      m_batchGroup(std::make_unique<OvTaskGroup>(set.getManager().getBackgroundTaskManager(), true, true))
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

std::unique_ptr<OvQuery> OvDownloadSyncer::buildQuery(int32_t firstResult, uint32_t& mask)
{
    auto query = std::make_unique<OvQuery>(m_source);
    query->setName(m_name);
    query->setPath(m_path);
    mask = 0x23;
    OvDsId working;
    OvDsIdManager::instance().getUserWorkingDsId(working);
    const bool ownBucket = m_path.getPath() == working.getPath();
    const int64_t recorded = OvChidRecord::readChid(*m_chidRecord);
    int64_t floor = 0;
    if (recorded != 0) {
        mask |= 0x04;
        floor = recorded + 1;
    }
    query->setChidMin(floor, !ownBucket);
    if (!ownBucket) {
        mask |= 0x48;
        if (floor != 0)
            mask |= 0x10;
    }
    query->addTestSpec(OvDatastoreObject::getObjectType(),
                       std::make_unique<OvNotEqualOp>("f", OvValue(static_cast<uint32_t>(OvChidRecord::kFlags)), true),
                       nullptr, "sp", false, kPageSize, firstResult);
    return query;
}

void OvDownloadSyncer::start()
{
    Guard guard(m_lock);
    m_running = true;
    m_batch = std::make_unique<OvRecordBatch>();
    if (m_targetChid == 0) {
        m_targetChid = m_source->getBucketChangeId(getSyncSet().getBucket());
        // A new pass: failures of the last one are fetched again by it.
        m_failedChid = 0;
        // 0 is an empty bucket, which a pass handles as any other; only a
        // change id that could not be read is a failure.
        if (m_targetChid < 0) {
            m_targetChid = 0;
            OV_LOG(s_plog, 5, m_name << L" - getBucketChid failed");
            getSyncSet().getManager().restartWithDelay();
            return;
        }
    }
    m_batchCount = 0;
    uint32_t mask = 0;
    std::unique_ptr<OvQuery> query = buildQuery(static_cast<int32_t>(m_totalCount), mask);
    auto listener = std::make_unique<OvSyncDownloadListener>(*this, m_source);
    OV_LOG(s_plog, 8,
           m_name << L" - opening sync query for path " << m_path << L" with chidMin " << query->getChidMin()
                  << L" res_first=" << m_totalCount);
    openQuery(std::move(query), std::move(listener), mask);
}

void OvDownloadSyncer::handleRecord(const OvPath& path, std::unique_ptr<OvRecord> record, bool removal, int64_t chid)
{
    Guard guard(m_lock);
    ++m_totalCount;
    ++m_batchCount;
    int32_t status = OvVolume::VOL_STATUS_OK;
    if (!removal) {
        OV_LOG(s_plog, 8,
               m_name << L" - adding/updating rec with type " << record->getObjectType() << L" at path " << path
                      << L" with chid " << chid);
        if (!m_initialSyncComplete && m_batch) {
            m_batch->push_back(std::move(record));
        } else {
            status = m_destination->saveRecord(*record, m_syncFlags);
        }
    } else {
        const uint32_t deletionFlags = record ? OvDatastoreObject::getRecordDf(*record) : 0;
        OV_LOG(s_plog, 8,
               m_name << L" - removing rec at path " << path << L" with chid " << chid << L" and del flags "
                      << deletionFlags);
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

void OvDownloadSyncer::noteFailure(int64_t chid)
{
    // A change without id cannot be capped against; the pass is repeated
    // from the recorded point all the same.
    const int64_t effective = chid > 0 ? chid : 1;
    if (m_failedChid == 0 || effective < m_failedChid)
        m_failedChid = effective;
}

void OvDownloadSyncer::recordChid(int64_t value)
{
    if (m_failedChid != 0)
        value = std::min(value, m_failedChid - 1);
    if (value <= OvChidRecord::readChid(*m_chidRecord))
        return;
    m_chidRecord->setInt64Field("chid_rec", value);
    OvRecord copy(*m_chidRecord);
    if (m_destination->saveRecord(copy, kChidSaveFlags) == OvVolume::VOL_STATUS_OK)
        *m_chidRecord = std::move(copy);
    else
        OV_LOG(s_plog, 5, m_name << L" - could not record change id " << value);
}

void OvDownloadSyncer::collectBatchFailures()
{
    const int64_t failed = m_batchFailedChid.exchange(0);
    if (failed != 0)
        noteFailure(failed);
}

void OvDownloadSyncer::saveBatch(OvRecordBatch* batch, OvDatastoreSession* session, uint32_t flags,
                                 std::atomic<int64_t>* failedChid)
{
    std::unique_ptr<OvRecordBatch> owned(batch);
    std::vector<OvRecord*> records;
    records.reserve(owned->size());
    for (auto& record : *owned)
        records.push_back(record.get());
    const int32_t status = records.empty() ? OvVolume::VOL_STATUS_OK : session->saveRecords(records, flags);
    if (status == OvVolume::VOL_STATUS_OK)
        return;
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
    OV_LOG(s_plog, 8,
           m_name << L" - finished batch.  results this batch = " << m_batchCount << L", total count = "
                  << m_totalCount);
    if (!m_running) {
        OV_LOG(s_plog, 8, L"handleExecComplete: not running");
        return false;
    }
    if (m_batch && !m_batch->empty()) {
        m_batchGroup->waitForAllTasks();
        m_batchGroup->addTask(new OvBatchSaveTask(m_batchGroup.get(), &OvDownloadSyncer::saveBatch, m_batch.release(),
                                                  m_destination, m_syncFlags, &m_batchFailedChid));
    }
    if (m_batchCount >= static_cast<uint32_t>(kPageSize)) {
        OV_LOG(s_plog, 8, L"batch size reached.  fetching next batch");
        initiateQueryRestart();
        return false;
    }
    m_batchGroup->waitForAllTasks();
    collectBatchFailures();
    const bool failed = m_failedChid != 0;
    if (m_totalCount <= static_cast<uint32_t>(kPageSize)) {
        OV_LOG(s_plog, 8, L"exec complete");
        if (m_highestChid == 0)
            m_highestChid = OvChidRecord::readChid(*m_chidRecord);
        recordChid(m_highestChid);
        // The next opening (a restart, an access change) starts a new pass
        // at the first result; left at the old count it would skip as many
        // changed records.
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
    initiateQueryRestart();
}
