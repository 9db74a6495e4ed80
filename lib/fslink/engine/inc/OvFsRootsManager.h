// Keeps this computer's sync roots in step with the account's root folders:
// links a root when its record maps it to this workspace (creating the
// directory when needed), watches and scans it, follows local deletes and
// moves of root directories, stops syncing a root when asked or when its
// directory is gone, and excludes sub-folders. Root updates can be held back
// until the user's bucket finished its first sync. Owns the root folder map.
//
// One per engine, owned by the engine's manager. The handlers run on the
// "fs" thread; stopSyncRoot, excludeFolder, getPendingStop and
// deferRootUpdates may also be called from application threads. Lock order:
// the root folder map's lock before the pending-stops lock; the map's lock is
// never taken while the pending-stops lock is held.
//
// Every path the account maps to this workspace passes the root path check
// before anything is created, linked or removed there: the mapping can be
// set by any computer of the account. A folder this computer did not map
// itself passes the stricter test of a folder its user could have chosen,
// and a stop only ever removes what was linked here for that root.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvDsId.h"
#include "OvFsEngineHooks.h"
#include "OvFsRootFolderMap.h"
#include "OvFsSyncEngineHelper.h"
#include "OvString.h"

class OvAuditDump;
class OvFsDb;
class OvFsInfo;
class OvFsLocalExclusionSet;
class OvFsRootPathCheck;
class OvFsSyncDsUtil;
class OvFsSyncRetryManager;
class OvFsWatcher;
class OvLogger;
class OvRootFolder;
class OvTaskGroup;
class OvTaskManager;
class OvUiMessagePublisher;

class OvFsRootsManager : public OvFsRootUpdateHandler {
public:
    // What the roots manager works with; nothing is owned and everything
    // must outlive it. The datastore side (util: the engine session and the
    // query manager's saves) is the query manager's, which itself takes the
    // roots manager as its OvFsRootUpdateHandler: build the roots manager
    // after the query manager and hand the query manager a forwarding
    // handler, or bind these references to objects constructed before the
    // first call is made (none is used during construction).
    struct Context {
        // This computer's workspace; read at each use, so it may be assigned
        // after construction (before the first root update).
        const OvDsId& workspace;
        // The engine's one-thread "fs" task manager: the roots manager's
        // serial group runs there (created now, started by start()).
        OvTaskManager* fsTasks;
        OvFsDb& db;
        OvFsWatcher& watcher;
        OvFsSyncDsUtil& util;
        OvFsSyncRetryManager& retries;
        OvFsScanHook& scans;
        OvFsChildrenEnumerator& children;
        // Refuses mapped paths that may not become roots here.
        const OvFsRootPathCheck& pathCheck;
        // Downloads to cancel when records go; may be null.
        OvFsDownloadHandler* downloads = nullptr;
        // Where "Missing Folder" and "Sync Folder Not Linked" go; may be
        // null, and may return null (nothing is shown then). Asked at each
        // use.
        OvUiMessagePublisher* const* publisher = nullptr;
    };

    explicit OvFsRootsManager(const Context& context);
    // Cancels the queued steps (they are owned by the group).
    ~OvFsRootsManager() override;
    OvFsRootsManager(const OvFsRootsManager&) = delete;
    OvFsRootsManager& operator=(const OvFsRootsManager&) = delete;

    // Starts the serial group; steps queued before wait until then.
    void start();

    // OvFsRootUpdateHandler: "[ds] update root" / "[ds] remove root", and
    // the replay of the updates held back.
    void handleRootUpdate(std::unique_ptr<OvRootFolder> root) override;
    void handleRootRemove(std::unique_ptr<OvRootFolder> root) override;
    void restoreDeferredRoots() override;
    // From now on root updates are only collected, until
    // restoreDeferredRoots (the manager's resetInitialSyncListener).
    void deferRootUpdates();
    bool isDeferring() const { return m_defer.load(); }

    // A local folder was deleted: every root at or under path stops with
    // the keep flag. True when there was one.
    bool handleDelete(const OvString& path);
    // A local folder moved from the stored record's path to newPath: the
    // roots at or under it follow (renamed, remapped, records re-keyed).
    // True when there was one.
    bool handleMove(const OvFsInfo& moved, const OvString& newPath);

    // Begins stopping the root (path folded); root may be null (read by
    // DsId). synchronous: finishStopSync runs now, else it is queued.
    void stopSyncRoot(const OvDsId& rootId, const OvString& path, std::unique_ptr<OvRootFolder> root, bool keep,
                      bool synchronous);
    // Unsyncs the root and ends its pending stop.
    void finishStopSync(const OvDsId& rootId, std::unique_ptr<OvRootFolder> root, bool keep);
    // Removes this workspace's mapping, the root's watch, its local records
    // (with the removal type the root calls for) and its map entry: those of
    // the folder the root was linked at here, wherever its mapping points
    // now. A root mapped here but linked nowhere only loses its mapping.
    // False when the root could not be read or is not mapped here.
    bool unsyncRoot(const OvDsId& rootId, std::unique_ptr<OvRootFolder> root, bool keep);

