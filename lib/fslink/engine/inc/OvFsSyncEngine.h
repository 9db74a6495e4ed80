// Turns what happens on disk inside the sync folders into changes of the
// local datastore: new folders become folder objects, new files get a
// reserved DsId and go to the upload queue, renames and moves rename and
// reparent their objects, deletes move objects into the recycle bin, and
// attribute changes follow. A new local entry that meets a datastore object
// of the same name is linked to it (a folder, or a file with the same size
// and content hash), or moved aside under a conflict name. Also the
// utilities the datastore side and the download listener share: datastore
// attributes applied to a file, stub records, accepting an identical local
// file as a version, copying a version from an import path, and the
// temporary monitored area.
//
// The engine holds no state but the parts it works through. Every call runs
// on the engine's single "fs" thread (the watcher's dispatch and the
// manager's start chain), so it takes no lock. Logs on "fs.sync".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "OvDsId.h"
#include "OvFsCloudMover.h"
#include "OvFsInfo.h"
#include "OvFsWatcherListener.h"
#include "OvString.h"

class OvFsCommonFile;
class OvDatastoreObject;
class OvFileGroup;
class OvFileInfo;
class OvFolder;
class OvFsDb;
class OvFsDownloadHandler;
class OvFsDownloadListener;
class OvFsQueryManager;
class OvFsRootsManager;
class OvFsScanHook;
class OvFsSyncRetryManager;
class OvFsSyncDsUtil;
class OvFsUploadHandler;
class OvFsWatcher;
class OvLogger;
class OvXattrSet;

class OvFsSyncEngine : public OvFsWatcherListener {
public:
    // The parts the engine works through; none owned, all outliving it.
    struct Context {
        // This computer's workspace (read at each use).
        const OvDsId& workspace;
        OvFsDb& db;
        OvFsWatcher& watcher;
        OvFsSyncDsUtil& util;
        OvFsRootsManager& roots;
        OvFsScanHook& scans;
        OvFsUploadHandler& uploads;
        // Runs the temporary-area query; may be null (the area is then
        // never cleaned).
        OvFsQueryManager* queries = nullptr;
        // Pending downloads to cancel or ask about; may be null.
        OvFsDownloadHandler* downloads = nullptr;
        // The temporary monitored area as it is spelled on disk; the
        // engine folds it where it compares.
        OvString tempMonArea;
        // Removals whose disk step failed are handed here to be tried
        // again; may be null (the failure is then only logged).
        OvFsSyncRetryManager* retries = nullptr;
        // Fetches versions that are not here yet; may be null (they are then
        // only logged as needed).
        OvFsDownloadListener* listener = nullptr;
    };

    explicit OvFsSyncEngine(const Context& context);
    OvFsSyncEngine(const OvFsSyncEngine&) = delete;
    OvFsSyncEngine& operator=(const OvFsSyncEngine&) = delete;

    // OvFsWatcherListener.
    void handleAdd(const OvString& path, OvFsInfo& info, OvFsInfo* stored) override;
    void handleDelete(const OvString& path, OvFsInfo* stored) override;
    void handleMove(const OvString& source, const OvString& destination, OvFsInfo& info,
                    OvFsInfo* stored) override;
    void handleEdit(const OvString& path, OvFsInfo& info, OvFsInfo* stored) override;
    void freeXattrs(const OvString& path, OvFsInfo& info, std::unique_ptr<OvXattrSet> xattrs,
                    OvFsInfo* stored) override;
    void rescanVolume(const OvString& volumeKey) override;
    // Between these two (on one thread, nested or not) the records and
    // versions of new files are made together, in bounded batches: one
    // local file database commit and one volume commit for a batch instead
    // of a few each (see holdNewFile). endBurst of the outermost pair makes
    // what is held.
    void beginBurst() override;
    void endBurst() override;
    // Makes the new files held so far: their records are saved together,
    // then they are handed to the upload queue together. Any local change
    // other than a new file's add must find the records of the files before
    // it, so the relay calls this first.
    void flushNewFiles();
    // An add as the watcher and the reconciliator deliver it: a second add
    // of a file still held finds the held file's record, as it would had
    // that been saved at once.
    void handleBurstAdd(const OvString& path, OvFsInfo& info, OvFsInfo* stored);

