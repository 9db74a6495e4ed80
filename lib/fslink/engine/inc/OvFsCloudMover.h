// Takes a folder out of a sync folder while keeping its files' content on
// this computer: the folder is moved into a private work area, every file
// below it goes into the file cache, the folder's records leave the local
// file database, and whatever is left in the work area goes to the Trash.
//
// The work area lies on the folder's own file system, so the first move is a
// rename: "tmp_cloud_area" of the data directory when that shares the
// folder's file system, else an engine temporary folder at the top of the
// folder's sync root (the watcher never reports engine temporaries). The
// folder's record carries the moving-to-cache flag from the first step to
// the last, so a move cut short (the program ended) resumes from the work
// area on the next run. A file the cache refuses is recycled from the work
// area, never from the folder's former path, where the user may have made a
// new file since.
//
// A short-lived object on the caller's stack, used on the engine's "fs"
// thread; it holds no lock. Logs on "fs.sync.cloud".
#pragma once

#include <cstdint>

#include "OvString.h"

class OvDatastoreSession;
class OvFileGroup;
class OvFsDb;
class OvFsDownloadHandler;
class OvFsEventDispatcher;
class OvFsEventFilterLocator;
class OvFsInfo;
class OvFsRootFolderMap;
class OvFsSyncDsUtil;
class OvFsWatcherListener;
class OvLogger;

class OvFsCloudMover {
public:
    enum Status : int32_t {
        kOk = 0,
        kErrorRecoFlag = 1,
        kErrorMkdirErr = 2,
        kErrorMkdirMax = 3,
        kSrcMissing = 4,
        kSrcLocked = 5,
        kStatFailed = 6,
        kStatUnexpected = 7,
        kTmpCloudMissing = 8,
        kTmpCloudEmpty = 9,
        kTmpCloudLocked = 10,
        kFsdbEnumError = 11,
        kFsdbRemoveError = 12,
        kCleanupError = 13,
        kGetObjectError = 14,
        kScheduledRetry = 15,
        kCacheError = 16,
        kCacheUnexpected = 17,
    };

    // The reconcile flag a folder's record carries while it moves.
    static constexpr uint32_t kMovingToCacheFlag = 0x8;
    // How many time-stamp directory names one move tries.
    static constexpr int32_t kMaxWorkDirTries = 10;
    // The data directory's work area folder name.
    static const wchar_t* const kWorkAreaName;
    // The folder an engine temporary work area takes at the top of a root.
    static const wchar_t* const kRootWorkAreaName;

    // The parts the mover works through; none owned, all outliving it.
    struct Context {
        OvDatastoreSession* session = nullptr;
        OvFsDb* db = nullptr;
        // The watcher's event filters (expected events).
        OvFsEventFilterLocator* volumes = nullptr;
        // The sync roots: the folder's root, and every target's check.
        OvFsRootFolderMap* roots = nullptr;
        // Group saves (versions set as not local).
        OvFsSyncDsUtil* util = nullptr;
        // A file whose content is gone has its pending download cancelled;
        // may be null.
        OvFsDownloadHandler* downloads = nullptr;
        // Where a new folder found at the old path is dispatched as an add,
        // and to whom; either may be null (nothing is dispatched).
        OvFsEventDispatcher* dispatcher = nullptr;
        OvFsWatcherListener* engine = nullptr;
    };

    // The data directory whose "tmp_cloud_area" is the shared work area;
    // process-wide, set once by the manager.
    static void setWorkArea(const OvString& dataDirectory);
    static const OvString& getWorkArea();

    // folder: the record of the folder to move, not owned; it gains the
    // moving-to-cache flag (and is saved so) at the first step.
    OvFsCloudMover(const Context& context, OvFsInfo& folder);
    // Dispatches the add of a new folder found at the old path.
    ~OvFsCloudMover();
    OvFsCloudMover(const OvFsCloudMover&) = delete;
    OvFsCloudMover& operator=(const OvFsCloudMover&) = delete;

    // Runs (or resumes) the move; a Status.
    int32_t moveToCache();

    // Version key of group at path into the cache: 0, 2 when the group has
    // no such version, else the cache's error code. expectDelete announces
    // the file's disappearance to the watcher first.
    static int32_t moveVersionToCache(const Context& context, OvFileGroup& group, const OvString& key,
                                      const OvString& path, bool expectDelete);

    // The folder's place in the work area once known.
    const OvString& getWorkPath() const { return m_workPath; }
    bool foundNewFolder() const { return m_newFolder; }

    static const wchar_t* statusName(int32_t status);

    static OvLogger* s_plog;

private:
    class CleanupScanner;

    int32_t markMoving();
    int32_t moveFolderToWorkArea();
    int32_t makeWorkDirectory();
    int32_t resume();
    int32_t moveDescendants();
    void moveDescendant(const OvFsInfo& record);
    int32_t moveFileToCache(const OvFsInfo& record);
    int32_t cleanUp();
    // The work area for this folder (its DsId's unique part below it).
    OvString folderWorkArea() const;

    Context m_context;
    OvFsInfo& m_folder;
    OvString m_workPath;
    bool m_newFolder = false;
};
