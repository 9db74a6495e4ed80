// The program's handle on the local folder sync engine: stops syncing a
// root folder and follows its progress, excludes sub-folders, finds the
// local copies of records, reprioritises downloads, and carries the
// program's migration-progress listener and message-box publisher to the
// engine. Made by the factory; works once added to the client, which starts
// it with the session. Called on the program's thread unless said otherwise.
//
// Strings: a returned "wchar_t*" is new and the program frees it with
// delete[]; strings passed in are copied.
#pragma once

#include "OvModule.h"

namespace OV {

class OvFolder;
class OvFsSyncMigrationProgressListener;
class OvFsSyncStatusListener;
class OvFsUiMessagePublisher;

class OvFsSyncModule : public OvModule {
public:
    // Kept; no operation of the module reads them.
    virtual void setDataDirPath(const wchar_t* path) = 0;
    virtual void setBinPath(const wchar_t* path) = 0;

    // The one listener told of the local file database's migration during
    // the client's start (not owned; it must outlive the module or be
    // unregistered). Register it before connecting: the migration runs
    // before any module starts. Called on the thread that migrates, not
    // through the policy; it must not block for long.
    virtual void registerMigrationProgressListener(OvFsSyncMigrationProgressListener* listener) = 0;
    virtual void unregisterMigrationProgressListener() = 0;
    // The publisher of the engine's message boxes (not owned; it must
    // outlive the module). The engine takes the one registered when it
    // starts.
    virtual void registerUiMessagePublisher(OvFsUiMessagePublisher* publisher) = 0;

    // The local path of the record at the datastore path when a sync folder
    // of this computer holds it; null otherwise, for a null path and while
    // the module is not ready.
    virtual wchar_t* getMappedFsPath(const wchar_t* recordPath) = 0;
    // The local path of the file's monitored temporary copy: where its
    // download lands, the record's name as a local name, checked inside the
    // temporary area. Null when the record is not a file, when its name
    // gives no path there (too long for the disk), and while the module is
    // not ready.
    virtual wchar_t* deriveTempMonitoredPath(const wchar_t* recordPath) = 0;
    // The folder every monitored temporary copy lies below, the root a
    // program checks such a path against before it touches the file; null
    // while the module is not ready.
    virtual wchar_t* getTempMonitoredArea() = 0;
    // True when the local file exists. Any thread, ready or not.
    virtual bool isFileDownloadComplete(const wchar_t* localPath) = 0;
    // Changes the priority of the queued or active download of that version.
    virtual void reprioritizeDownload(const wchar_t* recordPath, const wchar_t* versionKey, int priority) = 0;
    // The root folder's local path on this computer; null for a folder that
    // is not a root folder, one not synced here, and while not ready.
    virtual wchar_t* getRootFolderLocalPath(OvFolder* folder) const = 0;
    // Begins stopping the sync of the root folder. The listener (not owned;
    // may be null) replaces any earlier one and hears that root's progress
    // through the policy, status 0 meaning done. Nothing while not ready.
    virtual void stopSyncingRoot(const wchar_t* rootPath, const wchar_t* localPath,
                                 OvFsSyncStatusListener* listener) = 0;
    // Leaves the sub-folder of a sync folder out from now on; nothing for a
    // sync folder itself, and while not ready.
    virtual void excludeFolder(const wchar_t* localPath) = 0;
    // True, with a new string naming it, while a root folder's stop is still
    // under way; false (path untouched) otherwise and while not ready.
    virtual bool isAnyRootPendingStopSync(wchar_t*& path) const = 0;
    // Forgets the listener when it is the registered one.
    virtual void unregisterStatusListener(OvFsSyncStatusListener* listener) = 0;
};

} // namespace OV