    // A new local entry (info) at path meets object, a datastore child of
    // the same name under the entry's parent folder.
    void handleAddNameConflict(OvFsInfo& info, const OvString& path, OvDatastoreObject& object);
    // A new local entry without a same-named datastore object: a folder is
    // created under parent and scanned, a file gets a reserved DsId and is
    // queued for upload.
    void createObjectForNewEntry(const OvString& path, OvFsInfo& info, const OvDsId& parent);
    // A local attribute change reaches the entry's datastore object.
    void applyLocalAttributes(const OvFsInfo& info, const OvFsInfo& stored);

    // The file at path takes the object's attributes ("w_at"); record's
    // attributes follow, and record is saved when save is set.
    void applyDsAttributes(const OvString& path, const OvFsCommonFile& file, OvFsInfo& record, bool save);
    // A stub record for a download about to start.
    void saveStubRecord(const OvDsId& id, const OvString& path, const OvString& key);
    // The local file at path is accepted as version key of group without a
    // transfer; false when the version is gone or cannot be linked.
    bool simulateDownload(OvFileGroup& group, const OvString& key, const OvString& path);
    // Copies version key of group from the local file its storage key names
    // to target, and links the version to the copy.
    void copyFromImportPath(OvFileGroup& group, const OvString& key, const OvString& target);
    // The record stands for a download not on disk yet.
    static bool isStub(const OvFsInfo& record);

    // Start chain steps: the area is made and watched (after the watcher's
    // volumes start); groups flagged as monitored there are cleared (after
    // the scanner starts).
    void startTempMonArea();
    void cleanTempMonArea();
    // The path a file group takes inside the temporary monitored area, its
    // name as a local name, checked inside the area; false when the object
    // is not a file group or the path is refused (logged).
    bool getTempMonPath(const OvDsId& id, OvString& out);
    // The area itself, spelled as on disk.
    const OvString& tempMonArea() const { return m_context.tempMonArea; }

    // The local file's content is the version's: the same size and the
    // same content hash ("file_hash_ex", else "file_hash"). A version
    // without either hash is never taken as identical.
    static bool isIdenticalContent(const OvString& path, int64_t size, OvFileGroup& group);
    // The same test against one given version.
    static bool holdsVersion(const OvString& path, int64_t size, const OvFileInfo& version);

    // The datastore side: a changed object of the account reaches the disk.
    // A folder is created, renamed in case, or moved where its record says
    // it lies elsewhere. A file is brought to its place (downloaded, or an
    // identical local file accepted), moved where its record says it lies
    // elsewhere, renamed in case, or its clash with another object of the
    // same name settled: the lower DsId keeps the name, an identical loser
    // goes to the account's recycle-bin folder, a different one takes a
    // conflict name; nothing is removed. No local name leaves its parent
    // folder and no target leaves the sync root. While the roots manager
    // holds root updates back for the first sync, the update is kept and
    // handled once the roots are restored (handleHeldDsChanges).
    void handleDsUpdate(std::unique_ptr<OvDatastoreObject> object);
    // The echo of the engine's own latest save of the object: handled as an
    // update, except that an entry already in place keeps its name and
    // attributes as they are on disk. The disk may hold a newer local
    // change (a case-only rename, say) that the watcher has not reported
    // yet; the save being echoed predates it and must not undo it.
    void handleDsEcho(std::unique_ptr<OvDatastoreObject> object);

