// The process-wide owner of the file caches: one OvFileCache per cache name,
// created on first use, whose limits it saves in the datastore (OvCacheLimit)
// and whose entries live in the file-cache database it owns. Two standing
// queries keep the caches in step with the datastore: one evicts the cached
// versions of removed file groups, the other deletes the kept files of
// versions evicted before their upload once the server has them.
// Configuration section "file_cache"; a lifecycle listener. Any thread.
//
// Locks, in this order: the manager's recursive lock, held for each whole
// public operation (also across blocking datastore calls), then a cache's
// own lock; a cache never calls the manager. A separate small lock guards
// only the downloads-pending flag, so that status readers never wait.
//
// It also hands out references to cached files (OvFileReference through an
// OvFileRefListener) and fetches missing ones one at a time in priority
// order: a started download is a version marked "download_requested" in the
// datastore, which the file syncer fetches over the file channel; the
// channel reports the outcome back through OvDownloadListener, which the
// manager installs while it is started. Listeners are only ever posted to,
// never called under the lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>
#include <ace/Time_Value.h>

#include "OvConfigListener.h"
#include "OvDownloadListener.h"
#include "OvLifecycleListener.h"
#include "OvPath.h"
#include "OvString.h"
#include "OvTransferLimits.h"
#include "OvTurnQueue.h"

class OvAuditDump;
class OvDatabase;
class OvDatastoreSession;
class OvFileCache;
class OvFileGroup;
class OvFileInfo;
class OvFileRefListener;
class OvFileReference;
class OvLogger;
class OvQuery;
class OvQueryListener;
class OvStorageProvider;
class OvTaskGroup;

class OvFileCacheManager : public OvConfigListener, public OvLifecycleListener, public OvDownloadListener {
public:
    static OvFileCacheManager& instance();
    // Back to a new process's state (tests): stopped, cleaned up, disabled,
    // without a database.
    static void resetInstance();
    ~OvFileCacheManager() override;

    // "file_cache": "enabled" (default false) and a "database" element,
    // required when enabled ("file cache db not configured").
    void configure(const OvConfigElement& root) override;
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // Takes the file-cache database, deleting one held before; only before
    // start.
    void setDatabase(std::unique_ptr<OvDatabase> database);
    OvDatabase* getDatabase() const { return m_database.get(); }
    bool isOpened();

    void initialize() override {}
    // Enabled: opens the session and the database, applies the saved limits,
    // loads the caches and opens the two standing queries.
    void start() override;
    void stop() override;
    // Deletes every cache (their files and records stay).
    void cleanup() override;

    // The named cache, created (with the limit -1) when missing; null, with
    // the reason logged, for a name that cannot be a cache.
    OvFileCache* getCache(const OvString& name);
    // The named cache only when it exists; an unknown name is logged.
    OvFileCache* findCache(const OvString& name);
    // Applies the limit (the cache evicts what it can) and saves it; a failed
    // save throws OvVolumeException "Could not save cache limit".
    void setCacheLimit(const OvString& name, int64_t limit);
    // Drops one reference of the version in the named cache (a held
    // OvFileReference being released).
    void removeReference(const OvPath& groupPath, const OvString& key, const OvString& cacheName);
    // The current stored group of the version and the version inside it;
    // false (logged, nothing handed over) when it cannot be read. No lock.
    bool lookupInfo(const OvPath& groupPath, const OvString& key, std::unique_ptr<OvFileGroup>& group,
                    OvFileInfo*& info);
    // "cachemanager", then every cache's element.
    void auditDump(OvAuditDump& dump);
    bool areDownloadsPending() { return hasPendingDownloads(); }

    // Waits until the callbacks the standing queries have queued so far have
    // run. Not from one of those callbacks.
    void drainStandingQueries();

    // --- called by the standing queries' listeners
    // Evicts the cached versions of a removed group.
    void purgeDeletedFileGroup(OvFileGroup& group);
    // Deletes the kept file of a version evicted before its upload, now that
    // the server has it.
    void evictOnUpload(OvFileGroup& group);
    // Applies a saved or new limit; takes no lock (the saved limits arrive
    // on a listener's thread while start holds the lock and waits).
    void applyCacheLimit(const OvString& name, int64_t limit, bool save);

