// The datastore operations the sync engine and its neighbours share: rename
// an object, move it to another folder or into the recycle bin, create the
// file group of a new local file, detach a group's versions from this
// computer, find a child by name, and pick a conflict name free both on disk
// and in the datastore folder. Reads go through the engine session, saves
// through the query manager, so the engine's own changes are recognised when
// they come back. Every failure is logged and reported by the result; none
// throws. Called on the engine's "fs" thread; findChildByName waits for a
// query that runs on the secondary session's threads.
#pragma once

#include <cstdint>
#include <memory>

#include "OvFolderHelper.h"
#include "OvString.h"

class OvDatastoreObject;
class OvDatastoreSession;
class OvDsId;
class OvFileGroup;
class OvFsDsSaveHandler;
class OvLogger;
class OvPath;

class OvFsSyncDsUtil {
public:
    // Both not owned; they outlive the helpers.
    OvFsSyncDsUtil(OvDatastoreSession& session, OvFsDsSaveHandler& saver);
    OvFsSyncDsUtil(const OvFsSyncDsUtil&) = delete;
    OvFsSyncDsUtil& operator=(const OvFsSyncDsUtil&) = delete;

    OvDatastoreSession& getSession() const { return m_session; }
    OvFsDsSaveHandler& getSaver() const { return m_saver; }

    // True when the object was found and renamed (or had the name already).
    bool renameObject(const OvDsId& id, const OvString& name);
    // True unless the save failed.
    bool renameDsObject(OvDatastoreObject& object, const OvString& name);
    // Moves child from its folder to newParent, renaming it when name is not
    // empty; false when the child or its folder is missing or the save fails.
    bool reparentObject(const OvDsId& child, const OvDsId& newParent, const OvString& name);
    // A new file group for the local file name under parent, of the class
    // its media type asks for, not saved; with an empty id a new DsId of the
    // user's bucket is reserved. Null when that fails.
    std::unique_ptr<OvFileGroup> createFileObject(const OvString& name, const OvDsId& parent, const OvDsId& id);
    // Detaches the group's versions from this computer (clearLocalCopies)
    // and saves it when that changed it; false when it is missing, not a
    // group, or the save fails.
    bool markFileObjectAsNotLocal(const OvDsId& id, const OvString& skipKey);
    // The synced versions not held by the file cache (but skipKey's, when
    // not empty) no longer have a local copy or storage key here. The
    // versions known only here are left alone. The caller saves; true when
    // a version changed.
    static bool clearLocalCopies(const OvString& skipKey, OvFileGroup& group);
    // The last of the children of parent named name into out (what out held
    // is deleted); false when there is none.
    bool findChildByName(const OvDsId& parent, const OvString& name, std::unique_ptr<OvDatastoreObject>& out);
    // Moves a folder or file group into the user's recycle-bin folder and
    // stamps its deletion time (seconds); false for other objects, one
    // without a folder, or a failed save.
    bool reparentToRecycleBin(OvDatastoreObject& object);

    // A name for a conflict copy of name in directory (and, when parent is
    // not empty, in that datastore folder) that neither holds, in any case
    // of its letters: the local keys fold case, so a name differing only in
    // case would meet the other entry's record. origin, when not empty, is
    // the workspace the other version came from; its display name goes into
    // the name as its local name (see OvFsConflictNameGenerator): out is
    // one plain local name, never a path. path, when given, gets directory
    // and out joined with '/', the target to check inside its root before
    // the move. False when no candidate was free, or name is empty.
    bool makeConflictName(const OvDsId& parent, const OvDsId& origin, const OvString& directory,
                          const OvString& name, OvString& out, OvString* path = nullptr);

    // Sets the display name unless the object is a local file or folder
    // entry that already carries name (its local name, else its display
    // name); true when it was set.
    static bool setDisplayNameIfChanged(const OvString& name, OvDatastoreObject& object);
    // The folder whose "filefolder" vector holds the object; false when none.
    static bool getFolderMembershipPath(const OvDatastoreObject& object, OvPath& out);

    static OvLogger* s_plog;
    static OvLogger* s_pnamegenLog;

private:
    OvDatastoreSession& m_session;
    OvFsDsSaveHandler& m_saver;
    OvFolderHelper m_folderHelper;
};
