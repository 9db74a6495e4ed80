/*
 * Turns names from the server into names the disk can hold, and decides whether a local path may
 * be touched by an operation that has to stay below a root folder. Names are handled as UTF-16
 * units, so the surrogate helpers at the top serve both the cleaning and the measuring of names.
 * The path check works on the text first and asks the disk last, and it reports through its return
 * value: an empty string accepts the target, anything else is the reason for refusal. No state is
 * kept between calls.
 */
#include "OvFsLocalTarget.h"

#include <cstddef>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "OvFsCommonFile.h"
#include "OvPlatformFile.h"

namespace {

// What one path component may hold in bytes, and a whole path; longer ones
// the file system refuses, so they are refused before any disk call.
constexpr size_t kLocalTargetNameMax = OvFsLocalTarget::kNameMaxBytes;
constexpr size_t kLocalTargetPathMax = 4095;

bool localTargetHighSurrogate(wchar_t c)
{
    // Only the low 16 bits count, so the test gives the same answer whether wchar_t is 16 or 32
    // bits wide, signed or not.
    const unsigned long u = static_cast<unsigned long>(c) & 0xFFFF;
    return u >= 0xD800 && u <= 0xDBFF;
}

bool localTargetLowSurrogate(wchar_t c)
{
    const unsigned long u = static_cast<unsigned long>(c) & 0xFFFF;
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The bytes of the unit in UTF-8; a surrogate pair takes four, two for each
// of its units.
size_t localTargetUnitBytes(wchar_t c)
{
    const unsigned long u = static_cast<unsigned long>(c) & 0xFFFF;
    if (u < 0x80)
        return 1;
    if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF))
        return 2;
    return 3;
}

// Index of the first surrogate without its partner, or npos.
size_t localTargetLoneSurrogate(const OvString& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (localTargetHighSurrogate(text[i])) {
            if (i + 1 < text.size() && localTargetLowSurrogate(text[i + 1])) {
                ++i;
                continue;
            }
            return i;
        }
        if (localTargetLowSurrogate(text[i]))
            return i;
    }
    return OvString::npos;
}

// Keeps empty parts, so "a//b" gives "a", "" and "b", and a trailing slash gives a last empty
// part; check relies on this to refuse both.
std::vector<std::string> localTargetSplit(const std::string& native)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = native.find('/', start);
        parts.push_back(native.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

OvString localTargetRefusal(const OvString& target, const char* why)
{
    return L"refused target \"" + target + L"\": " + ovFromOsString(why);
}

} // namespace

// Different server names can end up the same here: an empty name and "." both become "_". The
// length is left alone; cutName deals with that.
OvString OvFsLocalTarget::localName(const OvString& serverName)
{
    if (serverName.empty() || serverName == L".")
        return L"_";
    if (serverName == L"..")
        return L"__";
    OvString name = serverName;
    const OvString invalid = OvFsCommonFile::kInvalidNameChars;
    for (size_t i = 0; i < name.size(); ++i) {
        // A complete pair is one valid character and is stepped over whole; only a half without
        // its partner is replaced below.
        if (localTargetHighSurrogate(name[i]) && i + 1 < name.size() && localTargetLowSurrogate(name[i + 1])) {
            ++i;
            continue;
        }
        if (name[i] == L'\0' || invalid.find(name[i]) != OvString::npos || localTargetHighSurrogate(name[i])
            || localTargetLowSurrogate(name[i]))
            name[i] = OvFsCommonFile::kNameReplacement;
    }
    return name;
}

OvString OvFsLocalTarget::check(const OvString& root, const OvString& target)
{
    if (localTargetLoneSurrogate(target) != OvString::npos)
        return localTargetRefusal(target, "a name holds a character without a form on disk");
    if (target.find(L'\0') != OvString::npos)
        return localTargetRefusal(target, "a name holds NUL");
    std::string base = ovplatform::toNativePath(ovToOsString(root));
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string path = ovplatform::toNativePath(ovToOsString(target));
    if (base.empty() || base[0] != '/')
        return localTargetRefusal(target, "the root is not a full path");
    // The closing slash keeps siblings out: with root "/data/a", the path "/data/ab/x" does not
    // start with "/data/a/".
    const std::string prefix = base == "/" ? base : base + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return localTargetRefusal(target, "not inside its root");
    if (path.size() > kLocalTargetPathMax)
        return localTargetRefusal(target, "the path is longer than the file system takes");
    const std::vector<std::string> parts = localTargetSplit(path.substr(prefix.size()));
    for (const std::string& part : parts) {
        if (part.empty() || part == "." || part == "..")
            return localTargetRefusal(target, "an empty, \".\" or \"..\" name below the root");
        if (part.size() > kLocalTargetNameMax)
            return localTargetRefusal(target, "a name is longer than the file system takes");
    }
    // Below the root nothing may lead elsewhere: a link in place of a folder
    // would carry the operation out of the root, and one at the target would
    // be written through.
    std::string walked = base;
    // The walk starts below the root, so the root itself may be a link.
    for (size_t i = 0; i < parts.size(); ++i) {
        walked += (walked == "/" ? "" : "/") + parts[i];
        struct stat st;
        // lstat looks at a link itself where stat would follow it. Below a name that does not
        // exist yet there is nothing to inspect, so the walk ends there.
        if (::lstat(walked.c_str(), &st) != 0)
            return OvString();
        if (S_ISLNK(st.st_mode))
            return localTargetRefusal(target, "a link stands on the way");
        if (i + 1 < parts.size() && !S_ISDIR(st.st_mode))
            return localTargetRefusal(target, "a file stands where a folder is on the way");
    }
    return OvString();
}

size_t OvFsLocalTarget::nameBytes(const OvString& name)
{
    size_t bytes = 0;
    for (wchar_t c : name)
        bytes += localTargetUnitBytes(c);
    return bytes;
}

OvString OvFsLocalTarget::cutName(const OvString& name, size_t maxBytes)
{
    size_t bytes = 0;
    size_t end = 0;
    while (end < name.size() && bytes + localTargetUnitBytes(name[end]) <= maxBytes)
        bytes += localTargetUnitBytes(name[end++]);
    // The limit can fall inside a pair: "ab" plus a pair with maxBytes 5 stops after the high half
    // at 4 bytes, and dropping that half leaves "ab".
    if (end > 0 && end < name.size() && localTargetHighSurrogate(name[end - 1]))
        --end;
    return name.substr(0, end);
}
