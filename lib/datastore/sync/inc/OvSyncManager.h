// The process-wide service of the client that keeps the user's records and
// files in step with the service. It holds the sync server's address, makes
// a remote volume for every start of sync (through the installed server
// link), opens a local and a remote datastore session for the syncers, keeps
// one sync set per synchronised path, and restarts itself after a delay when
// a channel to the server closes: 10 s, doubling while losses repeat up to
// 5 minutes, back to 10 s once a connection has lasted a minute. It also
// answers the client-sync index whether a record needs a metadata or a file
// sync, and publishes its state in the "sync" event.
//
// Threads: "OvSyncManager" runs the channel listener, file-channel tasks and
// the syncers' callbacks; "OvSyncManager_Background" runs page saves; the
// shared task manager runs restarts. Lock order: run lock, then a sync
// set's lock, then its syncers' locks, then the manager lock, then the
// sessions' and volumes' locks; the server-address lock is a leaf. The
// syncers call this manager (restarts, transfers, timings) under their own
// locks, so the manager lock is never held while a set or a syncer is
// called: sets start and stop under the run lock alone. stopSync releases
// both while it stops the sets and waits for the listener group, whose
// tasks take them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvConfigListener.h"
#include "OvLifecycleListener.h"
#include "OvLoginInfo.h"
#include "OvPath.h"
#include "OvServerAddr.h"
#include "OvSyncBackoff.h"
#include "OvSyncDownloadState.h"
#include "OvSyncRequirement.h"
#include "OvSyncStatus.h"
#include "OvTransferLimits.h"
#include "OvSyncUploadState.h"

class OvAuditDump;
class OvConfigElement;
class OvDatastoreSession;
class OvFileTransferChannel;
class OvFileGroup;
class OvFileHash;
class OvLogger;
class OvRecord;
class OvSyncChannelListener;
class OvSyncManagerRuntime;
class OvSyncFileChannel;
class OvSyncServerLink;
class OvSyncSet;
class OvSyncTransferRuntime;
class OvTask;
class OvTaskGroup;
class OvTaskManager;
class OvTestOp;
class OvThreadTaskManager;
class OvVolume;

// The delays of the manager; tests shorten them.
struct OvSyncTimings {
    OvSyncBackoff uploadRetry{2000, 300000};
    OvSyncBackoff restart{10000, 300000};
    // A connection that lasted this long resets the restart back-off.
    int64_t restartResetMs = 60000;
    int64_t idleCloseMs = 120000;
    // Closed channels and replaced remote volumes live this long, so that
    // late event-loop callbacks still find them.
    int64_t deallocMs = 300000;
    // Records per page of a download pass.
    int32_t downloadPageSize = 1000;
    // Runs before each page of a download pass after its first, with the
    // change id the page starts at, on the sync manager's thread under the
    // download syncer's lock (tests change the service's records there).
    std::function<void(int64_t)> beforeDownloadPage;
};

class OvSyncManager : public OvSyncRequirement, public OvConfigListener, public OvLifecycleListener {
public:
    enum FileChannelSlot { UPLOAD_CHANNEL = 0, DOWNLOAD_CHANNEL = 1 };
    // Channel states the manager acts on.
    static constexpr int kChannelOpen = 5;
    static constexpr int kChannelClosed = 6;
    // Change-mask bit of a "sync" event that reports a new connected state.
    static constexpr uint32_t kConnectedChanged = 64;

    // Created on first use under a recursive lock; lives until process exit.
    static OvSyncManager& instance();
    // When the instance was made: stopped, its sync sets, deferred deletes
    // and transfer state gone, unconfigured, with default timings, clock and
    // sync tests and no server link, as in a new process. For a program that
    // runs many independent cases in one process (the test programs, between
    // tests); nothing may use the manager meanwhile.
    static void resetInstance();

    // --- sync-required tests (any thread, no lock)
    // The metadata-sync test applied to the record: by default "fs" false,
    // "f" neither 6 nor 12 (each holding when the field is absent). No test:
    // false. Logs the answer at level 9.
    bool isMetaSyncRequired(const OvRecord& record) const override;
    // False unless the record is a file group (or derives from one) and the
    // file-sync test passes it: by default the group's needs-upload or
    // needs-download test.
    bool isFileSyncRequired(const OvRecord& record) const override;
    // Replace a test; null makes the answer false for every record.
    void setMetaSyncTest(std::unique_ptr<OvTestOp> test);
    void setFileSyncTest(std::unique_ptr<OvTestOp> test);
    // The default metadata-sync test.
    static std::unique_ptr<OvTestOp> createMetaSyncTest();
    // A copy of the installed file-sync test; null when none.
    std::unique_ptr<OvTestOp> createFileSyncTest() const;

