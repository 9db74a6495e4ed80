// Collects work on local files that failed and must be tried again (applying
// a datastore update to disk, removing a local entry whose object is gone,
// moving a downloaded file out of the file cache) and runs it in batches on
// its own group of the "fs" task manager. Update and remove retries survive a
// restart through bits of the record's reconcile flags. Owned by the local
// folder sync manager; every call, like every run, is made on the single "fs"
// thread, so it takes no lock.
//
// A key that fails again in the run that retried it waits twice as long as
// before (2 s, 4 s, 8 s ... up to 5 min) and is forgotten by the first run
// after which it is no longer scheduled.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <ace/Time_Value.h>

#include "OvDsId.h"
#include "OvString.h"

class OvAuditDump;
class OvDatastoreSession;
class OvFileReference;
class OvFsDb;
class OvFsDownloadHandler;
class OvFsDsChangeHandler;
class OvFsInfo;
class OvLogger;
class OvTaskGroup;
class OvTaskManager;

class OvFsSyncRetryManager {
public:
    enum Type : int32_t { kUpdate = 0, kRemove = 1, kSwap = 2 };

    static constexpr int32_t kFirstDelaySeconds = 2;
    static constexpr int32_t kMaxDelaySeconds = 300;

    // One scheduled retry; the manager owns it until it has run.
    struct Retry {
        Type type = kUpdate;
        // The object (the cached group's for a swap).
        OvDsId dsId;
        // "<dsid>,update", "<dsid>,remove", or "<dsid>:<version key>,swap".
        OvString key;
        // Swaps only.
        std::unique_ptr<OvFileReference> reference;

        Retry();
        ~Retry();
    };

    // All collaborators are borrowed and must outlive the manager. Creates
    // and starts the manager's group on fsTasks.
    OvFsSyncRetryManager(OvTaskManager* fsTasks, OvDatastoreSession& session, OvFsDb& db,
                         OvFsDsChangeHandler& engine, OvFsDownloadHandler& downloads);
    // Cancels the queued runs; the retries left are dropped (their file
    // references released).
    ~OvFsSyncRetryManager();
    OvFsSyncRetryManager(const OvFsSyncRetryManager&) = delete;
    OvFsSyncRetryManager& operator=(const OvFsSyncRetryManager&) = delete;

    // Schedule a retry for the record's object and, when its bit is not set
    // yet, set it in the record and save the record.
    void retryRemoveLater(OvFsInfo& record);
    void retryUpdateLater(OvFsInfo& record);
    // An update retry that no record remembers.
    void retryUpdateLaterById(const OvDsId& id);
    void retrySwapLater(std::unique_ptr<OvFileReference> reference);
    // Schedules the retry, or drops it when its key is scheduled already or
    // its DsId is not valid.
    void addRetry(std::unique_ptr<Retry> retry);

    // "retrymanager" with "inside", then "retryinfos" and "retrykeys" when
    // anything is scheduled.
    void auditDump(OvAuditDump& dump) const;

    bool isInside() const { return m_inside; }
    size_t getNumRetries() const;

    static OvLogger* s_plog;

private:
    // Retries that run together, due at one time.
    struct Batch {
        uint64_t id = 0;
        ACE_Time_Value due;
        std::vector<std::unique_ptr<Retry>> retries;
    };

    static void runBatchTask(OvFsSyncRetryManager* self, uint64_t batchId);
    // Runs the batch's retries once.
    void performRetries(uint64_t batchId);
    void perform(Retry& retry);
    void performUpdate(const OvDsId& id);
    void performRemove(const OvDsId& id);
    // Sets or clears the bit in the record and saves the record, when the
    // bit differs. A run clears it before the work is handed on, so that only
    // a failure (which sets it again) brings the retry back at a start.
    void storeRetryBit(OvFsInfo& record, uint32_t bit, bool set, const wchar_t* operation);
    // Queues a batch due delay after now; returns it.
    Batch& newBatch(const ACE_Time_Value& now, const ACE_Time_Value& delay);
    // How long a retry of the key waits after the run that failed it.
    ACE_Time_Value delayAfterRun(const OvString& key) const;

    OvDatastoreSession& m_session;
    OvFsDb& m_db;
    OvFsDsChangeHandler& m_engine;
    OvFsDownloadHandler& m_downloads;
    std::unique_ptr<OvTaskGroup> m_group;
    bool m_inside = false;
    // Queued batches, earliest first.
    std::list<Batch> m_batches;
    // Retries added while a run goes on; they are placed when it ends.
    std::vector<std::unique_ptr<Retry>> m_addedDuringRun;
    std::set<OvString> m_keys;
    // Keys that failed in consecutive runs: how many runs in a row.
    std::map<OvString, int32_t> m_failedRuns;
    uint64_t m_nextBatchId = 1;
};
