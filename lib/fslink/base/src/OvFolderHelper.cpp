/*
 * Decides which names may be synced, repairs names that can be mended, and creates the file group
 * for a path. checkExcluded classifies the last component of a path, and repairFilename runs a
 * candidate name through the steps its flags select, ending with that same check. Names are
 * compared in upper case, through the one folding function that also builds the table of excluded
 * names. createFileGroup inspects the path for its media type and leaves the choice of group to
 * the registered makers.
 */
#include "OvFolderHelper.h"

#include <unordered_set>

#include "OvFileGroup.h"
#include "OvFileGroupMaker.h"
#include "OvFileNameHandler.h"
#include "OvPath.h"
#include "OvPlatformFile.h"

namespace {

// Longest full path, parent and name, that every computer of the account
// can store.
constexpr size_t kFolderHelperMaxPath = 250;

OvString folderHelperUpper(OvString text)
{
    OvFileNameHandler::toUpperCase(text);
    return text;
}

// Read-only after its first use, so any thread may ask.
const std::unordered_set<OvString>& excludedNameSet()
{
    static const std::unordered_set<OvString> names = [] {
        std::unordered_set<OvString> folded;
        // Folded on insertion because checkExcluded looks up the folded name; an entry stored as
        // spelled here would not be found.
        for (const wchar_t* name : {L"desktop.ini", L"Thumbs.db", L"ehThumbs.db", L"ehthumbs_vista.db",
                                    L"pagefile.sys", L".DS_Store"})
            folded.insert(folderHelperUpper(name));
        return folded;
    }();
    return names;
}

bool isReservedDeviceName(const OvString& base)
{
    const OvString upper = folderHelperUpper(base);
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"}) {
        if (upper == device)
            return true;
    }
    // COM1 to COM9 and LPT1 to LPT9 are reserved; "COM0" fails the digit test and "COM10" the
    // length test.
    if (upper.size() == 4 && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0))
        return upper[3] >= L'1' && upper[3] <= L'9';
    return false;
}

bool isLineBreakOrTab(wchar_t c)
{
    return c == L'\n' || c == L'\t' || c == L'\r';
}

// A character no name may hold: separators, wildcards, and what the file
// systems of other computers reserve.
bool isInvalidNameChar(wchar_t c)
{
    return OvString(L"/\\?*:|\"<>").find(c) != OvString::npos || isLineBreakOrTab(c);
}

// Cuts at the last dot only: "a.tar.gz" gives "a.tar", and ".profile" gives an empty base.
OvString folderHelperBaseOf(const OvString& name)
{
    const size_t dot = name.rfind(L'.');
    return dot == OvString::npos ? name : name.substr(0, dot);
}

} // namespace

int OvFolderHelper::checkExcluded(const OvString& path)
{
    const size_t slash = path.rfind(L'/');
    const OvString name = slash == OvString::npos ? path : path.substr(slash + 1);
    // A path that ends in '/' has an empty last component and is invalid, not merely excluded.
    if (name.empty() || name.find(L'\\') != OvString::npos)
        return kInvalidName;
    const OvString upper = folderHelperUpper(name);
    // Five characters mean at least one before the extension: "a.lnk" is excluded by its
    // extension, a file named just ".lnk" is not.
    if (upper.size() >= 5) {
        const OvString extension = upper.substr(upper.size() - 4);
        if (extension == L".PST" || extension == L".LNK")
            return kExcludedExtension;
    }
    if (excludedNameSet().count(upper))
        return kExcludedName;
    // Content the engine is still writing: only the rename that lands it
    // under its own name may reach the sync.
    if (name[0] == L'.' && ovplatform::isTemporaryName(ovToOsString(name)))
        return kExcludedName;
    return kNotExcluded;
}

// The flags choose the steps, and status collects the bit of each step that changed or refused the
// name. An empty result means the name was refused; a non-empty one with a non-zero status was
// repaired. Empty input reports kTrimWhitespace even when that flag is not set.
OvString OvFolderHelper::repairFilename(const OvString& input, const OvString& parentPath, int flags, int& status)
{
    status = 0;
    if (input.empty()) {
        status = kTrimWhitespace;
        return OvString();
    }
    OvString name = input;
    if (flags & kTrimWhitespace) {
        const size_t first = name.find_first_not_of(L" \n\t\r");
        // Dots are stripped at the end only, so ".profile" keeps its first one. For " report. "
        // first is 1 and last is 6, which leaves "report"; a name of dots alone has no last and is
        // refused.
        const size_t last = name.find_last_not_of(L" .\n\t\r");
        if (first == OvString::npos || last == OvString::npos || last < first) {
            status |= kTrimWhitespace;
            return OvString();
        }
        if (first != 0 || last + 1 != name.size()) {
            name = name.substr(first, last + 1 - first);
            status |= kTrimWhitespace;
        }
        // Must come before the invalid character test, which refuses tabs and line breaks: with
        // both flags "a<tab>b" becomes "a b" and passes.
        for (wchar_t& c : name) {
            if (isLineBreakOrTab(c)) {
                c = L' ';
                status |= kTrimWhitespace;
            }
        }
    }
    if (flags & kRejectInvalidChars) {
        for (wchar_t c : name) {
            if (isInvalidNameChar(c)) {
                status |= kRejectInvalidChars;
                return OvString();
            }
        }
    }
    const size_t dot = name.rfind(L'.');
    const OvString extension = dot == OvString::npos ? OvString() : name.substr(dot);
    OvString base = folderHelperBaseOf(name);
    if (flags & kLimitPathLength) {
        if (parentPath.size() >= kFolderHelperMaxPath) {
            status |= kLimitPathLength;
            return OvString();
        }
        const size_t room = kFolderHelperMaxPath - parentPath.size();
        if (name.size() > room) {
            // The cut keeps the extension where it fits: with room for 10, "abcdefghij.txt"
            // becomes "abcdef.txt". An extension that would fill the room by itself is cut with
            // the rest.
            if (extension.size() < room)
                name = name.substr(0, room - extension.size()) + extension;
            else
                name.resize(room);
            status |= kLimitPathLength;
            // The cut can produce a reserved name, so the base is taken again before the device
            // test: with room for 7, "contract.txt" becomes "con.txt" and is refused when
            // kRejectDeviceNames is set.
            base = folderHelperBaseOf(name);
        }
    }
    if ((flags & kRejectDeviceNames) && isReservedDeviceName(base)) {
        status |= kRejectDeviceNames;
        return OvString();
    }
    if (flags & (kClassifyExcludedNames | kClassifyExcludedExtensions)) {
        const int excluded = checkExcluded(name);
        if (excluded == kExcludedName) {
            status |= kClassifyExcludedNames;
            name.clear();
        } else if (excluded == kExcludedExtension) {
            status |= kClassifyExcludedExtensions;
            name.clear();
        }
    }
    return name;
}

// Spaced out as text to show. Keep it in step with isInvalidNameChar, which also refuses tabs and
// line breaks.
OvString OvFolderHelper::getInvalidFileNameChars()
{
    return L"/ \\ ? * : | \" < >";
}

std::unique_ptr<OvFileGroup> OvFolderHelper::createFileGroup(const OvPath& path) const
{
    return ovMakeFileGroup(m_inspector.inspect(path));
}
