// Moves what the engine removes from a sync folder to the user's trash
// instead of deleting it, so that the user can restore it. Logs on
// "fs.recycler"; stateless, called on the engine's thread.
#pragma once

#include "OvPlatformFile.h"
#include "OvString.h"

class OvLogger;

class OvFsRecycler {
public:
    // Moves the file or folder at path to the trash of its file system;
    // with cleanup its parent folder is removed afterwards (a failure there
    // is logged and changes nothing). False, after a log line, when the
    // entry could not be moved: it is then where it was.
    static bool moveToRecycleBin(const OvString& path, bool cleanup);
    // The same, adding the change the watcher will see for it (the entry's
    // delete; the parent's removal is not declared).
    static bool moveToRecycleBin(const OvString& path, bool cleanup, ovplatform::DeclaredChanges& declared);

    // Moves the entry at path, a temporary that holds the old content of the
    // file name in the same folder, to the trash as that file: under name,
    // described by the file's path. False, after a log line, when it could
    // not be moved.
    static bool moveToRecycleBinAs(const OvString& path, const OvString& name);

private:
    static bool recycle(const OvString& path, bool cleanup, ovplatform::DeclaredChanges* declared);

    static OvLogger* s_plog;
};