    // --- moving a version's file into and out of the caches. Each returns
    // one of the statuses below and never throws; a failure undoes what it
    // changed so that the datastore, the cache's books and the file on disk
    // agree again.
    enum MoveStatus : int {
        kMoveDone = 0,
        kMoveNoRoom = 1,
        kMoveVersionNotFound = 2,
        kMoveNotCached = 3,
        kMoveStorageKeyFailed = 4,
        kMoveSaveFailed = 5,
        kMoveFailed = 6,
        kMoveCacheNone = 7,
        kMoveNoLocalCopy = 8,
        kMoveReferenced = 9,
        kMoveSourceMissing = 11,
    };
    // Books the version's file, where it already lies, into the named cache
    // (the version's cache name is set and saved first): 0, 1 or 2.
    int cacheLocalFile(OvFileGroup& group, const OvString& key, const OvString& cacheName);
    // Gives the version a key of the local provider under the cache's
    // directory, saves it, books it and moves its file there from source (an
    // empty path: from where its old key names). On a failure after the save
    // the version gets its old key back and "Cache None", and is not booked.
    int moveToCache(const OvString& cacheName, OvFileGroup& group, const OvString& key, const OvPath& source);
    // Takes the referenced version out of its cache and moves its file to
    // target, where provider's key then names it; the version's cache name
    // becomes "Cache None" and it is remembered as released. 9 when another
    // reference is held. A failed move books the version back. The reference
    // is always deleted before the return.
    int releaseFile(std::unique_ptr<OvFileReference> reference, const OvPath& target, OvStorageProvider& provider);
    // Makes the replica version's file a copy of source's, saves the replica
    // group and books the copy in the named cache.
    int copyReplicatedFile(OvFileGroup& replica, const OvString& replicaKey, const OvFileInfo& source,
                           const OvString& cacheName);
    // Moves the file of sourceKey (or source, when not empty) to where the
    // local key targetKey names, never over an existing file: 0, 4, 6, or 11
    // when the file to move does not exist. Callers hold the lock.
    int renameFile(const OvPath& source, const OvString& sourceKey, const OvString& targetKey,
                   bool createDirectories);
    // Whether releaseFile took the version out of its cache and nothing has
    // asked for it since.
    bool isReleased(const OvPath& groupPath, const OvString& key);

    // --- file references and the download queue
    // A reference to the version's file for the listener (not owned; it must
    // stay until called back or cancelled), posted at once when the file is
    // present, else after a download queued under the priority class (0..5,
    // larger is more urgent). False, and the listener is never called, when
    // the version cannot be read, is not on the server, or is larger than
    // the cache's limit (error code 10). resumable: the download survives
    // failures and restarts ("res_dl_requested").
    bool getFileReference(const OvPath& groupPath, OvFileRefListener* listener, const OvString& key,
                          const OvString& cacheName, int32_t priority, bool resumable, int32_t* errorCode);
    // A reference only when the file is present now; never downloads.
    // cached: the reference holds a cache reference.
    bool getCachedFileReference(const OvPath& groupPath, std::unique_ptr<OvFileReference>& reference,
                                const OvString& key, bool& cached);
    // The listener is not called back for the version; the last listener of
    // the active download takes the download back.
    bool cancelFileRefListener(const OvPath& groupPath, const OvString& key, OvFileRefListener* listener);
    void reprioritizeDownload(const OvPath& groupPath, const OvString& key, int32_t priority);
    // A download is active or queued. Never waits for a download operation.
    bool hasPendingDownloads();

    // --- OvDownloadListener: the file channel's reports
    void notifyDownloadComplete(std::unique_ptr<OvFileGroup> group, const OvString& fileKey) override;
    void notifyDownloadFailed(std::unique_ptr<OvFileGroup> group, const OvString& fileKey, bool fatal) override;
    void notifyDownloadFailed(const OvPath& groupPath, const OvString& fileKey) override;
    void notifyDownloadVersionObsolete(std::unique_ptr<OvFileGroup> group, const OvString& fileKey,
                                       const OvFileInfo& info) override;

    // The callback priority of a listener asking under a priority class.
    static int32_t listenerPriority(int32_t priorityClass, int32_t current);
    // Seconds before the retry after the failures-th failure of a resumable
    // download: 2^(failures+1), at most two hours.
    static int64_t retryDelaySeconds(int32_t failures);
    // Tests: the length of a retry delay's second (one second by default).
    void setRetryTimeUnit(const ACE_Time_Value& unit);
    // Tests and dumps: the highest-priority active download's version path
    // ("" when none), its priority class, and per version path the failures counted and the
    // delay, in seconds, of the retry last scheduled.
    OvString getActiveDownload();
    int32_t getActivePriority();
    // Every download under way.
    std::set<OvString> getActiveDownloads();
    // How many downloads may be under way at once (kOvTransferLanes; tests
    // of the one-at-a-time order set 1).
    void setActiveDownloadLimit(int limit);
    std::map<OvString, std::pair<int32_t, int64_t>> getDownloadRetries();

    static OvLogger* s_plog;

private:
    OvFileCacheManager();
    using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

    OvFileCache* getCacheUnlocked(const OvString& name);
    void readSavedCacheLimits();
    void initializeCaches();
    void listenForRemoves();
    void openEvictOnUploadQuery();
    void unlinkAndClearCacheState(OvFileInfo& info);
    void closeQuery(std::unique_ptr<OvQuery>& query, std::unique_ptr<OvQueryListener>& listener);

