// Moving entries to the user's trash, where the desktop's file manager shows
// them and can put them back. An entry on the home file system goes to the
// home trash, $XDG_DATA_HOME/Trash ($HOME/.local/share/Trash when the
// variable is unset or not absolute); an entry on another file system goes to
// that file system's own trash below its mount point $topdir: $topdir/.Trash/
// <uid> when $topdir/.Trash is a real folder (not a link) with the sticky bit,
// else $topdir/.Trash-<uid> (mode 0700). Either is made when missing.
//
// The entry is only ever renamed, never copied or deleted, so nothing is lost
// when the move fails. Its description, info/<name>.trashinfo, is written
// first and exclusively (that claims the name), then the entry is renamed to
// files/<name>; a name already taken gets a counter before its extension.
// When the rename fails the description goes again. Any thread; paths UTF-8.
#pragma once

#include <string>

#include "OvPlatformFile.h"

namespace ovplatform {

// Where a trashed entry went.
struct TrashedEntry {
    std::string trashDir;   // the trash folder (holding files/ and info/)
    std::string filesPath;  // the entry's new path, trashDir + "/files/" + name
    std::string infoPath;   // its description, trashDir + "/info/" + name + ".trashinfo"
};

// Moves the file, folder or link at path (a link itself, never its target)
// to the trash of its file system. False with the last error set: the entry
// is then where it was and no description is left. where, when given, is
// filled on success.
bool moveToTrash(const std::string& path, TrashedEntry* where = nullptr);
// The same, adding the one change a watcher of path's folder sees: the
// entry's removal.
bool moveToTrash(const std::string& path, DeclaredChanges& declared, TrashedEntry* where = nullptr);
// The same for an entry that stands in for another name of its folder (the
// old content of a file, set aside under a temporary name while the new
// content took the file's place): it goes to the trash under name, and its
// description gives the path it had under that name, so that restoring it
// brings back the file the user knew. name is a single path component.
bool moveToTrashAs(const std::string& path, const std::string& name, TrashedEntry* where = nullptr);

// The home trash folder as the variables give it now (it may not exist yet).
std::string homeTrashDir();
// The trash folder of the file system mounted at topdir by the rules above,
// made (with its files/ and info/) when missing. False with the last error
// set when neither form can be had.
bool topdirTrashDir(const std::string& topdir, std::string& trashDir);

// The text of a description: "[Trash Info]", Path= pathText percent-encoded
// (every byte but letters, digits and "-_.~/"), DeletionDate= the local time
// as YYYY-MM-DDThh:mm:ss. pathText is absolute for the home trash and
// relative to $topdir for a file system's own trash.
std::string trashInfoText(const std::string& pathText, long long unixSeconds);

} // namespace ovplatform