    // Leaves the folder (and what it holds) out of its root from now on;
    // nothing for a root's own path.
    void excludeFolder(const OvString& path);

    // The folded path of the first root (by DsId) whose stop has begun and
    // not finished; false when there is none.
    bool getPendingStop(OvString& path);
    // The roots nested below path, as the map gives them.
    std::unique_ptr<OvFsLocalExclusionSet> getNestedRootExclusions(const OvString& path);

    // "pending_stops" (only when a stop is pending), a "root" per entry.
    void dumpPendingStops(OvAuditDump& dump);

    OvFsRootFolderMap& getRootFolderMap() { return m_map; }
    OvFsSyncEngineHelper& getRemovalHelper() { return m_helper; }
    size_t getNumDeferred() const { return m_deferred.size(); }

    // Puts the roots whose mapping on the workspace was chosen on this
    // computer before the others, each kind kept in its order. Linked in
    // that order, a mapping from elsewhere finds every folder the user chose
    // linked already, whatever order the roots arrived in.
    static void orderChosenHereFirst(std::vector<std::unique_ptr<OvRootFolder>>& roots, const OvString& workspace);

    static OvLogger* s_plog;

private:
    class DeleteFunctor;
    class MoveFunctor;

    void linkRoot(const OvString& path, std::unique_ptr<OvRootFolder> root);
    void createRoot(const OvString& path, std::unique_ptr<OvRootFolder> root);
    // A mapping from another computer at path is, lies inside or holds the
    // folder of another root linked here (links followed): refused and
    // reported, true.
    bool overlapsLinkedRoot(const OvDsId& rootId, const OvString& path);
    void refreshExclusions(const OvString& path, const OvRootFolder& root);
    // Registers the root's folder (folded) with the watcher; when it cannot
    // be watched, remembers the root as linked but unwatched (merge: its
    // first scan is the whole merge of a new root) and queues an update
    // retry of it. True when watched.
    bool watchRoot(const OvDsId& rootId, const OvString& folded, const std::vector<OvString>& excluded, bool merge);
    // For a linked root waiting to be watched: tries again, and scans it once
    // watched. False when the root was not waiting.
    bool watchAgain(const OvDsId& rootId, const OvString& folded, const OvRootFolder& root);
    void startRootEnumeration(const OvDsId& rootId, const OvString& path);
    void excludeFolderTask(const OvString& path);
    void moveRoot(const OvString& movedFrom, const OvDsId& rootId, const OvString& oldPath, const OvString& newPath);

    static void startRootEnumerationTask(OvFsRootsManager* self, OvDsId rootId, OvString path);
    // A queued finish holds the root; a cancelled task frees it.
    using HeldRoot = std::shared_ptr<std::unique_ptr<OvRootFolder>>;
    static void finishStopSyncTask(OvFsRootsManager* self, OvDsId rootId, HeldRoot root, bool keep);
    static void excludeFolderTaskRun(OvFsRootsManager* self, OvString path);

    std::unique_ptr<OvRootFolder> readRoot(const OvDsId& rootId, int32_t* status = nullptr);
    bool pathRefused(const OvDsId& rootId, const OvString& path);
    // Logs why the mapping is not linked and tells the user, once a run for
    // each root and path.
    void reportRefusal(const OvDsId& rootId, const OvString& path, const OvString& why);
    // The watcher's exclusions for the root at path: the root's own, and the
    // data directory where the root holds it.
    std::vector<OvString> exclusionsAt(const OvString& path, const OvRootFolder& root) const;
    // The folded folder this computer linked for the root: its map entry,
    // else its root record; false when it is linked nowhere here.
    bool linkedPath(const OvDsId& rootId, OvString& path);
    OvUiMessagePublisher* publisher() const;

    Context m_context;
    OvFsRootFolderMap m_map;
    // Roots whose stop has begun, by DsId: their folded paths.
    std::map<OvDsId, OvString> m_pendingStops;
    ACE_Recursive_Thread_Mutex m_pendingLock;  // guards m_pendingStops, m_refused and m_unwatched; after the map's lock
    // The refused mappings already reported ("<root DsId>\n<path>").
    std::set<OvString> m_refused;
    // Linked roots whose folder could not be watched yet (guarded by
    // m_pendingLock): true when their first scan is a new root's merge.
    std::map<OvDsId, bool> m_unwatched;
    // Updates held back while m_defer is set, in arrival order. Used on the
    // fs thread (and before the engine starts), so not locked.
    std::list<std::unique_ptr<OvRootFolder>> m_deferred;
    std::unique_ptr<OvTaskGroup> m_group;
    // Set from the application's thread before the engine starts, read on
    // the fs thread.
    std::atomic<bool> m_defer{false};
    OvFsSyncEngineHelper m_helper;
};