    // --- configuration and lifecycle
    // "sync_manager" (optional) with a required "sync_server" (hostname,
    // port, ssl): the sync server; the manager is then configured.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement&) override {}
    void initialize() override {}
    // Needs the local volume at "/"; throws OvInvalidConfigException "no
    // local volume at root" without one. Starts the threads, adds the user's
    // working path unless a manual start was requested, starts sync.
    void start() override;
    // No more restarts; stops sync, the restarts and both threads.
    void stop() override;
    void cleanup() override {}

    // Set by the client start when the application names the server.
    void setSyncServer(const OvServerAddr& server);
    OvServerAddr getSyncServer();
    bool isConfigured();

    // --- collaborators (not owned; installed before the start)
    void setServerLink(OvSyncServerLink* link);

    // --- running
    // connectDelay: seconds before the relay channels connect.
    void startSync(int connectDelay);
    void stopSync();
    // A quit's first step, while the service is still connected: the
    // uploads of the changes saved so far leave without waiting for a
    // flush's batch, and are answered before the remote volume closes
    // (bounded: a silent service leaves them to the next start).
    void finishUploads();
    // One delayed restart per burst of losses; the delay grows while losses
    // repeat.
    void restartWithDelay();
    void requestManualSync();
    void manualStart();
    void addSyncPath(const OvPath& path);
    // A channel to the sync server opened: the first one after a start marks
    // the manager connected and starts every sync set.
    void handleChannelOpen();
    // A channel closed: a restart unless restarts are disabled.
    void handleChannelClosed();

    // --- file channels
    // lane: 0 to kOvTransferLanes - 1; each lane is a channel of its own.
    void connectFileChannel(FileChannelSlot slot, int lane = 0);
    void disconnectFileChannel(std::unique_ptr<OvSyncFileChannel> channel);
    void closeIdleFileChannel(OvSyncFileChannel* channel);
    // The upload side found nothing to do, or the download set emptied: the
    // slot's channel closes after the idle time unless work arrives.
    void scheduleIdleClose(FileChannelSlot slot);
    // New work: the pending idle close of the slot is dropped.
    void cancelIdleClose(FileChannelSlot slot);
    OvSyncFileChannel* getFileChannel(FileChannelSlot slot, int lane = 0);

    // --- status
    // Refreshes the counts from the file transfers, then returns a copy of
    // the record taken under the manager lock (a reference would be read
    // while a publication or a channel change rewrites it).
    OvSyncStatus getSyncStatus();
    void publishSyncStatus(uint32_t changeMask);
    void dumpStatus(OvAuditDump& dump);

    // --- what the syncers use
    OvDatastoreSession* getLocalSession() { return m_localSession.get(); }
    OvDatastoreSession* getRemoteSession() { return m_remoteSession.get(); }
    OvTaskManager* getTaskManager();
    OvTaskManager* getBackgroundTaskManager();
    const OvSyncTimings& getTimings() const { return m_timings; }

    // --- inspection and test seams
    void setTimings(const OvSyncTimings& timings) { m_timings = timings; }
    // Milliseconds of a monotonic clock; the restart back-off reads it.
    void setClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }
    bool isRunning();
    bool isConnected();
    bool isRestartScheduled();
    // Restarts asked for since construction, and the connect delay of the
    // last one in seconds.
    uint32_t getRestartCount();
    int getLastRestartDelay();
    size_t getSyncSetCount();
    OvSyncSet* getSyncSet(size_t index);
    // Whether the bucket's sync set has finished its first download since
    // sync last started (its bucket-sync event with "downloads_complete"
    // went out then). Safe against a stop freeing the sets meanwhile.
    bool isBucketDownloaded(int32_t bucket);
    // The remote volume of the current start (null when stopped).
    OvVolume* getRemoteVolume();
    uint32_t getLocalVolumeId();

    static OvLogger* s_plog;

protected:
    OvSyncManager();
    virtual ~OvSyncManager();
    OvSyncManager(const OvSyncManager&) = delete;
    OvSyncManager& operator=(const OvSyncManager&) = delete;

