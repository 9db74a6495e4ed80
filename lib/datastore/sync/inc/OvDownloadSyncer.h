// The download syncer: brings the service's record changes of one bucket
// into the local datastore. Its first pass (the initial sync) fetches pages
// of 1000 records in (change id, path) order, each page strictly above the
// last key of the one before, and saves each page in one call on the sync
// manager's background thread; after it, reported changes are applied in
// batches: the changes already waiting on the query's callback queue when
// the first of them is handled go into one local transaction (at most
// kApplyBatch of them) in the order they came (a change of a path replacing
// only the one right before it of the same path), and the progress they
// bring is written in that same transaction, so that it never covers a
// change that is not stored. A batch the local datastore refuses is applied
// again one change at a time. Held changes a stop drops were never recorded
// as progress: the next start fetches them again.
// The highest change id applied is kept in a change-id record
// ("chid_rec") in the local datastore, so that the next start asks only for
// what changed after it. Within a pass it moves only to what every page
// saved so far covered: below the last change id of the latest saved page.
//
// A record that changes on the service while a pass pages gets a new change
// id above every key fetched so far, so a later page brings it; one that is
// removed comes as a removed record (pages after the first ask for them).
//
// A pass begins by reading the bucket's change id from the service, in a task
// of the syncer's group that holds no lock across the round trip.
//
// "chid_rec" never moves past a change that could not be applied: a record
// whose local save or removal failed (alone or in a failed page) caps it
// below that change, and the query is opened again after a back-off, so the
// next pass fetches the record again.
//
// Query callbacks and restarts run on the sync manager's thread; page saves
// on the background thread, one at a time. During the initial sync the next
// page is asked for while the page before is still being saved (one page
// save runs, one more may wait behind it), and the progress a page brings is
// written in that page's own save transaction, so that the fetch never waits
// for a save and the progress costs no commit of its own; a page of
// removals only has its progress written on that thread after the saves
// before it.
//
// Locks: the syncer lock, then the leaf lock of the written change-id
// record; the background thread takes only the leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvPath.h"
#include "OvString.h"
#include "OvVolumeSyncer.h"

class OvDatastoreSession;
class OvQuery;
class OvRecord;
class OvTaskGroup;

class OvDownloadSyncer : public OvVolumeSyncer {
public:
    static constexpr uint32_t kSyncFlags = 16;
    // Records per page unless the sync manager's timings say otherwise.
    static constexpr int32_t kPageSize = 1000;
    // Every this many removals applied after the initial sync, progress is
    // written; changes applied in a batch carry their progress with them.
    static constexpr uint32_t kRecordEvery = 10;
    // Changes applied in one local transaction at most after the initial
    // sync; well below the lock count a Berkeley DB batch may take.
    static constexpr size_t kApplyBatch = 256;

    // Loads (or creates with change id 0) the bucket's change-id record;
    // throws OvVolumeException "Could not save or retrieve object" when it can
    // be neither read nor created.
    explicit OvDownloadSyncer(OvSyncSet& set);
    ~OvDownloadSyncer() override;

    void handleExecComplete() override;
    void start() override;
    // record null: a removal without record (access revoked).
    void handleRecord(const OvPath& path, std::unique_ptr<OvRecord> record, bool removal, int64_t chid);
    // The query of the pass's next page and its notify mask.
    std::unique_ptr<OvQuery> buildQuery(uint32_t& mask);

    // For inspection.
    int64_t getRecordedChid();
    int64_t getTargetChid();
    uint32_t getTotalCount();

