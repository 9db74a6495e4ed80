/*
 * Makes storage keys, which are file URLs, and reads, writes, removes and syncs the files they
 * name. New keys are placed in a pool of file server directories or in the path of the group's
 * owner. While confinement is on, an incoming key goes through pathForCall to confineKey, which
 * must find it below a pool directory before the file is used. m_lock covers the pool, the cursor,
 * the limit and the domain; methods call each other while holding it, so it has to stay recursive.
 */
#include "OvLocalStorageProvider.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <ace/Guard_T.h>

#include "OvAuthException.h"
#include "OvAuthManager.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileKey.h"
#include "OvFileOp.h"
#include "OvFileStat.h"
#include "OvLog.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvStorageManager.h"
#include "OvStorageTxn.h"
#include "OvURL.h"
#include "OvUser.h"

OvLogger* OvLocalStorageProvider::s_plog = ovGetLogger(L"storage.local");
// The domain that logins use when they name none.
const wchar_t* const OvLocalStorageProvider::kDefaultUserDomain = L"orvantide.com";

namespace {

using LocalStorageGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

OvLogger* s_localStorageErrors = ovGetLogger(L"datastore.storage.manager");

// A name that may stand as one component of a stored file's path.
bool isPlainStorageComponent(const OvString& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\") == OvString::npos &&
           name.find(L'\0') == OvString::npos;
}

// A group DsId is "/" and components; none may be empty, "." or "..".
bool isPlainStorageDsId(const OvString& text)
{
    if (text.size() < 2 || text[0] != L'/')
        return false;
    size_t start = 1;
    // The bound includes text.size(), so a trailing '/' yields one last empty component and is
    // refused: "/7/ab" passes, "/7/ab/" does not.
    while (start <= text.size()) {
        size_t end = text.find(L'/', start);
        if (end == OvString::npos)
            end = text.size();
        if (!isPlainStorageComponent(text.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

// The path with "." and ".." resolved by text, without a trailing '/'.
OvString resolveStoragePath(const OvString& text)
{
    std::vector<OvString> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'/', start);
        if (end == OvString::npos)
            end = text.size();
        const OvString part = text.substr(start, end - start);
        if (part == L"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    OvString resolved;
    for (const OvString& part : parts)
        resolved += L"/" + part;
    return resolved;
}

// The part of path below dir (empty for dir itself); false when path is
// not dir or below it.
bool storedPathBelow(const std::string& dir, const std::string& path, std::string& below)
{
    // A trailing '/' on dir is not counted, so the character after the match must be '/' or the
    // end. Below "/srv/a", the path "/srv/a/x" gives "/x", while "/srv/ab" is refused.
    const size_t length = !dir.empty() && dir.back() == '/' ? dir.size() - 1 : dir.size();
    if (path.compare(0, length, dir, 0, length) != 0 || (path.size() > length && path[length] != '/'))
        return false;
    below = path.substr(length);
    return true;
}

// The bucket whose DsId a stored file's name carries:
// "[/<folder>]<DsId>.<file key>" as createStorageKey builds it below a
// directory; -1 for any other name.
int32_t storedPathOwner(const OvString& below)
{
    const size_t name = below.rfind(L'/');
    // The search starts at the last '/', so dots in folder names are not mistaken for the one
    // before the file key.
    const size_t dot = name == OvString::npos ? OvString::npos : below.find(L'.', name);
    if (dot == OvString::npos)
        return -1;
    // The DsId itself, or after the one folder of a cache name; the first
    // that names a bucket decides. Only the bucket is read: the rest is
    // whatever name the group's DsId carried.
    const size_t prefix = OvDsIdManager::instance().getBasePrefix().size();
    // For "/folder/<DsId>.!5_9" the DsId is tried from position 0 and then from the second '/', at
    // 7. A start at or after the last '/' is skipped, as a lone file name cannot hold a whole
    // DsId.
    const size_t starts[] = {0, below.find(L'/', 1)};
    for (const size_t start : starts) {
        if (start == OvString::npos || start >= name)
            continue;
        const OvString dsid = below.substr(start, dot - start);
        int32_t bucket = -1;
        OvString unique;
        OvDsId(dsid).parse(bucket, unique, false);
        if (bucket < 0)
            continue;
        const size_t slash = dsid.find(L'/', prefix);
        // Something must follow the bucket's own component; a name that ends with the bucket
        // belongs to nobody.
        return slash != OvString::npos && slash + 1 < dsid.size() ? bucket : -1;
    }
    return -1;
}

} // namespace

OvLocalStorageProvider::OvLocalStorageProvider()
    : OvStorageProvider(L"local", L"file://"), m_userDomain(kDefaultUserDomain)
{
}

OvLocalStorageProvider::~OvLocalStorageProvider() = default;

int OvLocalStorageProvider::buildStorageKey(OvString& key, const OvPath& path)
{
    if (path.isEmpty())
        return kBadKey;
    key = OvURL::fileUrlText(path);
    return kOk;
}

// Joins base, optional folder, DsId and file key into a key: "/srv/files", "/7/ab" and "!5_9" give
// the path /srv/files/7/ab.!5_9. The result is written to key after all checks have passed, so a
// refused call leaves the caller's key as it was.
int OvLocalStorageProvider::buildVersionKey(const OvPath& base, const OvString& subdirectory, const OvString& dsid,
                                            const OvString& fileKey, OvString& key)
{
    // A differential sync request's two versions have fixed plain names
    // instead of counter keys.
    bool validKey = fileKey == L"signature" || fileKey == L"delta";
    try {
        // Called for its exception; the parsed numbers are not needed.
        if (!validKey)
            ovParseFileKey(fileKey);
        validKey = true;
    } catch (const OvFileKeyFormatException&) {
        validKey = false;
    }
    // Both names come from synchronised records: a path built from them must
    // never leave the file-server directory.
    if (!validKey || !isPlainStorageDsId(dsid) || (!subdirectory.empty() && !isPlainStorageComponent(subdirectory)))
        return fail(kBadKey, L"createStorageKey: unusable storage path for " + dsid + L":" + fileKey);
    OvPath dir = base;
    if (!subdirectory.empty())
        dir.append(OvPath(subdirectory, L'/'));
    OvString built;
    if (buildStorageKey(built, dir) != kOk)
        return fail(kBadKey, L"createStorageKey: empty file server path");
    built += dsid + L"." + fileKey;
    OvString baseKey;
    buildStorageKey(baseKey, base);
    // Both paths are read back from their URLs, so the comparison is made on what the finished key
    // will name, not on the pieces it was built from.
    const OvString resolvedBase = resolveStoragePath(OvURL(baseKey).getPath());
    const OvString resolved = resolveStoragePath(OvURL(built).getPath());
    // The added '/' keeps a sibling such as /srv/files2 from passing as part of /srv/files.
    if (resolved.compare(0, resolvedBase.size() + 1, resolvedBase + L"/") != 0)
        return fail(kBadKey, L"createStorageKey: storage path for " + dsid + L":" + fileKey +
                                 L" leaves the file server path " + base.getPath());
    key = built;
    return kOk;
}

// Chooses where a group's version is stored. With exactly one directory in the pool that directory
// is used, along with the version's cache name as a folder. Any other count, zero included, takes
// the file server path of the user who owns the group's bucket.
int OvLocalStorageProvider::createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey,
                                             OvDatastoreSession*, OvString& key, OvString& storageClass,
                                             const OvFileHash*)
{
    LocalStorageGuard guard(m_lock);
    const OvDsId& dsid = group.getPath();
    if (dsid.isEmpty())
        return fail(kFailed, L"createStorageKey: filegroup dsid not initialized");
    const int count = getFileServerCount();
    OV_LOG(s_localStorageErrors, 8, L"createStorageKey: file server pool size set to " << count);
    OvPath base;
    OvString cacheDirectory;
    if (count == 1) {
        base = getDefaultFileServerPath();
        // The count was taken a moment ago, but each pool query runs checkCapacity again, so the
        // directory may have been dropped in between.
        if (base.isEmpty())
            return fail(kNoProvider, L"createStorageKey: no default file server available");
        const OvFileInfo* version = const_cast<OvFileGroup&>(group).getFileInfo(fileInfoKey);
        // A version without a cache carries this text as its name; it must not become a folder.
        if (version && version->getCacheName() != L"Cache None")
            cacheDirectory = version->getCacheName();
    } else {
        const int status = ownerFileServerPath(dsid.getBucket(), base);
        if (status != kOk)
            return status;
    }
    if (fileInfoKey.empty())
        return fail(kFailed, L"createStorageKey: uninitialized fileInfoKey");
    const int status = buildVersionKey(base, cacheDirectory, dsid.getPath(), fileInfoKey, key);
    if (status != kOk)
        return status;
    OV_LOG(s_localStorageErrors, 8, L"createStorageKey: constructed storage key " << key);
    storageClass.clear();
    return kOk;
}

// Looks up the user whose id is the bucket and returns that user's file server path in base. The
// lookup hands back a raw object that this method has to delete, on the failure paths as well.
int OvLocalStorageProvider::ownerFileServerPath(int32_t bucket, OvPath& base)
{
    const OvString bucketText = std::to_wstring(bucket);
    std::unique_ptr<OvUser> user;
    try {
        OvObject* found = nullptr;
        // A negative bucket is turned away before the cast, which would make it a large id.
        if (bucket < 0 || !OvAuthManager::instance().getUserById(m_userDomain, static_cast<uint32_t>(bucket), found) ||
            !found) {
            delete found;
            return fail(kNotFound, L"createStorageKey: user lookup failed for bucket " + bucketText);
        }
        // When the object is not a user the cast gives null and user holds nothing, so found is
        // deleted separately below.
        user.reset(dynamic_cast<OvUser*>(found));
        if (!user) {
            delete found;
            return fail(kNotFound, L"createStorageKey: user lookup failed for bucket " + bucketText);
        }
        // Validation comes before the path is read from the same user object.
        if (!OvStorageManager::instance().validateFileServer(*user))
            return fail(kFailed, L"createStorageKey: fileserver validation failed for bucket " + bucketText);
    } catch (const OvAuthException& e) {
        OV_LOG(s_plog, 5, L"user lookup failed with exception " << e.getMessage());
        return fail(kFailed, L"createStorageKey: fileserver validation failed for bucket " + bucketText);
    }
    base = user->getFileServerPath();
    if (base.isEmpty())
        return fail(kFailed, L"createStorageKey: file server path not set for bucket " + bucketText);
    return kOk;
}

// Builds the key for a photo of a print order. With the first pool directory at /srv/a, order 42
// and unique part "abc" give the path /srv/a/printStorage/42/abc. Order 0 counts as not set.
int OvLocalStorageProvider::createStorageKey(int orderId, const OvDsId& photoDsId, OvString& key,
                                             OvString& storageClass)
{
    LocalStorageGuard guard(m_lock);
    if (photoDsId.isEmpty())
        return fail(kFailed, L"createStorageKey: photo dsid not initialized");
    const OvPath dir = getPrintStoragePath();
    OvString built;
    buildStorageKey(built, dir);
    if (orderId == 0)
        return fail(kFailed, L"createStorageKey: uninitialized orderId");
    const OvString unique = photoDsId.getUniquePart();
    // The unique part becomes the file name, so it must not bring in folder levels of its own.
    if (!isPlainStorageComponent(unique))
        return fail(kBadKey, L"createStorageKey: unusable photo dsid " + photoDsId.getPath());
    key = built + L"/" + std::to_wstring(orderId) + L"/" + unique;
    OV_LOG(s_localStorageErrors, 8, L"createStorageKey: constructed storage key " << key);
    storageClass.clear();
    return kOk;
}

// Turns a key into the path to use and the part of it below its pool directory, or returns false
// with a reason. Checks on the text come first, then links are resolved on disk. The caller holds
// m_lock, because m_pool is walked here.
bool OvLocalStorageProvider::confineKey(const OvString& key, OvString& path, OvString& below, OvString& reason)
{
    // Checked on the text first, so that nothing on disk is looked at for a
    // key that could not have been made here.
    static const OvString kHostlessFileScheme = L"file:///";
    // The reason gives the length and not the key, which keeps an oversized key out of the log.
    if (key.size() > kMaxConfinedKeyLength) {
        reason = L"a key of " + std::to_wstring(key.size()) + L" characters";
        return false;
    }
    for (const wchar_t c : key) {
        if (c < 0x20 || c == 0x7f) {
            reason = L"a NUL or control character in the key";
            return false;
        }
    }
    if (key.compare(0, kHostlessFileScheme.size(), kHostlessFileScheme) != 0) {
        reason = L"not a local key without host";
        return false;
    }
    const OvString text = key.substr(kHostlessFileScheme.size() - 1);
    for (size_t start = 1; start <= text.size();) {
        size_t end = text.find(L'/', start);
        if (end == OvString::npos)
            end = text.size();
        const OvString part = text.substr(start, end - start);
        // Whole components are compared, so a name like "..b" is still accepted.
        if (part == L"." || part == L"..") {
            reason = L"a \".\" or \"..\" component";
            return false;
        }
        start = end + 1;
    }
    OvString directory;
    OvString textBelow;
    for (const OvPath& entry : m_pool) {
        std::string below8;
        // More than one character below means there is a name after the '/'; the directory itself
        // is no stored file. The first pool entry that matches decides.
        if (storedPathBelow(ovToOsString(entry.getPath()), ovToOsString(text), below8) && below8.size() > 1) {
            directory = entry.getPath();
            textBelow = ovFromOsString(below8);
            break;
        }
    }
    if (directory.empty()) {
        reason = L"a path outside the file server directories";
        return false;
    }
    // No name made here holds them; a peer's key might mean them escaped.
    if (textBelow.find_first_of(L"%\\") != OvString::npos) {
        reason = L"a '%' or backslash below the file server directory";
        return false;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    // The directory is resolved as well as the file. If a pool directory is itself reached through
    // a link, comparing its plain text with a resolved file path would refuse everything in it.
    const fs::path realDirectory = fs::canonical(fs::path(ovToOsString(directory)), error);
    if (error) {
        // Nothing below a directory that is not there yet can lead out of it.
        path = text;
        below = textBelow;
        return true;
    }
    // The file, or when it is missing the nearest folder above it that is
    // there (a dangling link counts as there, and fails to resolve below).
    const fs::path target(ovToOsString(text));
    fs::path existing = target;
    // For /srv/a/x/y with x missing, the walk goes from y to x and stops at /srv/a, which is known
    // to exist from the step above.
    while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_relative_path())
        existing = existing.parent_path();
    const fs::path real = fs::canonical(existing, error);
    if (error) {
        reason = L"a link that leads nowhere";
        return false;
    }
    std::string realBelow;
    // The second containment check, now with links resolved: a link inside the directory that
    // points elsewhere passes the text check and fails here.
    if (!storedPathBelow(realDirectory.string(), real.string(), realBelow)) {
        reason = L"a path that leads out of the file server directory";
        return false;
    }
    if (existing == target) {
        // A device or a FIFO would block a read or take a write elsewhere.
        if (!fs::is_regular_file(fs::status(real, error)) || error) {
            reason = L"not a regular file";
            return false;
        }
        // The resolved path is handed out, so the caller does not follow the key's links a second
        // time.
        path = ovFromOsString(real.string());
        below = ovFromOsString(realBelow);
        return true;
    }
    // The missing rest holds no link: the write creates it.
    const fs::path rest = target.lexically_relative(existing);
    // Continuing the example, the rest "x/y" is added to the real path of /srv/a, and below
    // becomes "/x/y".
    path = ovFromOsString((real / rest).string());
    below = ovFromOsString(realBelow + "/" + rest.string());
    return true;
}

// Logs the refusal and leaves the result to the caller: exists answers false, removeFile
// kNotFound.
void OvLocalStorageProvider::logRefusedKey(const wchar_t* operation, const OvString& reason)
{
    OV_LOG(s_localStorageErrors, 5, operation << L": storage key refused: " << reason << L", status " << kNotFound);
}

// Tells whether the key names a file of the given bucket, judged by the DsId in the file's name.
// Without confinement there is no such check and each key is accepted. A negative bucket never
// matches, which matters because storedPathOwner returns -1 for names it cannot read.
bool OvLocalStorageProvider::keyBelongsTo(const OvString& key, int32_t bucket)
{
    LocalStorageGuard guard(m_lock);
    if (!m_confined)
        return true;
    OvString path;
    OvString below;
    OvString reason;
    return bucket >= 0 && confineKey(key, path, below, reason) && storedPathOwner(below) == bucket;
}

void OvLocalStorageProvider::setConfined(bool confined)
{
    m_confined.store(confined);
}

bool OvLocalStorageProvider::isConfined()
{
    return m_confined.load();
}

// Gives the path for a key: plainly read from the URL without confinement, checked by confineKey
// with it. Callers hold m_lock for the pool walk.
bool OvLocalStorageProvider::pathForCall(const OvString& key, OvString& path, OvString& reason)
{
    if (!m_confined) {
        path = OvURL(key).getPath();
        return true;
    }
    OvString below;
    return confineKey(key, path, below, reason);
}

bool OvLocalStorageProvider::exists(const OvString& key)
{
    LocalStorageGuard guard(m_lock);
    OvString path;
    OvString reason;
    if (!pathForCall(key, path, reason)) {
        logRefusedKey(L"exists", reason);
        return false;
    }
    OvFileStat status;
    return OvFileStat::stat(status, path) == 0;
}

int OvLocalStorageProvider::createReadTxn(const OvString& key, int64_t offset, std::unique_ptr<OvStorageTxn>& txn)
{
    LocalStorageGuard guard(m_lock);
    OvString path;
    OvString reason;
    if (!pathForCall(key, path, reason))
        return fail(kNotFound, L"createReadTxn: storage key refused: " + reason);
    OvFileStat status;
    // The file must be there before a transaction is made, so a missing file is reported here and
    // not at the first read.
    const int error = OvFileStat::stat(status, path);
    if (error != 0)
        return fail(kNotFound, L"File \"" + path + L"\" does not exist for storage key " + key + L": " +
                                   std::to_wstring(error));
    // Confined, what was checked is what is opened, not the key's links
    // again.
    txn = std::make_unique<OvStorageTxn>(m_confined ? OvURL::fileUrlText(OvPath(path, L'/')) : key, offset, -1,
                                         isNoExceptions());
    return kOk;
}

// Unlike a read, this does not look for the file, since a write may be what creates it. Without
// confinement the key is passed on unread.
int OvLocalStorageProvider::createWriteTxn(const OvString& key, const OvString&, int64_t offset, int64_t size,
                                           std::unique_ptr<OvStorageTxn>& txn)
{
    LocalStorageGuard guard(m_lock);
    OvString path;
    OvString reason;
    if (m_confined && !pathForCall(key, path, reason))
        return fail(kNotFound, L"createWriteTxn: storage key refused: " + reason);
    txn = std::make_unique<OvStorageTxn>(m_confined ? OvURL::fileUrlText(OvPath(path, L'/')) : key, offset, size,
                                         isNoExceptions());
    return kOk;
}

// A refused key gives kNotFound, while a failed unlink gives kFailed even when the file was simply
// not there.
int OvLocalStorageProvider::removeFile(const OvString& key)
{
    LocalStorageGuard guard(m_lock);
    OvString path;
    OvString reason;
    if (!pathForCall(key, path, reason)) {
        logRefusedKey(L"removeFile", reason);
        return kNotFound;
    }
    const int error = OvFileOp::unlink(path);
    if (error != 0) {
        OV_LOG(s_localStorageErrors, 5, L"Failed unlink \"" << path << L"\" with error " << error);
        return kFailed;
    }
    return kOk;
}

// Flushes a written file to disk, first its content and then its folder. The lock is held just
// long enough to turn the key into a path, because that reads the pool.
int OvLocalStorageProvider::syncContent(const OvString& key)
{
    OvString path;
    {
        LocalStorageGuard guard(m_lock);
        OvString reason;
        if (!pathForCall(key, path, reason))
            return fail(kNotFound, L"syncContent: storage key refused: " + reason);
    }
    // Outside the lock: a sync waits for the disk, and other transfers'
    // calls need not wait for it.
    const std::string native = ovToOsString(path);
    if (!ovplatform::syncFile(native)) {
        // Read at once, before another call can replace the last error. It separates a missing
        // file from a disk that failed.
        const uint32_t error = ovplatform::getLastError();
        const bool missing = error == ovplatform::kErrFileNotFound || error == ovplatform::kErrPathNotFound;
        return fail(missing ? kNotFound : kIoError,
                    L"Failed syncing \"" + path + L"\" with error " + std::to_wstring(error));
    }
    // On many file systems a new file's directory entry is flushed separately, so without this
    // step a synced file could still vanish after a crash.
    if (!ovplatform::syncFolderOf(native))
        return fail(kIoError, L"Failed syncing the folder of \"" + path + L"\" with error " +
                                  std::to_wstring(ovplatform::getLastError()));
    return kOk;
}

// Drops directories at or above the utilization limit from the pool, at most once per interval. It
// takes no lock itself, so callers must hold m_lock, and they must expect the pool to be smaller
// afterwards.
void OvLocalStorageProvider::checkCapacity()
{
    const time_t now = ::time(nullptr);
    // When the clock is set back the difference is negative, and the unsigned cast makes it huge,
    // so the check runs now instead of waiting for the clock to catch up.
    if (static_cast<uint64_t>(now - m_lastCheck) < static_cast<uint64_t>(kCapacityCheckInterval))
        return;
    for (size_t i = 0; i < m_pool.size();) {
        const OvPath& path = m_pool[i];
        OV_LOG(s_plog, 6, L"checking capacity of file server at path " << path.getPath());
        const unsigned used = getFileServerUtilization(path);
        if (used >= m_utilizationLimit) {
            OV_LOG(s_plog, 6, L"File server at " << path.getPath()
                                                 << L" at or above maximum allowed capacity (allowed capacity="
                                                 << m_utilizationLimit << L"%, current utilization=" << used << L"%)");
            m_pool.erase(m_pool.begin() + static_cast<std::ptrdiff_t>(i));
            // The erase moves later entries down, so the cursor may point past the end; i stays
            // put because the next entry now sits at the same index.
            m_cursor = 0;
            continue;
        }
        OV_LOG(s_plog, 6, L"server at " << path.getPath() << L" is " << used << L" percent full");
        ++i;
    }
    m_lastCheck = now;
}

unsigned OvLocalStorageProvider::getFileServerUtilization(const OvPath&)
{
    OV_LOG(s_plog, 8, L"getFileServerUtilization: not implemented on this platform");
    return 0;
}

// Accepts an absolute path that comes back unchanged from a URL. A path altered by that round trip
// would be stored under one name and looked up under another.
bool OvLocalStorageProvider::isStorablePath(const OvPath& path)
{
    if (path.isEmpty() || path.getPath()[0] != L'/')
        return false;
    return OvURL(path).getPath() == path.getPath();
}

// Returns null for a path that isStorablePath refuses; otherwise the caller owns a new provider
// with this one directory in its pool.
std::unique_ptr<OvLocalStorageProvider> OvLocalStorageProvider::forDirectory(const OvPath& path)
{
    if (!isStorablePath(path))
        return nullptr;
    auto provider = std::make_unique<OvLocalStorageProvider>();
    provider->addFileServerPath(path);
    return provider;
}

// Adding a path that is already in the pool changes nothing, which keeps the count right:
// createStorageKey treats one directory differently from several.
void OvLocalStorageProvider::addFileServerPath(const OvPath& path)
{
    LocalStorageGuard guard(m_lock);
    for (const OvPath& existing : m_pool) {
        if (existing.getPath() == path.getPath()) {
            OV_LOG(s_plog, 8, L"File server path " << path.getPath() << L" already added");
            return;
        }
    }
    m_pool.push_back(OvPath(path.getPath(), L'/'));
    m_cursor = 0;
    checkCapacity();
}

bool OvLocalStorageProvider::hasFileServerPath(const OvPath& path)
{
    LocalStorageGuard guard(m_lock);
    checkCapacity();
    for (const OvPath& existing : m_pool)
        if (existing.getPath() == path.getPath())
            return true;
    return false;
}

OvPath OvLocalStorageProvider::getNextFileServerPath()
{
    LocalStorageGuard guard(m_lock);
    checkCapacity();
    if (m_pool.empty()) {
        OV_LOG(s_plog, 6, L"No file servers configured");
        return OvPath();
    }
    // Advances before reading, so with three directories and the cursor at 0 the calls return
    // entries 1, 2, 0 and so on. The empty pool was handled above, as the modulo would divide by
    // zero.
    m_cursor = (m_cursor + 1) % m_pool.size();
    return m_pool[m_cursor];
}

OvPath OvLocalStorageProvider::getDefaultFileServerPath()
{
    LocalStorageGuard guard(m_lock);
    checkCapacity();
    if (m_pool.empty()) {
        fail(kNoProvider, L"No file server(s) configured.");
        return OvPath();
    }
    return m_pool.front();
}

int OvLocalStorageProvider::getFileServerCount()
{
    LocalStorageGuard guard(m_lock);
    checkCapacity();
    return static_cast<int>(m_pool.size());
}

// Accepts 1 to 100 and keeps the old limit for other values. A new limit takes effect at the next
// capacity check that is due, not at once.
void OvLocalStorageProvider::setUtilizationLimit(unsigned percent)
{
    LocalStorageGuard guard(m_lock);
    if (percent == 0 || percent > 100) {
        OV_LOG(s_localStorageErrors, 5, L"File server utilization out of bounds, should be (0-100]: " << percent);
        return;
    }
    if (percent != m_utilizationLimit) {
        OV_LOG(s_plog, 6, L"Setting file server utilization limit to " << percent << L"%");
        m_utilizationLimit = percent;
    }
}

unsigned OvLocalStorageProvider::getUtilizationLimit()
{
    LocalStorageGuard guard(m_lock);
    return m_utilizationLimit;
}

void OvLocalStorageProvider::setPrintPath(const OvPath& path)
{
    LocalStorageGuard guard(m_lock);
    m_printPath = path;
}

// Uses the printStorage folder of the first pool directory, or /printStorage when the pool is
// empty, so the returned path is not empty in either case.
OvPath OvLocalStorageProvider::getPrintStoragePath()
{
    LocalStorageGuard guard(m_lock);
    OvPath dir = getDefaultFileServerPath();
    if (dir.isEmpty())
        dir = OvPath(L"/");
    dir.append(OvPath(L"printStorage"), L'/');
    return dir;
}

// Applies to owner lookups from now on; keys already made keep their paths.
void OvLocalStorageProvider::setUserDomain(const OvString& domain)
{
    LocalStorageGuard guard(m_lock);
    m_userDomain = domain;
}
