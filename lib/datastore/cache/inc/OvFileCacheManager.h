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
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"
#include "OvPath.h"
#include "OvString.h"

class OvAuditDump;
class OvDatabase;
class OvDatastoreSession;
class OvFileCache;
class OvFileGroup;
class OvFileInfo;
class OvFileReference;
class OvLogger;
class OvQuery;
class OvQueryListener;
class OvStorageProvider;

class OvFileCacheManager : public OvConfigListener, public OvLifecycleListener {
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
    bool areDownloadsPending();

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

    static OvLogger* s_plog;

private:
    OvFileCacheManager();
    using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

    OvFileCache* getCacheUnlocked(const OvString& name);
    void readSavedCacheLimits();
    void initializeCaches();
    void listenForRemoves();
    void openEvictOnUploadQuery();
    // Hooks of the download queue, which fills them: forget the download
    // that was active when the process stopped, and queue the resumable
    // downloads the datastore still asks for. Nothing is queued yet.
    void resetActiveDownloads() {}
    void triggerResumableDownloads() {}
    // The download queue's handling of a download that can no longer
    // complete (a removed group's version still marked for download).
    void handleFailedDownload(const OvString& key, std::unique_ptr<OvFileGroup> group, bool fatal);
    void unlinkAndClearCacheState(OvFileInfo& info);
    void closeQuery(std::unique_ptr<OvQuery>& query, std::unique_ptr<OvQueryListener>& listener);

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
