#include "OvPlatformTrash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvPlatformChangeMonitor.h"
#include "OvPlatformDrives.h"
#include "OvPlatformErrnoKeeper.h"
#include "OvPlatformError.h"
#include "OvPlatformKnownFolders.h"

namespace ovplatform {
namespace {

constexpr const char* kTrashInfoSuffix = ".trashinfo";
// Longest name most file systems take; the description's name is the
// entry's trash name and the suffix, and must fit too.
constexpr size_t kTrashNameMax = 255 - 10;
constexpr int kTrashNameAttempts = 10000;

bool trashFail(uint32_t code)
{
    setLastError(code);
    return false;
}

uint32_t trashErrno(int err)
{
    return err == ENOENT ? kErrFileNotFound : errnoToError(err);
}

std::string trashWithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string dataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return trashWithoutTrailingSlashes(data);
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

// Makes dir and the folders above it that are missing (mode 0700).
bool makeTrashFolders(const std::string& dir)
{
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    const size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeTrashFolders(dir.substr(0, slash)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// A folder of a trash below a mount point that other users share: it must be
// ours and a real folder, or someone else decides where our files go.
bool isOwnRealFolder(const std::string& dir)
{
    struct stat st;
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool makeOwnFolder(const std::string& dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    if (!isOwnRealFolder(dir)) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool makeFilesAndInfo(const std::string& trashDir, bool shared)
{
    for (const char* sub : {"/files", "/info"}) {
        const std::string dir = trashDir + sub;
        if (!(shared ? makeOwnFolder(dir) : makeTrashFolders(dir)))
            return false;
    }
    return true;
}

} // namespace

bool topdirTrashDir(const std::string& topdir, std::string& trashDir)
{
    ErrnoKeeper keep;
    const std::string uid = std::to_string(::getuid());
    const std::string shared = (topdir == "/" ? std::string() : topdir) + "/.Trash";
    struct stat st;
    // An administrator's shared trash counts only as a real folder with the
    // sticky bit, so that no user can take another's folder in it.
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        trashDir = shared + "/" + uid;
        if (makeOwnFolder(trashDir) && makeFilesAndInfo(trashDir, true))
            return true;
    }
    trashDir = shared + "-" + uid;
    if (makeOwnFolder(trashDir) && makeFilesAndInfo(trashDir, true)) {
        setLastError(kErrSuccess);
        return true;
    }
    return trashFail(trashErrno(errno));
}

namespace {

// The trash name for the attempt'th try: the name itself, then a counter
// before its extension ("report.2.txt"), cut to what the trash takes.
std::string trashCandidate(const std::string& name, int attempt)
{
    std::string stem = name;
    std::string extension;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot < 32) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::string counter = attempt > 1 ? "." + std::to_string(attempt) : std::string();
    if (stem.size() + counter.size() + extension.size() > kTrashNameMax) {
        size_t keep = kTrashNameMax - counter.size() - extension.size();
        // Never split a UTF-8 sequence.
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
            --keep;
        stem.resize(keep);
    }
    return stem + counter + extension;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// rename that never replaces what is there; a file system that cannot promise
// that gets a plain rename after the caller's check that the name is free.
int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

// shownName, when not empty, is the name the entry goes to the trash under
// and is described by, in place of its own.
bool moveToTrashImpl(const std::string& path, const std::string& shownName, DeclaredChanges* declared,
                     TrashedEntry* where)
{
    ErrnoKeeper keep;
    const std::string native = trashWithoutTrailingSlashes(toNativePath(path));
    const size_t slash = native.rfind('/');
    const std::string own = slash == std::string::npos ? native : native.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
    if (own.empty() || own == "." || own == ".." || native == "/")
        return trashFail(kErrInvalidParameter);
    const std::string name = shownName.empty() ? own : shownName;
    // The description's path is made of it: a separator would name another
    // folder, "." and ".." the folder itself or its parent.
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return trashFail(kErrInvalidParameter);
    struct stat entry;
    if (::lstat(native.c_str(), &entry) != 0)
        return trashFail(trashErrno(errno));
    // The entry's own name is kept as it is: a link is trashed, not its target.
    char* realParent = ::realpath(parent.c_str(), nullptr);
    if (!realParent)
        return trashFail(trashErrno(errno));
    const std::string absolute = (std::string(realParent) == "/" ? std::string() : std::string(realParent)) + "/" + name;
    ::free(realParent);

    std::string trashDir;
    std::string pathText;
    const std::string home = dataHome();
    struct stat homeStat;
    if (!home.empty() && makeTrashFolders(home) && ::stat(home.c_str(), &homeStat) == 0
        && homeStat.st_dev == entry.st_dev) {
        trashDir = home + "/Trash";
        if (!makeFilesAndInfo(trashDir, false))
            return trashFail(trashErrno(errno));
        pathText = absolute;
    } else {
        MountEntry mount;
        if (!mountOf(parent, mount))
            return false;
        if (!topdirTrashDir(mount.mountPoint, trashDir))
            return false;
        pathText = mount.mountPoint == "/" ? absolute.substr(1) : absolute.substr(mount.mountPoint.size() + 1);
    }

    const std::string info = trashInfoText(pathText, static_cast<long long>(std::time(nullptr)));
    for (int attempt = 1; attempt <= kTrashNameAttempts; ++attempt) {
        const std::string candidate = trashCandidate(name, attempt);
        const std::string infoPath = trashDir + "/info/" + candidate + kTrashInfoSuffix;
        const std::string filesPath = trashDir + "/files/" + candidate;
        // The exclusive create claims the name against other programs that
        // trash at the same moment.
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return trashFail(trashErrno(errno));
        }
        const bool written = writeAll(fd, info);
        const int writeErr = errno;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            const int err = written ? errno : writeErr;
            ::unlink(infoPath.c_str());
            return trashFail(errnoToError(err));
        }
        if (renameNoReplace(native, filesPath) != 0) {
            const int err = errno;
            ::unlink(infoPath.c_str());
            // An entry without a description holds the name (another
            // program's leftover): take the next.
            if (err == EEXIST || err == ENOTEMPTY)
                continue;
            return trashFail(err == EXDEV ? kErrNotSameDevice : trashErrno(err));
        }
        if (declared)
            declared->push_back(DeclaredChange{kChangeRemoved, native});
        if (where) {
            where->trashDir = trashDir;
            where->filesPath = filesPath;
            where->infoPath = infoPath;
        }
        setLastError(kErrSuccess);
        return true;
    }
    return trashFail(kErrFileExists);
}

} // namespace

std::string homeTrashDir()
{
    const std::string home = dataHome();
    return home.empty() ? std::string() : home + "/Trash";
}

std::string trashInfoText(const std::string& pathText, long long unixSeconds)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : pathText) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    const time_t when = static_cast<time_t>(unixSeconds);
    struct tm local = {};
    char date[32] = {};
    if (::localtime_r(&when, &local))
        std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + encoded + "\nDeletionDate=" + date + "\n";
}

bool moveToTrash(const std::string& path, TrashedEntry* where)
{
    return moveToTrashImpl(path, std::string(), nullptr, where);
}

bool moveToTrash(const std::string& path, DeclaredChanges& declared, TrashedEntry* where)
{
    return moveToTrashImpl(path, std::string(), &declared, where);
}

bool moveToTrashAs(const std::string& path, const std::string& name, TrashedEntry* where)
{
    if (name.empty())
        return trashFail(kErrInvalidParameter);
    return moveToTrashImpl(path, name, nullptr, where);
}

} // namespace ovplatform