    // The datastore side: an object removed from the account leaves the
    // disk (to the Trash) and the fs database; with bit 0x1 of its "df" only
    // the records go and the files stay. Kept like an update while the
    // roots manager holds root updates back.
    void handleDsRemove(std::unique_ptr<OvDatastoreObject> object);
    // The roots are restored after the first sync: the changes kept while
    // they were held back are handled, in the order they came.
    void handleHeldDsChanges();
    // True while a change of the object waits for the roots' restore: the
    // stored change id must not pass it, or a start after a kill would
    // never be told of it again.
    bool holdsDsChange(const OvDsId& id) const { return m_heldDsIds.count(id.getPath()) != 0; }
    // The local entry of a record whose object is gone goes to the Trash
    // and the record with it; a failed move is retried later, an entry
    // already missing only loses its record.
    void removeLocalEntry(const OvFsInfo& record);
    // The stored version key still names the latest: the same volume id and
    // a counter not below the latest's. A key that does not parse is taken
    // as current (logged), so a strange key never starts a download loop.
    static bool isKeyCurrent(const OvString& stored, const OvString& latest);

    // How long a folder clash waits for the children it moves.
    static constexpr int kFolderClashWaitSeconds = 60;

    static OvLogger* s_plog;

private:
    void handleDsUpdateFolder(OvFolder& folder, const OvDsId& parent);
    void handleDsUpdateFile(OvFileGroup& group, const OvDsId& parent);
    // Keeps a change that came while root updates are held back.
    void holdDsChange(std::unique_ptr<OvDatastoreObject> object, bool removed);
    // group is the copy the account split off from an edit this computer
    // made apart from another's edit of a file synced here: that edit
    // reaches the account with its bytes as a file of its own (the
    // download's conflict road), so the copy, which holds no bytes, is
    // removed, and true. False for every other group.
    bool removeOwnSplitOffCopy(OvFileGroup& group);
    // here is the record at the name an update of a file of the account
    // wants, and names another object. The clash rule assumes both claim
    // the name in the account; the other's own change may not have reached
    // the engine yet (a move to the recycle bin is reported apart from the
    // new file that takes its name, and may come later). When the other no
    // longer lies at that name in parent, its change as the account holds
    // it now is applied first, and true: the caller reads the name again.
    // False when the other still claims the name (a real clash), cannot
    // be read (its removal comes in order with the updates), or while such
    // a change is already being applied.
    bool applyOthersDeparture(const OvFsInfo& here, const OvDsId& parent, const OvString& target);
    // Two folders of the account want one local path: the higher DsId's
    // children move under the lower, then the higher is removed and the
    // record names the lower. A children query that fails or does not
    // finish in time removes nothing; the update is tried again later.
    void handleUpdateConflictFolder(OvFolder& folder, OvFsInfo& here);
    // A local file the account does not hold yet (no record, or one never
    // saved) stands where a folder of the account goes: the file moves
    // aside under a conflict name with this computer as origin and is
    // uploaded there; the folder then takes the name. stored is the file's
    // record at target, or null. False (logged) when the name stays taken:
    // a folder is only ever merged with a folder.
    bool moveLocalFileAsideForFolder(const OvDsId& folder, const OvDsId& parent, const OvString& target,
                                     OvFsInfo* stored);
    void updateFileInPlace(OvFileGroup& group, OvFsInfo& here, const OvString& target);
    void resolveIdenticalConflict(OvFileGroup& group, OvFsInfo& here, const OvString& target);
    // False when the clash is not settled here and now (group lost the
    // name, or the other file could not move aside).
    bool resolveNameConflict(OvFileGroup& group, OvFsInfo& here, const OvDsId& parent, const OvString& target);
    void moveLocalFile(OvFileGroup& group, OvFsInfo& moved, const OvString& target);
    void bringFileToPath(OvFileGroup& group, const OvDsId& parent, const OvString& target);
    void requestDownload(OvFileGroup& group);
    // The disk path of a record (its spelling on disk); false (logged with
    // what) when it cannot be resolved.
    bool longPathOf(const OvString& folded, OvString& out, int& status);
    // Empty when target may be touched: it lies strictly inside the sync
    // root that encloses it. Else why not.
    OvString checkInsideRoot(const OvString& target);
    // path (spelled as on disk) lies strictly inside the temporary monitored
    // area, as checkInsideRoot would have it for a root.
    bool isInTempMonArea(const OvString& path) const;
    // checkInsideRoot for the place a local file is moved aside to under a
    // conflict name; a refusal is logged here.
    bool conflictTargetAllowed(const OvString& target);

