// Brings new versions of synced files from the account onto the disk. The
// datastore side of the engine asks for a version; the file cache fetches it
// and hands back a reference, and the listener moves the content into the
// sync folder: straight to its name when the local file is gone, by a swap
// when the local file is what the engine last recorded (the new content
// waits under a free temporary name beside it and the old file ends in the
// Trash), or as a copy under a conflict name when the user changed the file
// meanwhile (the user's file is then added again as a new file).
//
// Every target is checked to lie inside its sync root before anything on
// disk is touched, and every change the listener makes is announced to the
// watcher first (and withdrawn when it fails), so that none of it comes back
// as a local change. A swap refused because another program holds a lock
// on the file is tried again every 2 seconds.
//
// The pending-downloads map is read and changed only on the engine's single
// "fs" task manager (the cache's callbacks, the work group and the engine's
// calls all run there), so it takes no lock. Logs on "fs.download".
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "OvDsId.h"
#include "OvFileRefListener.h"
#include "OvFsEngineHooks.h"
#include "OvString.h"

class OvAuditDump;
class OvDatastoreSession;
class OvFileGroup;
class OvFileReference;
class OvFsDb;
class OvFsEventFilterLocator;
class OvFsInfo;
class OvFsRootFolderMap;
class OvFsSyncDsUtil;
class OvFsSyncEngine;
class OvFsSyncRetryManager;
class OvFsUiMessager;
class OvFsUploadQueue;
class OvLogger;
class OvTaskGroup;
class OvTaskManager;

class OvFsDownloadListener : public OvFileRefListener, public OvFsDownloadHandler {
public:
    // scheduleDownload's results.
    enum ScheduleResult : int32_t { kScheduled = 0, kAlreadyPending = 1, kNotOnServer = 2, kRefused = 3 };

    // How long a swap refused by another program's lock waits.
    static constexpr int32_t kSwapRetrySeconds = 2;

    // The parts the listener works through; none owned, all outliving it.
    struct Context {
        // The engine's task manager: the work group runs there.
        OvTaskManager* fsTasks = nullptr;
        // The engine's session: the cache's callbacks are posted on its task
        // manager, and file groups are read through it.
        OvDatastoreSession* session = nullptr;
        OvFsDb* db = nullptr;
        // The watcher's event filters (expected events).
        OvFsEventFilterLocator* volumes = nullptr;
        // The sync roots: every target must lie inside one.
        OvFsRootFolderMap* roots = nullptr;
        OvFsSyncDsUtil* util = nullptr;
        // Datastore attributes applied to a placed file; the user's changed
        // file added again after a conflict.
        OvFsSyncEngine* engine = nullptr;
        // A conflicting local change leaves the upload queue; may be null.
        OvFsUploadQueue* uploads = nullptr;
        // Shows "Locked File"; may be null (nothing is shown).
        OvFsUiMessager* messager = nullptr;
        // This computer's workspace (backups themselves take engine
        // temporaries' names, never a synced one).
        OvDsId workspace;
    };

    // Starts the work group on context.fsTasks.
    explicit OvFsDownloadListener(const Context& context);
    // Stops the work group (queued retries are dropped), empties the map.
    ~OvFsDownloadListener() override;
    OvFsDownloadListener(const OvFsDownloadListener&) = delete;
    OvFsDownloadListener& operator=(const OvFsDownloadListener&) = delete;

    // The retry manager is built after the listener (it calls back into
    // it); until it is set, a failure that asks for a retry is only logged.
    void setRetryManager(OvFsSyncRetryManager* retries) { m_retries = retries; }
    // The engine and the messager may be built after the listener; both are
    // set before the engine starts.
    void setEngine(OvFsSyncEngine* engine) { m_context.engine = engine; }
    void setUiMessager(OvFsUiMessager* messager) { m_context.messager = messager; }

    // Asks the file cache for version key of group; see ScheduleResult. A
    // newer version cancels an older pending one.
    int32_t scheduleDownload(OvFileGroup& group, const OvString& key);
    // OvFsDownloadHandler.
    bool cancelDownload(const OvDsId& id) override;
    bool getPendingDownload(const OvDsId& id, OvString& key) override;
    // A reference to version key when its content is here without a
    // download; cached tells whether it holds a cache reference.
    bool isAvailableLocally(std::unique_ptr<OvFileReference>& reference, OvFileGroup& group, const OvString& key,
                            bool& cached);

    // The cache's callbacks; handleFileRef is also called by the engine with
    // a reference isAvailableLocally gave and by the retry manager. Every
    // path that does not place the content clears the file's pending entry
    // (a pending entry left behind would skip later requests of the key);
    // a failed download asks for an update retry of the file.
    void handleFileRef(std::unique_ptr<OvFileReference> reference) override;
    void handleError(std::unique_ptr<OvFileGroup> group, const OvString& key) override;

    // "pendingdownloads" with "size", one "file" ("dsid", "key") per entry.
    void auditDump(OvAuditDump& dump) const;
    size_t getNumPending() const { return m_pending.size(); }

    static OvLogger* s_plog;

private:
    struct Placement;

    bool hasPendingUpload(const OvDsId& id);
    // The file's group as the account holds it now; null when it cannot be
    // read.
    std::unique_ptr<OvFileGroup> currentGroup(const OvDsId& id);
    bool moveIntoPlace(Placement& placement);
    // True when the file at placement.placed (stat now) already holds the
    // version's bytes; the reference is then given back unreleased.
    bool holdsVersionAlready(Placement& placement, const OvFsInfo& now);
    // record: asked for an update retry when the cache could not release
    // yet; may be null.
    bool releaseFromCache(Placement& placement, const OvString& target, OvFsInfo* record);
    bool replaceUnchanged(Placement& placement);
    bool releaseAsConflict(Placement& placement);
    // Swaps existing with fresh, the old file to the Trash; false with the
    // platform error when it failed.
    bool swapFiles(const OvString& existing, const OvString& fresh, const OvDsId& id, const OvString& key,
                   int32_t attempt, uint32_t& error);
    void scheduleSwapRetry(const OvFsInfo& record, const OvString& existing, const OvString& fresh,
                           int32_t attempt);
    void retrySwap(const OvFsInfo& record, const OvString& existing, const OvString& fresh, int32_t attempt);
    void followConflict(const OvDsId& id, const OvString& path);
    void askUpdateRetry(OvFsInfo* record, const OvDsId& id);
    // Empty when target may be written; else the reason, logged by the
    // caller.
    OvString checkTarget(const OvString& target);

    Context m_context;
    OvFsSyncRetryManager* m_retries = nullptr;
    std::unique_ptr<OvTaskGroup> m_work;
    // File DsId text -> version key being downloaded.
    std::map<OvString, OvString> m_pending;
};