    // --- file references and the download queue (under m_lock)
    struct ListenerEntry {
        OvFileRefListener* listener; // not owned
        int32_t priority;
        OvString cacheName;
    };
    struct QueuedDownload {
        std::unique_ptr<OvFileGroup> group; // as it was when requested
        OvString key;
        OvString cacheName;
    };
    using ListenerList = std::list<ListenerEntry>;
    // Highest priority class first; within a class the folders the groups
    // lie in take turns, first in first out within a folder, so that a file
    // alone is not held behind a whole tree.
    using DownloadQueue = std::map<int32_t, OvTurnQueue<std::unique_ptr<QueuedDownload>>, std::greater<int32_t>>;

    bool appendListener(const OvPath& groupPath, OvFileRefListener* listener, const OvString& key,
                        const OvString& cacheName, int32_t priority);
    void addListener(OvFileRefListener* listener, const OvPath& groupPath, const OvString& key, int32_t priority,
                     const OvString& cacheName);
    void handleRefRequestViaDownload(int32_t priority, OvFileRefListener* listener, std::unique_ptr<OvFileGroup> group,
                                     const OvString& key, const OvString& cacheName);
    void queueDownload(int32_t priority, std::unique_ptr<OvFileGroup> group, const OvString& key,
                       const OvString& cacheName);
    void serviceDownloadQueue();
    bool reserveQueuedDownloadSpace(const QueuedDownload& entry);
    // The first queued entry, by priority, whose file group has no download
    // under way (the saves a download makes of its group must not race with
    // another's); false when none.
    const std::unique_ptr<QueuedDownload>* nextQueuedDownload(DownloadQueue::iterator& fifo);
    bool isGroupDownloading(const OvPath& groupPath) const;
    bool checkQueuedListeners(const QueuedDownload& entry, int32_t priority);
    void validateActiveDownloadPriority();
    bool cancelActiveDownload(const OvString& versionPath, bool requeue);
    // Ends the active download of the version, if it is one; whether it was.
    bool endActiveDownload(const OvString& versionPath);
    void updateDownloadsPending();
    void verifyLocalFiles(OvFileGroup& group);
    void postReference(OvFileRefListener* listener, std::unique_ptr<OvFileGroup> group, const OvString& key);
    int32_t highestListenerPriority(const ListenerList& list) const;

    void handleCompletedDownload(std::unique_ptr<OvFileGroup> group, const OvString& key);
    void notifyListeners(std::unique_ptr<OvFileGroup> group, const OvString& key, OvFileCache* cache);
    void handleFailedDownload(const OvString& key, std::unique_ptr<OvFileGroup> group, bool fatal);
    // Whether a failure report of the version is its taken-back transfer's
    // end (consumed: the next report is the version's own).
    bool abandonedTransferEnded(const OvString& versionPath);
    void handleObsoleteDownload(std::unique_ptr<OvFileGroup> group, const OvString& key, const OvFileInfo& info);
    void abortedDownloadCleanup(OvFileGroup& group, const OvString& key, const OvFileInfo& info,
                                const OvString& versionPath, bool deleteFile);
    void notifyListenersOfError(std::unique_ptr<OvFileGroup> group, const OvString& key, const OvString& versionPath);
    void scheduleRetry(const OvPath& groupPath, const OvString& key, const OvString& cacheName);
    // At start: no version stays marked by a run that ended, and every
    // version still asked for as resumable is requested again.
    void resetActiveDownloads();
    void triggerResumableDownloads();
    void removeDownloadFile(const OvString& storageKey);

    class OvResumedDlListener;
    std::map<OvString, std::unique_ptr<ListenerList>> m_listeners;
    DownloadQueue m_downloadQueue;
    // Version path → the priority class it was started under or last moved
    // to: the downloads under way, at most m_activeDownloadLimit.
    std::map<OvString, int32_t> m_activeDownloads;
    int m_activeDownloadLimit = kOvTransferLanes;
    // Per version path: failures since the last completion, last delay (s).
    std::map<OvString, std::pair<int32_t, int64_t>> m_downloadRetries;
    // Versions taken back from the file syncer whose abandoned transfer may
    // still report a failure; that report is not the version's.
    std::set<OvString> m_takenBack;
    std::unique_ptr<OvTaskGroup> m_retryTasks;
    std::unique_ptr<OvFileRefListener> m_resumedListener; // an OvResumedDlListener
    ACE_Time_Value m_retryUnit{1};

    std::map<OvString, std::unique_ptr<OvFileCache>> m_caches;
    std::unique_ptr<OvQuery> m_removesQuery;
    std::unique_ptr<OvQueryListener> m_removesListener;
    bool m_enabled = false;
    bool m_opened = false;
    std::unique_ptr<OvDatabase> m_database;
    std::unique_ptr<OvQueryListener> m_evictListener;
    std::unique_ptr<OvQuery> m_evictQuery;
    ACE_Thread_Mutex m_pendingLock;
    bool m_downloadsPending = false;
    std::unique_ptr<OvDatastoreSession> m_session;
    ACE_Recursive_Thread_Mutex m_lock;

    // Version paths whose files releaseFile moved out of their caches; kept
    // in memory only, until the version is asked for again.
    std::set<OvString> m_released;
};