    // The page save (runs on the background thread): saves every record in
    // one call, and progress (the change-id record, when given) in the same
    // transaction after them; on failure logs and writes the lowest change
    // id of the page into failedChid unless a lower one is there. True when
    // progress was stored (it then holds the stored form).
    static bool saveBatch(std::vector<std::unique_ptr<OvRecord>>* batch, OvDatastoreSession* session, uint32_t flags,
                          std::atomic<int64_t>* failedChid, OvRecord* progress = nullptr);

private:
    friend class OvDownloadRepassTask;
    friend class OvDownloadTargetTask;
    friend class OvBehindTask;
    friend class OvChidWriteTask;
    friend class OvPageSaveTask;
    friend class OvApplyHeldTask;
    // A change held for the next batch, with its path and change id.
    struct HeldChange {
        std::unique_ptr<OvRecord> record;
        OvPath path;
        int64_t chid = 0;
    };
    void loadChidRecord();
    // After the initial sync: keeps an update for the next batch, replacing
    // the last held change when that is of the same path, and makes sure the
    // batch is applied: at once when it is full, else by a task queued behind
    // the callbacks waiting now. Syncer lock held.
    void holdChange(const OvPath& path, std::unique_ptr<OvRecord> record, int64_t chid);
    // Applies the held changes in one local transaction with the progress
    // they bring, or one at a time when that transaction is refused.
    void applyHeldChanges();
    // One held change saved alone: a failure is noted and fetched again.
    void applyAlone(HeldChange& change);
    // The target task's work: reads the bucket's change id (no lock held
    // meanwhile), then opens the first page, or asks for a restart of sync
    // when it could not be read.
    void fetchTarget();
    // Opens the pass's next page. Syncer lock held.
    void openPage();
    // A record of the page being delivered: counts it and keeps the largest
    // key.
    void notePageKey(int64_t chid, const OvPath& path);
    // The end of a page under the syncer lock: saves it, then opens the next
    // one or ends the pass; true when the pass ended and the set is to be
    // told.
    bool finishPage();
    // Stores value as "chid_rec" (capped below a failed change) when it is
    // above the recorded one; blocking save with flags 2.
    // Caps value below the first failed change; true when it is then past
    // the recorded one.
    bool chidToRecord(int64_t& value) const;
    void recordChid(int64_t value);
    // As recordChid, but the save is queued on the batch group behind what
    // it already holds; m_chidRecord follows once it is collected.
    void recordChidBehind(int64_t value);
    void noteFailure(int64_t chid);
    // The background thread's change-id record to store value in: the newer
    // of queued (the syncer's when the task was queued) and the one that
    // thread wrote last, with value capped below a page save that failed;
    // null when value is not above it.
    std::unique_ptr<OvRecord> chidRecordBehind(std::unique_ptr<OvRecord> queued, int64_t value);
    // The background thread stored record: kept for the next write there
    // and for the syncer to fold in.
    void noteWrittenBehind(const OvRecord& record);
    // Returns once the batch group holds at most this many of the syncer's
    // tasks (queued or running).
    void waitUntilBehind(uint32_t tasks);
    // Folds in what the batch group's tasks reported: page saves that
    // failed, and the change-id record written behind. Every task but the
    // last page save has run.
    void collectBatchFailures();
    // After a pass with failures: opens the query again after a back-off.
    void scheduleRepass();
    void repass();

    std::unique_ptr<OvRecord> m_chidRecord;
    std::unique_ptr<std::vector<std::unique_ptr<OvRecord>>> m_batch;
    // Changes after the initial sync not applied yet, in arrival order, and
    // whether a task to apply them is queued on the listener's group.
    std::vector<HeldChange> m_held;
    bool m_applyQueued = false;
    int64_t m_targetChid = 0;
    int64_t m_highestChid = 0;
    uint32_t m_totalCount = 0;
    uint32_t m_batchCount = 0;
    std::unique_ptr<OvTaskGroup> m_batchGroup;
    uint32_t m_appliedCount = 0;
    // The lowest change id that could not be applied since the pass began
    // (0: none); written by page saves through the atomic, which keeps the
    // lowest of them until the next pass starts.
    int64_t m_failedChid = 0;
    std::atomic<int64_t> m_batchFailedChid{0};
    uint32_t m_repassAttempts = 0;
    bool m_repassScheduled = false;
    int32_t m_pageSize;
    // Where the next page of the pass begins: strictly above this key.
    bool m_hasCursor = false;
    int64_t m_cursorChid = 0;
    OvPath m_cursorPath;
    // The page being delivered (its initial results, before "updates
    // complete"): its records and largest key.
    bool m_pageOpen = false;
    uint32_t m_pageRecords = 0;
    bool m_pageHasKey = false;
    int64_t m_pageLastChid = 0;
    OvPath m_pageLastPath;
    // What the page whose save is queued covers, recorded once it is saved
    // (0: nothing pending).
    int64_t m_coveredChid = 0;
    // The change-id record as the background thread last wrote it, and the
    // batch group's tasks that have not run yet; under m_writtenLock.
    ACE_Thread_Mutex m_writtenLock;
    ACE_Condition_Thread_Mutex m_behindDone{m_writtenLock};
    std::unique_ptr<OvRecord> m_writtenChidRecord;
    uint32_t m_behindCount = 0;
    // The last task finishPage queued is a page save (syncer lock): the
    // tasks before it have run once only it is left.
    bool m_lastBehindIsSave = false;
};
