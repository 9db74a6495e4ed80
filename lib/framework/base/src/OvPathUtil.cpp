/*
 * Splits, joins and compares path strings without touching the file system, and converts long ones
 * to the form Windows needs. Splitting accepts both kinds of slash, while joining and prefix tests
 * use a single separator, a backslash unless the caller names another. joinPath and the long-form
 * helpers build their result apart before storing it, so input and output may be the same string.
 */
#include "OvPathUtil.h"

#include "OvTextUtil.h"

namespace {

// Longest path the ordinary file calls accept; a directory path must leave
// room for an 8.3 file name below it.
const size_t kMaxShortPathLength = 247;
const wchar_t kLongPathPrefix[] = L"\\\\?\\";

size_t lastSeparator(const OvString& path)
{
    return path.find_last_of(L"/\\");
}

bool needsLongForm(const OvString& path)
{
    return path.size() > kMaxShortPathLength || isDriveOnly(path);
}

// Built apart from the input so that a caller may pass the same string as
// path and scratch.
OvString makeLongForm(const OvString& path)
{
    // On Windows a bare "C:" means the current directory of that drive; the added backslash makes
    // it the drive's root.
    if (isDriveOnly(path))
        return path + L'\\';
    OvString out;
    if (path.compare(0, 4, kLongPathPrefix) != 0)
        out = kLongPathPrefix;
    out += path;
    // Windows does not translate forward slashes in a path with the long prefix, so it has to
    // happen here.
    replaceChar(out, L'/', L'\\');
    return out;
}

} // namespace

bool getParentPath(const OvString& path, OvString& out)
{
    out.clear();
    const size_t sep = lastSeparator(path);
    // A path without a separator, or ending in one, yields no parent: "a\b" gives "a", while "a\"
    // returns false with out empty.
    if (sep == OvString::npos || sep + 1 == path.size())
        return false;
    out.assign(path, 0, sep);
    return true;
}

void getFileName(const OvString& path, OvString& out)
{
    const size_t sep = lastSeparator(path);
    if (sep == OvString::npos)
        out = path;
    else
        out.assign(path, sep + 1, OvString::npos);
}

bool getFileExtension(const OvString& path, OvString& out)
{
    OvString name;
    getFileName(path, name);
    const size_t dot = name.rfind(L'.');
    if (dot == OvString::npos) {
        out.clear();
        return false;
    }
    out.assign(name, dot, OvString::npos);
    return true;
}

void joinPath(const OvString& directory, const OvString& name, OvString& out)
{
    joinPath(directory, name, out, L'\\');
}

void joinPath(const OvString& directory, const OvString& name, OvString& out, wchar_t separator)
{
    OvString joined = directory;
    if (!directory.empty() && directory.back() != separator && !name.empty())
        joined += separator;
    joined += name;
    out.swap(joined);
}

// Only the length of base is used, so the caller must know that path lies below it. Base "C:\a"
// with "C:\a\b" skips 4 + 1 characters and gives "b".
void getRelativePath(const OvString& base, const OvString& path, OvString& out)
{
    size_t skip = base.size();
    // The separator behind the base goes too, unless the base ends in one.
    if (!base.empty() && (skip - 1 >= path.size() || path[skip - 1] != L'\\'))
        ++skip;
    if (skip >= path.size())
        out.clear();
    else
        out.assign(path, skip, OvString::npos);
}

bool isPathPrefix(const OvString& path, const OvString& prefix, wchar_t separator, bool caseSensitive)
{
    const size_t n = prefix.size();
    if (path.size() < n)
        return false;
    const bool begins = caseSensitive ? path.compare(0, n, prefix) == 0 : compareNoCase(path, 0, n, prefix) == 0;
    if (!begins)
        return false;
    // The match must end at a component boundary: "\a" is a prefix of "\a\b" but not of "\ab".
    return path.size() == n || path[n] == separator || n == 0 || prefix[n - 1] == separator;
}

int getPathRelation(const OvString& first, const OvString& second)
{
    return getPathRelation(first, second, L'\\');
}

int getPathRelation(const OvString& first, const OvString& second, wchar_t separator)
{
    // Equal paths would also pass the prefix tests below, so this test has to come first.
    if (first.size() == second.size() && compareNoCase(first, 0, first.size(), second) == 0)
        return kPathsEqual;
    if (isPathPrefix(second, first, separator, false))
        return kSecondBelowFirst;
    if (isPathPrefix(first, second, separator, false))
        return kFirstBelowSecond;
    return kPathsUnrelated;
}

bool haveSameParent(const OvString& a, const OvString& b)
{
    const size_t sepA = lastSeparator(a);
    const size_t sepB = lastSeparator(b);
    if (sepA == OvString::npos && sepB == OvString::npos)
        return true;
    if (sepA == OvString::npos || sepB == OvString::npos || sepA == 0 || sepB == 0)
        return false;
    return sepA == sepB && a.compare(0, sepA, b, 0, sepB) == 0;
}

bool isDriveOnly(const OvString& path)
{
    return path.size() == 2 && path[1] == L':';
}

// The result refers to either path or scratch, so both must outlive it; scratch is written only
// when a conversion is needed.
const OvString& toLongPath(const OvString& path, OvString& scratch)
{
    if (!needsLongForm(path))
        return path;
    scratch = makeLongForm(path);
    return scratch;
}

void convertToLongPath(OvString& path)
{
    if (!needsLongForm(path))
        return;
    path = makeLongForm(path);
}