private:
    friend class OvSyncRestarterTask;
    friend class OvCloseFileChannelTask;
    friend class OvIdleChannelTask;
    friend class OvSyncManagerRuntime;

    // resetInstance's work once the manager is stopped.
    void forgetState();
    // The upload and download state, emptied (OvSyncManagerUploads.cpp).
    void forgetTransfers();
    void startTaskManagers();
    // Starts one set; a failure is logged and sync restarts after the delay.
    // Run lock held, manager lock not.
    void startSet(OvSyncSet& set);
    void runRestart(int delaySeconds);
    OvTaskGroup& idleGroup(FileChannelSlot slot);
    std::unique_ptr<OvSyncFileChannel>& channelSlot(FileChannelSlot slot, int lane = 0);
    // Closes the slot's channels of lanes after the first.
    void closeMoreLanes(FileChannelSlot slot);
    void deferDelete(OvSyncFileChannel* channel);
    void deferDelete(OvVolume* volume);
    bool addWorkingPath();
    int64_t now() const;

    // Read and swapped atomically, so that a test being replaced stays alive
    // for a caller still applying it.
    std::shared_ptr<const OvTestOp> m_metaSyncTest;
    std::shared_ptr<const OvTestOp> m_fileSyncTest;

    ACE_Recursive_Thread_Mutex m_lock;    // manager lock
    ACE_Recursive_Thread_Mutex m_runLock; // run lock: before the manager lock
    OvAuthToken m_token;
    uint32_t m_localVolumeId = 0;
    // Written under the manager lock and this one; getSyncServer reads it
    // under this one alone (a leaf): remote volumes and the volume bootstrap
    // ask for the address while they hold volume locks, which the syncers
    // take under the manager lock.
    ACE_Thread_Mutex m_serverLock;
    OvServerAddr m_server;
    std::unique_ptr<OvDatastoreSession> m_localSession;
    std::unique_ptr<OvDatastoreSession> m_remoteSession;
    std::unique_ptr<OvVolume> m_remoteVolume;
    std::vector<std::unique_ptr<OvSyncSet>> m_syncSets; // run lock
    std::unique_ptr<OvSyncFileChannel> m_uploadChannel;
    std::unique_ptr<OvSyncFileChannel> m_downloadChannel;
    // Lanes 1 and up (lane 0 is the channel above); the idle close and a
    // stop close them with it.
    std::array<std::unique_ptr<OvSyncFileChannel>, kOvTransferLanes - 1> m_moreUploadChannels;
    std::array<std::unique_ptr<OvSyncFileChannel>, kOvTransferLanes - 1> m_moreDownloadChannels;
    bool m_configured = false;
    bool m_running = false;
    bool m_restartEnabled = true;
    std::atomic<bool> m_manualStartRequested{false};
    OvLoginInfo m_loginInfo;
    int32_t m_retries = 0;
    bool m_connected = false;
    OvSyncStatus m_status;
    std::unique_ptr<OvThreadTaskManager> m_taskManager;
    std::unique_ptr<OvThreadTaskManager> m_backgroundTaskManager;
    std::unique_ptr<OvTaskGroup> m_listenerGroup;
    std::unique_ptr<OvTaskGroup> m_uploadIdleGroup;
    std::unique_ptr<OvTaskGroup> m_downloadIdleGroup;
    std::unique_ptr<OvTaskGroup> m_deallocGroup;
    bool m_restartScheduled = false;
    std::unique_ptr<OvTaskGroup> m_restartGroup;
    std::unique_ptr<OvSyncChannelListener> m_channelListener;
    OvSyncServerLink* m_link = nullptr;
    // What the transfers below use of the running machinery.
    std::unique_ptr<OvSyncManagerRuntime> m_runtime;
    std::unique_ptr<OvTaskGroup> m_hashGroup;

    OvSyncTimings m_timings;
    std::function<int64_t()> m_clock;
    // Losses in a row (reset by a connection that lasted), of them those of
    // a connection that had come up (what the restart delay grows with),
    // the clock when the current connection came up, restarts asked for.
    uint32_t m_losses = 0;
    uint32_t m_droppedConnections = 0;
    int64_t m_connectedSince = 0;
    uint32_t m_restartCount = 0;
    int m_lastRestartDelay = 0;

    // ===== File transfers: the upload queue with hashing and retries, and
    // the download requests (OvSyncManagerUploads.cpp,
    // OvSyncManagerDownloads.cpp). Every operation takes the manager lock of
    // the installed runtime; hashes also take the hash lock, after it.
