// The portable special-folder keys ("$Documents$", "$Pictures$", "$UserHome$"
// and their siblings) through which a root folder's local path travels from
// one computer to another: a path inside one of the user's standard folders
// is stored as the key and the rest of the path, and each computer puts its
// own location of that folder back in place of the key. The table is fixed
// while the library loads; locations are asked of the system on every call,
// so a folder the user moved is seen at its new place. Any thread.
#pragma once

#include "OvString.h"

// Where the key's folder is on this computer; empty for a key not in the
// table, or whose folder this computer does not have.
OvString getSpecialFolderPath(const OvString& key);

// One line per special folder that holds the local path (the path itself
// counts): the key, then the rest of the path ("$Documents$/a/b", or the bare
// key for the folder itself); the line with the shortest rest comes first,
// ties in key order. False, out untouched, when no folder holds the path.
// The comparison is exact: another letter case is another folder.
bool encodePortablePath(const OvString& localPath, OvString& out);

// The first line of the text whose key has a location here, with the key
// replaced by it. False when no line resolves (out then holds the last line
// looked at).
bool resolvePortablePath(const OvString& text, OvString& localPath);