    // Links version key of group to the file through the "FsSync" provider
    // and saves group; false when either fails.
    bool linkVersionHere(OvFileGroup& group, const OvString& key);
    void cancelPendingDownload(const OvDsId& id);
    // The edited file already holds its group's latest version (a swap cut
    // short before its record was saved): the record takes the file's stat
    // and that version's key, and true. Uploading it would only copy it.
    bool recordsLatestVersion(const OvString& path, const OvFsInfo& info, const OvFsInfo& stored);
    // The file at path (stat in info) is not the record's file but one whose
    // name folds to the same key, left out of sync (a scan or an event
    // meets each twin under its own name): it is never read for the record.
    bool isLeftOutCaseTwin(const OvString& path, const OvFsInfo& info, const OvFsInfo& stored);
    // The datastore object of id; null (status logged by the caller) when
    // it cannot be read.
    std::unique_ptr<OvDatastoreObject> fetch(const OvDsId& id, int32_t& status);

    // A file or folder whose folder is no longer synced here leaves the
    // sync folder, its content kept in the file cache.
    void moveFileToCache(OvFileGroup& group, OvFsInfo& own);
    // The file at path, own's, holds an edit made here that the group keeps
    // only as a dead branch: renamed to a conflict name and added as a new
    // file, the group's record dropped. False (nothing changed) when no
    // name could be made or the rename failed.
    bool keepEditAsConflictCopy(const OvDsId& id, const OvFsInfo& own, const OvString& path);
    // Renames the file at current to aside, the watcher told to expect it;
    // false (logged) when the move failed.
    bool moveFileAside(const OvString& current, const OvString& aside);
    // True when the file at path (own's) holds an edit made here that is no
    // version yet: one the upload queue waits to link, or one whose event
    // has not come (queued now). The file is then not own's version.
    bool holdsUnlinkedEdit(const OvFsInfo& own, const OvString& path);
    // The file whose stat is fresh is not what record describes: another
    // file put at its path, or the record's file written since.
    static bool isUnrecordedEdit(const OvFsInfo& record, const OvFsInfo& fresh);
    // The record's file at path, with stat fresh, queued for a version of
    // its group (replacing a version linked before the write).
    void queueEdit(const OvFsInfo& record, const OvFsInfo& fresh, const OvString& path);
    // queueEdit when the file at path is an unrecorded edit of record's;
    // true then.
    bool queueIfEdited(const OvFsInfo& record, const OvString& path);
    void moveFolderToCache(OvFsInfo& own, const OvDsId& parent);
    OvFsCloudMover::Context cloudContext();
    // Inside a burst, on its thread: the new file with its reserved dsid
    // (and first-save flag) is held for the burst's batch, and true. False
    // (the caller saves and queues it at once) outside a burst.
    bool holdNewFile(const OvFsInfo& info, const OvString& path);
    bool isNewFileHeld(const OvString& folded) const;

    // A new file waiting for its burst's batch.
    struct HeldNewFile {
        OvFsInfo info;
        OvString path;
    };
    // Files a batch holds at most: a long burst still commits as it goes,
    // and the upload queue's volume batch stays small.
    static constexpr size_t kMaxHeldNewFiles = 64;

    Context m_context;
    // Touched on the burst's thread only; the thread is read by any caller
    // (an add from another thread is made at once).
    int m_burstDepth = 0;
    std::atomic<std::thread::id> m_burstThread{};
    std::vector<HeldNewFile> m_heldNewFiles;
    // Set while an echo of the engine's own save is handled.
    bool m_handlingEcho = false;
    // Changes that came while the roots manager held root updates back, in
    // arrival order, and the objects they name; on the fs thread only.
    struct HeldDsChange {
        std::unique_ptr<OvDatastoreObject> object;
        bool removed = false;
        bool echo = false;
    };
    std::vector<HeldDsChange> m_heldDsChanges;
    std::multiset<OvString> m_heldDsIds;
    // Set while applyOthersDeparture applies another object's change: two
    // objects that swapped names must not chase each other.
    bool m_applyingDeparture = false;
};
