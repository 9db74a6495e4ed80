// Gathers the client's synchronisation state for the application: connected
// or not, record sync in progress, the folder watcher's and scanner's state,
// transfer rates, and the pending and active uploads, downloads and
// differential uploads with their progress. Publishes all of it as one
// "sync_status" event once a second. The transfer lists come from a standing
// query over the user's file groups, the rest from platform events.
//
// Threads: the "StatusMgr" thread runs every query callback, event handler
// and the timer, so the maps change only there and updateStatus reads them
// without the lock; the bandwidth meter's thread calls setBandwidth and the
// audit caller dumpStatus under the status lock. The process-wide instance
// is a lifecycle listener; tests make their own with an environment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvDiffTransferStatusEvent.h"
#include "OvLifecycleListener.h"
#include "OvPath.h"
#include "OvStatusEvent.h"
#include "OvString.h"
#include "OvSyncStatus.h"

class OvAuditDump;
class OvBandwidthMeter;
class OvDatastoreObject;
class OvDatastoreSession;
class OvFileGroup;
class OvFileTransferStatusEvent;
class OvLogger;
class OvPlatformEventListener;
class OvQuery;
class OvQueryListener;
class OvTaskGroup;
class OvThreadTaskManager;

class OvSyncStatusManager : public OvLifecycleListener {
public:
    // What the manager reads of its surroundings; the defaults ask the sync
    // manager, the login manager and the volume manager.
    struct Environment {
        // The sync manager is configured (otherwise nothing starts).
        std::function<bool()> syncConfigured;
        // The sync manager's status record at start.
        std::function<OvSyncStatus()> syncStatus;
        // The logged-in user's bucket, -1 when unknown.
        std::function<int32_t()> bucketId;
        // A session on the given task manager for the standing query.
        std::function<std::unique_ptr<OvDatastoreSession>(OvThreadTaskManager*)> makeSession;
        // Arms the once-a-second status timer: the default adds a task due
        // in seconds; a test clock keeps it and fires it by hand through
        // fireTimer.
        std::function<void(OvSyncStatusManager&, int seconds)> armTimer;
        // A bandwidth meter of its own (null: the meter is left out).
        std::function<std::unique_ptr<OvBandwidthMeter>()> makeMeter;
    };

    static OvSyncStatusManager& instance();
    explicit OvSyncStatusManager(Environment environment);
    ~OvSyncStatusManager() override;

    void initialize() override {}
    // Throws OvDatastoreException "bucket ID not available" without a bucket.
    // A start that throws has undone what it began (thread, session, query,
    // listeners, meter) before the exception leaves; it may be tried again,
    // as may a start after stop. Does nothing while running.
    void start() override;
    void stop() override;
    void cleanup() override {}

    void dumpStatus(OvAuditDump& dump);

    // --- StatusMgr thread (or start)
    void notifyFileUpdate(const OvDatastoreObject* object);
    void notifyUploadStatus(const OvFileTransferStatusEvent& event);
    void notifyDownloadStatus(const OvFileTransferStatusEvent& event);
    void notifyDiffUploadStatus(const OvDifferentialUploadStatus& status);
    void setConnected(const OvSyncStatus& status);
    void setFsWatchState(const OvString& state);
    void setFsScanState(const OvString& state);
    void setMetaSync(bool inProgress);
    // Builds and publishes the "sync_status" event, then re-arms the timer.
    void updateStatus();
    // Runs updateStatus on the StatusMgr thread now (a test clock's tick).
    void fireTimer();

    // --- meter thread
    void setBandwidth(int upload, int download);

    // Inspection (StatusMgr thread or under no concurrent change).
    int64_t getUploading() const { return m_uploading; }
    size_t getPendingUploadCount() const { return m_pendingUploads.size(); }
    size_t getActiveUploadCount() const { return m_activeUploads.size(); }
    size_t getDownloadCount() const { return m_downloads.size(); }
    bool isRunning();
    OvThreadTaskManager* getTaskManager() { return m_taskManager.get(); }

    static OvLogger* s_plog;

    // One platform-event listener on the StatusMgr thread (internal).
    class EventListener;

private:
    class OvSyncStatusQueryListener;
    friend class OvStatusTimerTask;

    // The steps of start, under the status lock.
    void startUnderLock();
    // What stop ends: the query, the meter, three listeners, the timer and
    // the StatusMgr thread (each when there).
    void stopParts();
    // Stops and frees everything a start made (what it did not make is
    // skipped) and forgets the transfers; without the status lock, like
    // stop, since handlers waiting for it run on the thread it stops.
    void release();
    // Bytes of an upload that have gone, of its total.
    struct Progress {
        int64_t offset = 0;
        int64_t total = 0;
    };
    void clearSets(const OvFileGroup& group);
    void updateSets(const OvFileGroup& group);
    static OvString keyOf(const OvPath& groupPath, const OvString& fileKey);

    Environment m_env;
    ACE_Recursive_Thread_Mutex m_lock; // status lock
    std::unique_ptr<OvThreadTaskManager> m_taskManager;
    std::unique_ptr<OvTaskGroup> m_timerGroup;
    std::unique_ptr<OvDatastoreSession> m_session;
    std::unique_ptr<OvQuery> m_query;
    std::unique_ptr<OvSyncStatusQueryListener> m_queryListener;
    std::unique_ptr<OvPlatformEventListener> m_syncStatusListener;
    std::unique_ptr<OvPlatformEventListener> m_transferListener;
    std::unique_ptr<OvPlatformEventListener> m_fsLinkListener;
    std::unique_ptr<OvPlatformEventListener> m_metaSyncListener;
    std::unique_ptr<OvPlatformEventListener> m_diffListener;
    std::unique_ptr<OvBandwidthMeter> m_meter;

    bool m_connected = false;
    bool m_metasync = false;
    bool m_running = false;
    int64_t m_uploading = 0;
    int m_uploadSpeed = 0;
    int m_downloadSpeed = 0;
    OvString m_fswatch;
    OvString m_fsscan;
    std::map<OvString, std::unique_ptr<OvFileTransferStatus>> m_pendingUploads;
    std::map<OvString, OvFileTransferStatus*> m_activeUploads; // entries of m_pendingUploads
    // Progress of uploads whose version the query has not shown yet, taken
    // up when it does.
    std::map<OvString, Progress> m_earlyProgress;
    std::map<OvString, std::unique_ptr<OvFileTransferStatus>> m_downloads;
    std::map<OvString, std::unique_ptr<OvDifferentialUploadStatus>> m_diffUploads;
};