public:
    // Installs the running machinery (not owned; null uninstalls). Creates
    // the storage I/O error listener on its listener group.
    void setTransferRuntime(OvSyncTransferRuntime* runtime);

    // The file syncer's hand-over: versions of the group to upload (the
    // group is taken), or the group no longer needs them.
    void queueFileUploads(std::unique_ptr<OvFileGroup> group);
    // A differential upload of one of the group's versions failed: the group
    // as stored goes through the queue again, where the differential upload
    // no longer takes the version.
    void requeueAfterDiffSync(const OvPath& groupPath);
    void dequeueFileUploads(const OvFileGroup& group);
    // From a file channel's push response (any thread): post the outcome to
    // the sync manager's thread.
    void notifyUploadComplete(const OvPath& groupPath, const OvString& fileKey, OvFileTransferChannel* channel);
    void notifyUploadFailed(const OvPath& groupPath, const OvString& fileKey, int status, OvFileTransferChannel* channel);
    void handleFileUploadCompletion(OvFileTransferChannel* channel, const OvPath& groupPath, const OvString& fileKey);
    void handleFileUploadFailure(int status, const OvPath& groupPath, const OvString& fileKey,
                                 OvFileTransferChannel* channel);
    // The retry task's work.
    void reQueueFailedUpload(const OvPath& groupPath, const OvString& fileKey);
    // From the hash task (hashing thread); hash null when it failed.
    void notifyHashComplete(const OvString& key, const OvString& storageKey, std::unique_ptr<OvFileHash> hash);
    // A connection could not read the stored file it was sending.
    void notifyIoError(const OvString& storageKey);
    void serviceUploadQueue();

    void handleDownloadRequest(std::unique_ptr<OvFileGroup> group);
    void cancelDownload(const OvFileGroup& group);

    // For the idle close, the status record and the dump.
    bool isUploadActive();
    uint32_t completedUploadCount();
    // Versions waiting for their upload or in it.
    uint32_t queuedUploadCount();
    // Whether the version (its file info path) has a content hash waiting for
    // its upload.
    bool hasUploadHash(const OvString& fileInfoPath);
    uint32_t pendingDownloadCount();
    // Sync stopped: queued, active, retried and completed uploads and the
    // download set are forgotten; fatal keys, hashes and I/O errors stay.
    void clearTransfersOnStop();
    // Content of the dump's "downloads" and "uploads" elements.
    void dumpDownloads(OvAuditDump& dump);
    void dumpUploads(OvAuditDump& dump);

    // 2^(failures + 1) seconds, at most 7200.
    static int uploadRetryDelaySeconds(int failures);

    // Inspection: the state, to be read under the manager lock.
    OvSyncUploadState& getUploadState() { return m_uploads; }
    OvSyncDownloadState& getDownloadState() { return m_downloads; }

private:
    class OvConnectionIOErrorEventListener;
    class OvDefaultDiffSyncListener;

    void queueFileInfoForUpload(const OvPath& groupPath, const OvString& fileKey, std::unique_ptr<OvFileInfo> info);
    // The first queued version, by priority, that may start now: none of its
    // group's versions is being uploaded.
    bool getNextUpload(OvString& key);
    bool isGroupUploading(const OvString& key) const;
    // The lowest upload lane without an upload under way, -1 when all are busy.
    int freeUploadLane() const;
    // Every lane busy: the lowest active upload goes back to the queue when
    // key outranks it after a priority change; whether one did.
    bool preemptForUpload(const OvString& key);
    void startUpload(const OvString& key, int lane);
    // The download lane with the fewest versions asked for on it.
    int quietestDownloadLane() const;
    void scheduleHash(const OvString& key);
    void cancelActiveUpload(const OvString& key);
    void preemptActiveUpload(const OvString& key);
    bool updateUploadPriority(const OvString& key, const OvFileInfo& newer);
    void scheduleUploadRetry(const OvPath& groupPath, const OvString& fileKey, int failures);
    void clearIoError(const OvString& key);
    // Whether a push report comes from the current upload channel about the
    // active upload (logged when not).
    bool isActiveUploadReport(OvFileTransferChannel* channel, const OvString& key, const wchar_t* operation);
    void replaceFileChannel(int slot, int lane = 0);
    void postTransferTask(OvTask* task);

    OvSyncTransferRuntime* m_transferRuntime = nullptr;
    OvSyncUploadState m_uploads;
    OvSyncDownloadState m_downloads;
    // Shared pointers: their classes are complete only in the uploads source.
    std::shared_ptr<OvConnectionIOErrorEventListener> m_ioErrorListener;
    std::shared_ptr<OvDefaultDiffSyncListener> m_diffSyncListener;
};
