// Text functions on local file paths in their system form, where both "\" and
// "/" separate components: parent and name, extension, joining, relations
// between two paths, and the extended-length form that long paths need
// before they reach the file system calls.
#pragma once

#include "OvString.h"

// Text before the last "/" or "\"; false and empty when there is none or it
// is the last character.
bool getParentPath(const OvString& path, OvString& out);
// Text after the last "/" or "\"; the whole path when there is none.
void getFileName(const OvString& path, OvString& out);
// The file name's text from its last ".", dot included; false and empty when
// the name has no dot.
bool getFileExtension(const OvString& path, OvString& out);
// directory + "\" + name; the "\" only when the directory is non-empty, does
// not already end in one and the name is non-empty.
void joinPath(const OvString& directory, const OvString& name, OvString& out);
// The same with another separator (local paths on this system use '/').
void joinPath(const OvString& directory, const OvString& name, OvString& out, wchar_t separator);
// path below base without the separator between them; empty when nothing
// remains. The caller ensures that path begins with base.
void getRelativePath(const OvString& base, const OvString& path, OvString& out);

// True when path begins with prefix and the match ends at a component
// boundary: the lengths are equal, path continues with separator, or prefix
// is empty or ends with separator.
bool isPathPrefix(const OvString& path, const OvString& prefix, wchar_t separator, bool caseSensitive);

enum OvPathRelation {
    kPathsEqual = 0,
    kSecondBelowFirst = 1,
    kFirstBelowSecond = 2,
    kPathsUnrelated = 3,
};
// How two "\"-separated paths relate, ignoring case (an OvPathRelation).
int getPathRelation(const OvString& first, const OvString& second);
// The same for paths whose components separator divides.
int getPathRelation(const OvString& first, const OvString& second, wchar_t separator);

// True when neither path has a separator, or both have one past the first
// character and the texts before their last separators are equal.
bool haveSameParent(const OvString& a, const OvString& b);
// A bare drive such as "C:".
bool isDriveOnly(const OvString& path);

// The text to hand to the file system calls. A path longer than 247
// characters gets the extended-length prefix "\\?\" (once) and "\" for every
// "/"; a bare drive gets "\" appended; any other path is returned as it is.
// A converted text lives in scratch, so the result is valid while both path
// and scratch are.
const OvString& toLongPath(const OvString& path, OvString& scratch);
// The same conversion in place.
void convertToLongPath(OvString& path);
