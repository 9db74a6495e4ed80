#include "OvFsFileStat.h"

#include <set>

#include <sys/stat.h>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvFileNameHandler.h"
#include "OvFileStat.h"
#include "OvFsAttributes.h"
#include "OvFsInfo.h"
#include "OvFsPathResolver.h"
#include "OvLog.h"
#include "OvPlatformError.h"

OvLogger* OvFsFileStat::s_plog = ovGetLogger(L"fs.stat");

namespace {

// The system text of a platform code without its line end.
OvString fileStatErrorText(uint32_t code)
{
    OvString text = ovplatform::systemMessage(code);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

OvString fileStatTrimmed(const OvString& path)
{
    if (path.size() > 1 && path.back() == L'/')
        return path.substr(0, path.size() - 1);
    return path;
}

std::string fileStatLastName(const OvString& path)
{
    const OvString trimmed = fileStatTrimmed(path);
    const size_t slash = trimmed.find_last_of(L"/\\");
    return ovToOsString(slash == OvString::npos ? trimmed : trimmed.substr(slash + 1));
}

struct FileStatRootRegistry {
    ACE_Thread_Mutex lock;  // a leaf: nothing is called while it is held
    std::set<OvString> roots;
};

FileStatRootRegistry& fileStatRoots()
{
    static FileStatRootRegistry registry;
    return registry;
}

} // namespace

const wchar_t* OvFsFileStat::statusName(int status)
{
    switch (status) {
    case kOk: return L"OK";
    case kNotFound: return L"NOT_FOUND";
    case kExcluded: return L"EXCLUDED";
    case kAccessDenied: return L"ACCESS_DENIED";
    case kError: return L"ERROR";
    default: return L"OTHER";
    }
}

bool OvFsFileStat::isReadable(const OvString& path)
{
    if (ovplatform::isReadable(ovToOsString(path)))
        return true;
    const uint32_t code = ovplatform::getLastError();
    OV_LOG(s_plog, 6, L"excluding \"" << path << L"\": failed access with error " << code << L": "
                                      << fileStatErrorText(code));
    return false;
}

namespace {

int applyAttributesImpl(OvLogger* log, const OvString& path, uint32_t wanted, bool& changed,
                        ovplatform::DeclaredChanges* declared)
{
    changed = false;
    if (wanted == 0)
        return OvFsFileStat::kOk;
    ovplatform::EntryStatus status;
    const uint32_t code = ovplatform::statNoFollow(ovToOsString(path), status);
    if (code != 0) {
        OV_LOG(log, 5, L"stat \"" << path << L"\" failed with " << code << L": " << fileStatErrorText(code));
        return OvFsFileStat::kError;
    }
    uint32_t current = OvFsAttributes::fromStatus(status, fileStatLastName(path));
    const uint32_t target = (current & ~OvFsFileStat::kAppliedMask) | (wanted & OvFsFileStat::kAppliedMask);
    // Only read-only and compression can be set here; a bit that cannot be
    // set must not count as a change, or the caller would wait for a change
    // report that never comes.
    // A folder's read-only bit elsewhere only marks it for the desktop shell;
    // taken as a mode here it would keep the engine from writing into it.
    const bool isFolder = (current & OvFsAttributes::kDirectory) != 0;
    const bool readOnlyDiffers = !isFolder && ((current ^ target) & OvFsAttributes::kReadOnly) != 0;
    const bool compressWanted = (wanted & OvFsAttributes::kCompressed) && !(current & OvFsAttributes::kCompressed);
    const bool encryptWanted = (wanted & OvFsAttributes::kEncrypted) && !(current & OvFsAttributes::kEncrypted);
    if (!readOnlyDiffers && !compressWanted && !encryptWanted)
        return OvFsFileStat::kOk;
    OV_LOG(log, 7, L"setting attrs " << getFileAttributesText(target) << L" to \"" << path << L"\" from "
                                     << getFileAttributesText(current));
    if (encryptWanted)
        changed = OvFsFileStat::encrypt(current, path) || changed;
    else if (compressWanted)
        changed = OvFsFileStat::compress(path, current) || changed;
    if (readOnlyDiffers) {
        const bool writable = !(target & OvFsAttributes::kReadOnly);
        const std::string native = ovToOsString(path);
        const bool ok = declared ? ovplatform::setOwnerWritable(native, writable, *declared)
                                 : ovplatform::setOwnerWritable(native, writable);
        if (!ok) {
            const uint32_t err = ovplatform::getLastError();
            OV_LOG(log, 5, L"setting \"" << path << L"\" to " << getFileAttributesText(target) << L" failed with "
                                         << err << L": " << fileStatErrorText(err));
            return OvFsFileStat::kError;
        }
        changed = true;
    }
    return OvFsFileStat::kOk;
}

bool clearReadOnlyImpl(OvLogger* log, uint32_t& attributes, const OvString& path,
                       ovplatform::DeclaredChanges* declared)
{
    if (!(attributes & OvFsAttributes::kReadOnly))
        return false;
    OV_LOG(log, 7, L"removing read-only flag on \"" << path << L"\" " << getFileAttributesText(attributes));
    const std::string native = ovToOsString(path);
    const bool ok = declared ? ovplatform::setOwnerWritable(native, true, *declared)
                             : ovplatform::setOwnerWritable(native, true);
    if (!ok) {
        const uint32_t err = ovplatform::getLastError();
        OV_LOG(log, 5, L"setting \"" << path << L"\" to " << getFileAttributesText(attributes)
                                     << L" (removing read-only flag) failed with " << err << L": "
                                     << fileStatErrorText(err));
        return false;
    }
    attributes &= ~OvFsAttributes::kReadOnly;
    return true;
}

int setLastWriteTimeImpl(OvLogger* log, const OvString& path, int64_t time, ovplatform::DeclaredChanges* declared)
{
    const std::string native = ovToOsString(path);
    ovplatform::EntryStatus status;
    uint32_t code = ovplatform::statNoFollow(native, status);
    // Only files carry a time the engine sets; a folder, like a missing
    // entry, is not found as a file.
    if (code == 0 && !S_ISREG(static_cast<mode_t>(status.mode)))
        code = ovplatform::kErrAccessDenied;
    if (code != 0) {
        OV_LOG(log, 5, L"failed to open \"" << path << L"\" to set lastmodtime to " << time << L" with error " << code
                                            << L": " << fileStatErrorText(code));
        return OvFsFileStat::kNotFound;
    }
    const bool ok = declared ? ovplatform::setMtime(native, time, 0, *declared) : ovplatform::setMtime(native, time, 0);
    if (!ok) {
        const uint32_t err = ovplatform::getLastError();
        OV_LOG(log, 5, L"failed to set lastmodtime of \"" << path << L"\" to " << time << L" with error " << err
                                                           << L": " << fileStatErrorText(err));
        return OvFsFileStat::kError;
    }
    return OvFsFileStat::kOk;
}

} // namespace

int OvFsFileStat::applyAttributes(const OvString& path, uint32_t wanted, bool& changed)
{
    return applyAttributesImpl(s_plog, path, wanted, changed, nullptr);
}

int OvFsFileStat::applyAttributes(const OvString& path, uint32_t wanted, bool& changed,
                                  ovplatform::DeclaredChanges& declared)
{
    return applyAttributesImpl(s_plog, path, wanted, changed, &declared);
}

bool OvFsFileStat::clearReadOnly(uint32_t& attributes, const OvString& path)
{
    return clearReadOnlyImpl(s_plog, attributes, path, nullptr);
}

bool OvFsFileStat::clearReadOnly(uint32_t& attributes, const OvString& path, ovplatform::DeclaredChanges& declared)
{
    return clearReadOnlyImpl(s_plog, attributes, path, &declared);
}

bool OvFsFileStat::compress(const OvString& path, uint32_t& attributes)
{
    if (attributes & OvFsAttributes::kCompressed)
        return false;
    // The flag needs no write permission, so a read-only file keeps its
    // state; there is no encryption to undo first.
    OV_LOG(s_plog, 7, L"compressing \"" << path << L"\" " << getFileAttributesText(attributes) << L" on the filesystem");
    if (ovplatform::setCompressed(ovToOsString(path), true)) {
        attributes |= OvFsAttributes::kCompressed;
        return true;
    }
    const uint32_t err = ovplatform::getLastError();
    if (err == ovplatform::kErrNotSupported)
        OV_LOG(s_plog, 7, L"no compression on the file system of \"" << path << L"\"");
    else
        OV_LOG(s_plog, 5, L"failed compressing \"" << path << L"\" " << getFileAttributesText(attributes)
                                                   << L" with error " << err << L": " << fileStatErrorText(err));
    return false;
}

bool OvFsFileStat::encrypt(uint32_t& attributes, const OvString& path)
{
    if (attributes & OvFsAttributes::kEncrypted)
        return false;
    // Encryption belongs to the whole folder here (set up outside the
    // engine), never to one file; the read-only state is left as it is.
    OV_LOG(s_plog, 7, L"not encrypting \"" << path << L"\": no per-file encryption on the filesystem");
    return false;
}

bool OvFsFileStat::decrypt(uint32_t& attributes, const OvString& path)
{
    if (!(attributes & OvFsAttributes::kEncrypted))
        return false;
    OV_LOG(s_plog, 7, L"not decrypting \"" << path << L"\": no per-file encryption on the filesystem");
    return false;
}

int OvFsFileStat::setLastWriteTime(const OvString& path, int64_t time)
{
    return setLastWriteTimeImpl(s_plog, path, time, nullptr);
}

int OvFsFileStat::setLastWriteTime(const OvString& path, int64_t time, ovplatform::DeclaredChanges& declared)
{
    return setLastWriteTimeImpl(s_plog, path, time, &declared);
}

int OvFsFileStat::getLongPathName(const OvString& path, OvString& out)
{
    return OvFsPathResolver::instance().resolve(path, out);
}

int OvFsFileStat::statEntry(const OvString& path, OvString& canonical, OvFsInfo& info, int64_t preferredFsId,
                            int64_t preferredBirth)
{
    // The engine's paths are folded: the entry is found by its spelling on
    // disk, which is also the canonical path.
    ovplatform::EntryStatus status;
    uint32_t code = 0;
    const int resolved = OvFsPathResolver::instance().resolveAndStat(path, canonical, status, preferredFsId, preferredBirth);
    if (resolved != kOk) {
        code = ovplatform::statNoFollow(ovToOsString(path), status);
        if (code == 0)
            OV_LOG(s_plog, 5, L"Cannot fetch canonical path for \"" << path << L"\" with status "
                                                                      << statusName(kError) << L", use munged path");
        // A folder on the way that cannot be read hides the entry's
        // spelling: the path as given failing says nothing of the entry.
        else if (resolved == OvFsPathResolver::kResolveUnreadable)
            code = ovplatform::kErrAccessDenied;
        canonical = path;
    }
    if (code == ovplatform::kErrInvalidData) {
        // An entry without an inode number has no id to store it under.
        OV_LOG(s_plog, 5, L"no file id for \"" << path << L"\"");
        return kError;
    }
    if (code != 0) {
        OV_LOG(s_plog, 8, L"failed lstat \"" << path << L"\" with error " << code << L": " << fileStatErrorText(code));
        // Only an entry that is not there is gone; one that cannot be
        // examined may be there still, and taking it for deleted would
        // delete it on every computer.
        if (code == ovplatform::kErrFileNotFound || code == ovplatform::kErrPathNotFound)
            return kNotFound;
        return code == ovplatform::kErrAccessDenied ? kAccessDenied : kError;
    }
    return fillInfo(status, canonical, info) ? kOk : kExcluded;
}

bool OvFsFileStat::fillInfo(const ovplatform::EntryStatus& status, const OvString& canonical, OvFsInfo& info)
{
    uint32_t attributes = OvFsAttributes::fromStatus(status, fileStatLastName(canonical));
    const mode_t type = static_cast<mode_t>(status.mode) & S_IFMT;
    // A sync root that is a mount point of its own is synced; only file
    // systems mounted inside a root are kept out.
    if (status.mountRoot && type == S_IFDIR && isRegisteredRoot(canonical))
        attributes &= ~OvFsAttributes::kReparsePoint;
    if (attributes == 0 || attributes == ovplatform::kInvalidFileAttributes) {
        OV_LOG(s_plog, 6, L"\"" << canonical << L"\" has unknow attributes");
        info.setNativeAttributes(0);
        return false;
    }
    info.setFileSize(type == S_IFREG ? static_cast<int64_t>(status.size) : 0);
    OvString folded = canonical;
    OvFileNameHandler::toUpperCase(folded);
    if (folded != info.getFsPath())
        info.setFsPath(folded);
    info.setFsId(static_cast<int64_t>(status.inode));
    info.setCreationTime(status.birthTime);
    info.setLastWriteTime(status.mtimeSeconds);
    if (attributes & (OvFsAttributes::kSystem | OvFsAttributes::kReparsePoint)) {
        OV_LOG(s_plog, 6, L"excluding \"" << canonical << L"\": " << getFileAttributesText(attributes));
        return false;
    }
    info.setNativeAttributes(attributes);
    return true;
}

void OvFsFileStat::registerRoot(const OvString& path)
{
    FileStatRootRegistry& registry = fileStatRoots();
    ACE_Guard<ACE_Thread_Mutex> guard(registry.lock);
    registry.roots.insert(fileStatTrimmed(path));
}

void OvFsFileStat::unregisterRoot(const OvString& path)
{
    FileStatRootRegistry& registry = fileStatRoots();
    ACE_Guard<ACE_Thread_Mutex> guard(registry.lock);
    registry.roots.erase(fileStatTrimmed(path));
}

bool OvFsFileStat::isRegisteredRoot(const OvString& path)
{
    FileStatRootRegistry& registry = fileStatRoots();
    ACE_Guard<ACE_Thread_Mutex> guard(registry.lock);
    return registry.roots.count(fileStatTrimmed(path)) != 0;
}
