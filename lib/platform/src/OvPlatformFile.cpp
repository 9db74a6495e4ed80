#include "OvPlatformFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <linux/fs.h>

#include "OvPlatformChangeMonitor.h"
#include "OvPlatformErrnoKeeper.h"
#include "OvPlatformError.h"

struct ovplatform::FileHandleData {
    int fd = -1;
    DIR* dir = nullptr; // set for a listing handle; owns fd then
};

namespace ovplatform {

namespace {

bool fail(uint32_t code)
{
    setLastError(code);
    return false;
}

bool succeed()
{
    setLastError(kErrSuccess);
    return true;
}

std::string parentOf(const std::string& native)
{
    size_t end = native.find_last_not_of('/');
    if (end == std::string::npos)
        return "/";
    size_t slash = native.rfind('/', end);
    if (slash == std::string::npos)
        return ".";
    size_t keep = native.find_last_not_of('/', slash);
    return keep == std::string::npos ? "/" : native.substr(0, keep + 1);
}

bool isDirectoryPath(const std::string& native)
{
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsNoFollow(const std::string& native)
{
    struct stat st;
    return ::lstat(native.c_str(), &st) == 0;
}

// The platform code of a failed call on a path. The platform tells a missing
// entry in an existing directory (file not found) from a missing directory on
// the way (path not found); errno does not, so the parent decides.
uint32_t pathError(int err, const std::string& native)
{
    switch (err) {
    case ENOENT:
        return isDirectoryPath(parentOf(native)) ? kErrFileNotFound : kErrPathNotFound;
    case ENOTDIR:
        return kErrPathNotFound;
    default:
        return errnoToError(err);
    }
}

int64_t toFileTime(const struct statx_timestamp& t)
{
    return kFileTimeUnixEpoch + t.tv_sec * 10000000LL + t.tv_nsec / 100;
}

uint32_t attributesOf(uint32_t mode)
{
    uint32_t attrs = 0;
    if (S_ISDIR(mode))
        attrs |= kFileAttrDirectory;
    if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attrs |= kFileAttrReadOnly;
    return attrs;
}

// Status with the birth time where the file system keeps one; without it the
// last write time is the closest the platform's creation time gets.
bool statxAt(int dirfd, const char* name, int flags, struct statx& sx)
{
    if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    if (!(sx.stx_mask & STATX_BTIME))
        sx.stx_btime = sx.stx_mtime;
    return true;
}

void fillInformation(const struct statx& sx, FileInformation& out)
{
    out.attributes = attributesOf(sx.stx_mode);
    out.creationTime = toFileTime(sx.stx_btime);
    out.lastAccessTime = toFileTime(sx.stx_atime);
    out.lastWriteTime = toFileTime(sx.stx_mtime);
    out.volumeSerialNumber = static_cast<uint32_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    out.fileSizeHigh = static_cast<uint32_t>(sx.stx_size >> 32);
    out.fileSizeLow = static_cast<uint32_t>(sx.stx_size);
    out.numberOfLinks = sx.stx_nlink;
    out.fileIndexHigh = static_cast<uint32_t>(sx.stx_ino >> 32);
    out.fileIndexLow = static_cast<uint32_t>(sx.stx_ino);
}

// Older C library headers lack the newer statx attribute bits; the values are
// the kernel's.
#ifndef STATX_ATTR_COMPRESSED
#define STATX_ATTR_COMPRESSED 0x00000004
#endif
#ifndef STATX_ATTR_ENCRYPTED
#define STATX_ATTR_ENCRYPTED 0x00000800
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

// Where the kernel does not report mount roots, an entry whose device differs
// from its parent's is one (a bind mount of the same device stays unseen).
bool onOtherDeviceThanParent(const std::string& native, const struct statx& sx)
{
    struct stat parent;
    if (::stat(parentOf(native).c_str(), &parent) != 0)
        return false;
    return makedev(sx.stx_dev_major, sx.stx_dev_minor) != parent.st_dev;
}

EntryType entryTypeOf(unsigned char dtype)
{
    switch (dtype) {
    case DT_REG: return kEntryFile;
    case DT_DIR: return kEntryDirectory;
    case DT_LNK: return kEntrySymlink;
    case DT_UNKNOWN: return kEntryUnknown;
    default: return kEntryOther;
    }
}

void addDeclaredChange(DeclaredChanges* declared, uint32_t action, const std::string& native)
{
    if (declared)
        declared->push_back(DeclaredChange{action, native});
}

// A mode or time change is reported by the change monitor as an edit.
constexpr uint32_t kDeclaredAttributeChange = kChangeModified;

bool setOwnerWritableImpl(const std::string& path, bool writable, DeclaredChanges* declared)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0)
        return fail(pathError(errno, native));
    // chmod would change the link's target, which may lie outside the tree.
    if (S_ISLNK(st.st_mode))
        return fail(kErrAccessDenied);
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = writable ? (mode | S_IWUSR) : (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH));
    if (wanted == mode)
        return succeed();
    if (::chmod(native.c_str(), wanted) != 0)
        return fail(pathError(errno, native));
    addDeclaredChange(declared, kDeclaredAttributeChange, native);
    return succeed();
}

bool setCompressedImpl(const std::string& path, bool compressed)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0)
        return fail(pathError(errno, native));
    // Opening a device or FIFO may have effects of its own; only files and
    // folders carry the flag.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return fail(kErrNotSupported);
    int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(pathError(errno, native));
    int flags = 0;
    uint32_t failure = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        failure = (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL) ? kErrNotSupported : errnoToError(errno);
    } else if (((flags & FS_COMPR_FL) != 0) != compressed) {
        flags = compressed ? (flags | FS_COMPR_FL) : (flags & ~FS_COMPR_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            failure = (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL) ? kErrNotSupported
                                                                                : errnoToError(errno);
    }
    ::close(fd);
    return failure ? fail(failure) : succeed();
}

bool setMtimeImpl(const std::string& path, int64_t seconds, uint32_t nanoseconds, DeclaredChanges* declared)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    if (nanoseconds >= 1000000000u)
        return fail(kErrInvalidParameter);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    if (::utimensat(AT_FDCWD, native.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(pathError(errno, native));
    addDeclaredChange(declared, kDeclaredAttributeChange, native);
    return succeed();
}

size_t alignedEntrySize(size_t nameLength)
{
    return (sizeof(DirEntryInformation) + nameLength + 7) & ~size_t(7);
}

std::atomic<SyncObserver> s_syncObserver{nullptr};

// Writes an open file's content and attributes to the disk, telling the
// observer first. 0 or an errno value.
int syncDescriptor(int fd, const std::string& native)
{
    if (const SyncObserver observer = s_syncObserver.load(std::memory_order_acquire))
        observer(native);
    return ::fsync(fd) == 0 ? 0 : errno;
}

// The content of the regular file native onto the disk, never through a
// link. 0 or an errno value.
int syncRegularFile(const std::string& native)
{
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno;
    const int err = syncDescriptor(fd, native);
    ::close(fd);
    return err;
}

bool syncDirectoryOf(const std::string& native)
{
    int fd = ::open(parentOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Copies in's content into out from both starts: inside the kernel
// (sendfile) where the pair allows it, else through a buffer. With
// writeThrough each range written is handed to the disk at once, so that the
// flush at the end waits for little instead of the whole file. 0 or an errno
// value.
int copyContent(int in, int out, bool writeThrough)
{
    constexpr size_t kChunk = size_t(8) << 20;
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buf;
    bool inKernel = true;
    off_t done = 0;
    for (;;) {
        ssize_t n;
        if (inKernel) {
            n = ::sendfile(out, in, nullptr, kChunk);
            if (n < 0 && done == 0 && (errno == EINVAL || errno == ENOSYS)) {
                inKernel = false;
                continue;
            }
        } else {
            if (buf.empty())
                buf.resize(size_t(1) << 20);
            n = ::read(in, buf.data(), buf.size());
            for (ssize_t off = 0; n > 0 && off < n;) {
                const ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
                if (w < 0 && errno != EINTR)
                    return errno;
                if (w > 0)
                    off += w;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        if (writeThrough)
            ::sync_file_range(out, done, n, SYNC_FILE_RANGE_WRITE);
        done += n;
    }
}

// A no-replace rename. Where the file system has none, a file moves by link
// and unlink (the link fails on an existing name) and a directory is renamed
// after checking that the name is free. linked tells which way it went, as
// the change monitor reports a link and unlink as an add and a removal. 0 or
// an errno value.
int renameNoReplace(const std::string& src, const std::string& dst, bool sourceIsDirectory, bool* linked)
{
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (!sourceIsDirectory) {
        if (::link(src.c_str(), dst.c_str()) != 0)
            return errno;
        if (::unlink(src.c_str()) != 0) {
            const int err = errno;
            ::unlink(dst.c_str());
            return err;
        }
        if (linked)
            *linked = true;
        return 0;
    }
    if (existsNoFollow(dst))
        return EEXIST;
    return ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
}

// How content is written under a temporary and landed.
struct LandingOptions {
    mode_t mode = 0600;                  // permission bits the landed file gets
    const struct stat* times = nullptr;  // access and write times to keep, if set
    bool replace = false;                // the landing rename may replace a file
    bool writeThrough = false;           // on disk before the landing
};

// Copies in's content to a new temporary in dst's folder and renames it to
// dst. The temporary is removed whenever the landing does not happen. 0 or
// an errno value.
int landThroughTemporary(int in, const std::string& dst, const LandingOptions& options)
{
    std::string temporary = parentOf(dst) + "/" + kTemporaryNamePrefix + "XXXXXX" + kTemporaryNameSuffix;
    // Exclusive and 0600: nobody else sees the content before it lands.
    const int out = ::mkostemps(&temporary[0], static_cast<int>(sizeof(kTemporaryNameSuffix) - 1), O_CLOEXEC);
    if (out < 0)
        return errno;
    int err = copyContent(in, out, options.writeThrough);
    if (!err && ::fchmod(out, options.mode) != 0)
        err = errno;
    if (!err && options.times) {
        struct timespec times[2] = {options.times->st_atim, options.times->st_mtim};
        ::futimens(out, times);
    }
    if (!err && options.writeThrough && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && !err)
        err = errno;
    if (!err) {
        if (options.replace)
            err = ::rename(temporary.c_str(), dst.c_str()) == 0 ? 0 : errno;
        else
            err = renameNoReplace(temporary, dst, false, nullptr);
    }
    if (err) {
        ::unlink(temporary.c_str());
        return err;
    }
    if (options.writeThrough)
        syncDirectoryOf(dst);
    return 0;
}

// The platform code of a failed landing at dst.
bool failLanding(int err, const std::string& dst)
{
    return fail(err == EEXIST ? kErrAlreadyExists : pathError(err, dst));
}

// Opens the regular file src to copy from, never through a link (nor
// waiting on a FIFO); -1 with the last error set, notRegular when src is a
// link or no regular file.
int openCopySource(const std::string& src, struct stat& st, uint32_t notRegular)
{
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) {
        fail(errno == ELOOP ? notRegular : pathError(errno, src));
        return -1;
    }
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        fail(notRegular);
        return -1;
    }
    return in;
}

// Moves a regular file to another file system: copy (content, mode, times)
// through a temporary, then delete the source. Whatever the copy created is
// removed on failure; an existing destination stays as it was unless the
// copy replaced it.
bool copyAcrossDevices(const std::string& src, const std::string& dst, uint32_t flags, DeclaredChanges* declared)
{
    const bool replace = (flags & kMoveReplaceExisting) != 0;
    struct stat st;
    const int in = openCopySource(src, st, kErrNotSameDevice);
    if (in < 0)
        return false;
    // Known before any byte is copied; the landing rename checks again.
    struct stat existing;
    if (::lstat(dst.c_str(), &existing) == 0 && (!replace || S_ISDIR(existing.st_mode))) {
        ::close(in);
        return fail(replace ? kErrAccessDenied : kErrAlreadyExists);
    }
    LandingOptions options;
    options.mode = st.st_mode & 07777;
    options.times = &st;
    options.replace = replace;
    options.writeThrough = (flags & kMoveWriteThrough) != 0;
    const int err = landThroughTemporary(in, dst, options);
    ::close(in);
    if (err)
        return failLanding(err, dst);
    if (::unlink(src.c_str()) != 0) {
        // The move failed: a copy made under a new name is removed again; a
        // replaced destination keeps the source's content, as a failed
        // platform move that had got this far leaves it.
        const int unlinkErr = errno;
        if (!replace)
            ::unlink(dst.c_str());
        else
            addDeclaredChange(declared, kChangeAdded, dst);
        return fail(pathError(unlinkErr, src));
    }
    addDeclaredChange(declared, kChangeAdded, dst);
    addDeclaredChange(declared, kChangeRemoved, src);
    return succeed();
}

// Whether dst's folder lies on another file system than the entry of st
// (a move there copies); false when that cannot be told.
bool onOtherDevice(const struct stat& st, const std::string& dst)
{
    struct stat folder;
    return ::stat(parentOf(dst).c_str(), &folder) == 0 && folder.st_dev != st.st_dev;
}

bool moveFileImpl(const std::string& source, const std::string& destination, uint32_t flags,
                  DeclaredChanges* declared)
{
    ErrnoKeeper keep;
    std::string src = toNativePath(source);
    std::string dst = toNativePath(destination);
    struct stat srcStat;
    if (::lstat(src.c_str(), &srcStat) != 0)
        return fail(pathError(errno, src));

    // A file takes its new name only once its content is on the disk: the
    // folder's sync after the rename makes the name durable, and without
    // this a power loss could leave that name on empty or missing bytes.
    // Across file systems the copy's temporary is synced instead.
    if ((flags & kMoveWriteThrough) && S_ISREG(srcStat.st_mode) && !onOtherDevice(srcStat, dst)) {
        const int synced = syncRegularFile(src);
        if (synced != 0)
            return fail(pathError(synced, src));
    }
    int err;
    bool linked = false;
    if (flags & kMoveReplaceExisting) {
        // A directory is never replaced, and a directory never replaces anything.
        struct stat dstStat;
        if (::lstat(dst.c_str(), &dstStat) == 0 && (S_ISDIR(dstStat.st_mode) || S_ISDIR(srcStat.st_mode))
            && !(dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino))
            return fail(kErrAccessDenied);
        err = ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
    } else {
        err = renameNoReplace(src, dst, S_ISDIR(srcStat.st_mode), &linked);
    }
    if (err != 0) {
        if (err == EXDEV)
            return (flags & kMoveCopyAllowed) ? copyAcrossDevices(src, dst, flags, declared)
                                              : fail(kErrNotSameDevice);
        if (err == EEXIST && !(flags & kMoveReplaceExisting))
            return fail(kErrAlreadyExists);
        if (err == ENOTEMPTY || err == EEXIST)
            return fail(kErrAccessDenied);
        // The source exists, so a missing entry is on the destination's side.
        return fail(pathError(err, dst));
    }
    if (linked) {
        addDeclaredChange(declared, kChangeAdded, dst);
        addDeclaredChange(declared, kChangeRemoved, src);
    } else {
        addDeclaredChange(declared, kChangeRenamedOld, src);
        addDeclaredChange(declared, kChangeRenamedNew, dst);
    }
    if (flags & kMoveWriteThrough)
        syncDirectoryOf(dst);
    return succeed();
}

bool createDirectoryImpl(const std::string& path, DeclaredChanges* declared)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    if (::mkdir(native.c_str(), 0777) == 0) {
        addDeclaredChange(declared, kChangeAdded, native);
        return succeed();
    }
    // A missing parent is "path not found" whatever errno says.
    return fail(errno == ENOENT ? kErrPathNotFound : pathError(errno, native));
}

std::atomic<bool> s_replaceLockProbe{false};

// Whether another open file holds a lock on native that a write lock over
// the whole file would meet: a record lock of any process (open-file locks
// see this process's own too) or a whole-file lock. A file this process may
// not read cannot be probed and counts as free.
bool lockedByOther(const std::string& native)
{
    int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool locked = false;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0) {
        locked = probe.l_type != F_UNLCK;
    } else {
        probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    }
    if (!locked) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::flock(fd, LOCK_UN);
        else
            locked = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return locked;
}

bool replaceFileImpl(const std::string& replaced, const std::string& replacement, const std::string& backup,
                     DeclaredChanges* declared)
{
    ErrnoKeeper keep;
    const std::string p = toNativePath(replaced);
    const std::string s = toNativePath(replacement);
    const std::string b = toNativePath(backup);
    struct stat pStat;
    struct stat sStat;
    if (::lstat(p.c_str(), &pStat) != 0)
        return fail(pathError(errno, p));
    if (::lstat(s.c_str(), &sStat) != 0)
        return fail(pathError(errno, s));
    if (!S_ISREG(pStat.st_mode) || !S_ISREG(sStat.st_mode))
        return fail(kErrAccessDenied);
    if (pStat.st_dev == sStat.st_dev && pStat.st_ino == sStat.st_ino)
        return fail(kErrInvalidParameter);
    // Everything that can be checked is checked before the first change, so
    // that a refusal leaves nothing for the change monitor to report.
    if (existsNoFollow(b))
        return fail(kErrAlreadyExists);
    if (s_replaceLockProbe.load(std::memory_order_relaxed) && lockedByOther(p))
        return fail(kErrSharingViolation);

    const mode_t wanted = pStat.st_mode & 07777;
    const bool modeChanged = (sStat.st_mode & 07777) != wanted;
    if (modeChanged && ::chmod(s.c_str(), wanted) != 0)
        return fail(pathError(errno, s));
    auto undoMode = [&] {
        if (modeChanged)
            ::chmod(s.c_str(), sStat.st_mode & 07777);
    };

    // A link keeps the old content reachable under its own name through the
    // rename below, so the replaced name never stands empty.
    bool linked = ::link(p.c_str(), b.c_str()) == 0;
    if (!linked) {
        const int err = errno;
        const bool refused = err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOSYS;
        if (!refused) {
            undoMode();
            return fail(err == EEXIST ? kErrAlreadyExists : pathError(err, b));
        }
        const int moved = renameNoReplace(p, b, false, &linked);
        if (moved != 0) {
            undoMode();
            return fail(moved == EEXIST ? kErrAlreadyExists : pathError(moved, b));
        }
    }
    if (::rename(s.c_str(), p.c_str()) != 0) {
        const int err = errno;
        if (linked)
            ::unlink(b.c_str());
        else
            ::rename(b.c_str(), p.c_str());
        undoMode();
        return fail(pathError(err, p));
    }
    syncDirectoryOf(p);

    if (modeChanged)
        addDeclaredChange(declared, kDeclaredAttributeChange, s);
    if (linked) {
        addDeclaredChange(declared, kChangeAdded, b);
    } else {
        addDeclaredChange(declared, kChangeRenamedOld, p);
        addDeclaredChange(declared, kChangeRenamedNew, b);
    }
    addDeclaredChange(declared, kChangeRenamedOld, s);
    addDeclaredChange(declared, kChangeRenamedNew, p);
    return succeed();
}

} // namespace

std::string toNativePath(const std::string& path)
{
    std::string out = path.compare(0, 4, "\\\\?\\") == 0 ? path.substr(4) : path;
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

FileHandle openForStatus(const std::string& path)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    int fd = ::open(native.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        fail(pathError(errno, native));
        return nullptr;
    }
    auto* h = new FileHandleData;
    h->fd = fd;
    succeed();
    return h;
}

FileHandle openDirectoryForListing(const std::string& path)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // A file where a directory was expected: "the directory name is invalid".
        fail(err == ENOTDIR && existsNoFollow(native) && !isDirectoryPath(native) ? kErrDirectory
                                                                                   : pathError(err, native));
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        fail(errnoToError(errno));
        ::close(fd);
        return nullptr;
    }
    auto* h = new FileHandleData;
    h->fd = fd;
    h->dir = dir;
    succeed();
    return h;
}

bool getFileInformationByHandle(FileHandle handle, FileInformation& out)
{
    ErrnoKeeper keep;
    if (!handle)
        return fail(kErrInvalidHandle);
    struct statx sx;
    if (!statxAt(handle->fd, "", AT_EMPTY_PATH, sx))
        return fail(errnoToError(errno));
    fillInformation(sx, out);
    return succeed();
}

bool getDirectoryEntries(FileHandle handle, bool restart, void* buffer, size_t size)
{
    ErrnoKeeper keep;
    if (!handle || !handle->dir)
        return fail(kErrInvalidHandle);
    if (restart)
        ::rewinddir(handle->dir);
    char* base = static_cast<char*>(buffer);
    size_t used = 0;
    DirEntryInformation* last = nullptr;
    for (;;) {
        long pos = ::telldir(handle->dir);
        errno = 0;
        struct dirent* de = ::readdir(handle->dir);
        if (!de) {
            if (errno != 0)
                return fail(errnoToError(errno));
            break;
        }
        size_t nameLen = std::strlen(de->d_name);
        size_t need = alignedEntrySize(nameLen);
        if (used + need > size) {
            // Hand the entry to the next call.
            ::seekdir(handle->dir, pos);
            if (!last)
                return fail(kErrInsufficientBuffer);
            break;
        }
        struct statx sx;
        if (!statxAt(handle->fd, de->d_name, AT_SYMLINK_NOFOLLOW, sx)) {
            if (errno == ENOENT)
                continue; // removed since it was listed
            return fail(errnoToError(errno));
        }
        auto* e = reinterpret_cast<DirEntryInformation*>(base + used);
        std::memset(e, 0, sizeof(*e));
        e->creationTime = toFileTime(sx.stx_btime);
        e->lastAccessTime = toFileTime(sx.stx_atime);
        e->lastWriteTime = toFileTime(sx.stx_mtime);
        e->changeTime = toFileTime(sx.stx_ctime);
        e->endOfFile = static_cast<int64_t>(sx.stx_size);
        e->allocationSize = static_cast<int64_t>(sx.stx_blocks) * 512;
        e->fileAttributes = attributesOf(sx.stx_mode);
        e->fileNameLength = static_cast<uint32_t>(nameLen);
        e->fileId = static_cast<int64_t>(sx.stx_ino);
        std::memcpy(base + used + sizeof(DirEntryInformation), de->d_name, nameLen);
        if (last)
            last->nextEntryOffset = static_cast<uint32_t>(reinterpret_cast<char*>(e) - reinterpret_cast<char*>(last));
        last = e;
        used += need;
    }
    if (!last)
        return fail(kErrNoMoreFiles);
    return succeed();
}

bool closeHandle(FileHandle handle)
{
    ErrnoKeeper keep;
    if (!handle)
        return fail(kErrInvalidHandle);
    int rc = handle->dir ? ::closedir(handle->dir) : ::close(handle->fd);
    int err = errno;
    delete handle;
    return rc == 0 ? succeed() : fail(errnoToError(err));
}

bool createDirectory(const std::string& path)
{
    return createDirectoryImpl(path, nullptr);
}

bool createDirectory(const std::string& path, DeclaredChanges& declared)
{
    return createDirectoryImpl(path, &declared);
}

bool removeDirectory(const std::string& path)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    if (::rmdir(native.c_str()) == 0)
        return succeed();
    int err = errno;
    if (err == ENOTEMPTY || err == EEXIST)
        return fail(kErrDirNotEmpty);
    if (err == ENOTDIR && existsNoFollow(native))
        return fail(kErrDirectory);
    return fail(pathError(err, native));
}

bool deleteFile(const std::string& path)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    if (::unlink(native.c_str()) == 0)
        return succeed();
    return fail(pathError(errno, native));
}

bool syncFile(const std::string& path)
{
    ErrnoKeeper keep;
    const std::string native = toNativePath(path);
    const int err = syncRegularFile(native);
    return err == 0 ? succeed() : fail(pathError(err, native));
}

bool syncFolderOf(const std::string& path)
{
    ErrnoKeeper keep;
    const std::string native = toNativePath(path);
    return syncDirectoryOf(native) ? succeed() : fail(pathError(errno, parentOf(native)));
}

void setSyncObserver(SyncObserver observer)
{
    s_syncObserver.store(observer, std::memory_order_release);
}

bool moveFile(const std::string& source, const std::string& destination, uint32_t flags)
{
    return moveFileImpl(source, destination, flags, nullptr);
}

bool moveFile(const std::string& source, const std::string& destination, uint32_t flags, DeclaredChanges& declared)
{
    return moveFileImpl(source, destination, flags, &declared);
}

bool isTemporaryName(const std::string& name)
{
    const size_t prefix = sizeof(kTemporaryNamePrefix) - 1;
    const size_t suffix = sizeof(kTemporaryNameSuffix) - 1;
    return name.size() > prefix + suffix && ::strncasecmp(name.c_str(), kTemporaryNamePrefix, prefix) == 0
           && ::strncasecmp(name.c_str() + name.size() - suffix, kTemporaryNameSuffix, suffix) == 0;
}

bool copyFile(const std::string& source, const std::string& destination, DeclaredChanges& declared)
{
    ErrnoKeeper keep;
    const std::string src = toNativePath(source);
    const std::string dst = toNativePath(destination);
    struct stat st;
    const int in = openCopySource(src, st, kErrAccessDenied);
    if (in < 0)
        return false;
    // Known before any byte is copied; the landing rename checks again.
    if (existsNoFollow(dst)) {
        ::close(in);
        return fail(kErrAlreadyExists);
    }
    LandingOptions options;
    options.mode = st.st_mode & 0777;
    const int err = landThroughTemporary(in, dst, options);
    ::close(in);
    if (err)
        return failLanding(err, dst);
    addDeclaredChange(&declared, kChangeAdded, dst);
    return succeed();
}

uint32_t getFileAttributes(const std::string& path)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) {
        fail(pathError(errno, native));
        return kInvalidFileAttributes;
    }
    succeed();
    return attributesOf(st.st_mode);
}

bool setFileAttributes(const std::string& path, uint32_t attributes)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    struct stat st;
    if (::stat(native.c_str(), &st) != 0)
        return fail(pathError(errno, native));
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & kFileAttrReadOnly) ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (::chmod(native.c_str(), mode) != 0)
        return fail(pathError(errno, native));
    return succeed();
}

bool restrictDirectoryToOwner(const std::string& path)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    if (::chmod(native.c_str(), S_IRWXU) != 0)
        return fail(pathError(errno, native));
    DIR* dir = ::opendir(native.c_str());
    if (!dir)
        return fail(pathError(errno, native));
    uint32_t failure = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string file = native + "/" + entry->d_name;
        struct stat st;
        // Links are left alone: chmod would change what they point to.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if ((st.st_mode & 07777) != (S_IRUSR | S_IWUSR) && ::chmod(file.c_str(), S_IRUSR | S_IWUSR) != 0 && !failure)
            failure = pathError(errno, file);
    }
    ::closedir(dir);
    return failure ? fail(failure) : succeed();
}

namespace {

void fillEntryStatus(const struct statx& sx, EntryStatus& out)
{
    out.inode = sx.stx_ino;
    out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.size = sx.stx_size;
    out.birthTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : 0;
    out.birthNanoseconds = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_nsec : 0;
    out.mtimeSeconds = sx.stx_mtime.tv_sec;
    out.mtimeNanoseconds = sx.stx_mtime.tv_nsec;
    out.mode = sx.stx_mode;
}

} // namespace

int openReadNoFollow(const std::string& path, EntryStatus& out)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    // O_NONBLOCK: opening a FIFO without a writer, or a device, must not
    // wait; on a regular file the flag changes nothing.
    const int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail(pathError(errno, native));
        return -1;
    }
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        const uint32_t code = errnoToError(errno);
        ::close(fd);
        fail(code);
        return -1;
    }
    fillEntryStatus(sx, out);
    out.mountRoot = false;
    out.compressed = (sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_COMPRESSED) != 0;
    out.encrypted = (sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_ENCRYPTED) != 0;
    succeed();
    return fd;
}

uint32_t statNoFollow(const std::string& path, EntryStatus& out)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    struct statx sx;
    if (::statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0) {
        uint32_t code = pathError(errno, native);
        fail(code);
        return code;
    }
    // An inode number of 0 would collide with every other such entry once it
    // is used as the file's id.
    if (sx.stx_ino == 0) {
        fail(kErrInvalidData);
        return kErrInvalidData;
    }
    fillEntryStatus(sx, out);
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        out.mountRoot = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    else
        out.mountRoot = S_ISDIR(sx.stx_mode) && onOtherDeviceThanParent(native, sx);
    out.compressed = (sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_COMPRESSED) != 0;
    out.encrypted = (sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_ENCRYPTED) != 0;
    succeed();
    return kErrSuccess;
}

bool listNames(const std::string& dir, std::vector<DirName>& out)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(dir);
    DIR* d = ::opendir(native.c_str());
    if (!d)
        return fail(errno == ENOTDIR ? kErrDirectory : pathError(errno, native));
    for (;;) {
        errno = 0;
        struct dirent* de = ::readdir(d);
        if (!de) {
            int err = errno;
            ::closedir(d);
            return err ? fail(errnoToError(err)) : succeed();
        }
        if (de->d_name[0] == '.' && (de->d_name[1] == 0 || (de->d_name[1] == '.' && de->d_name[2] == 0)))
            continue;
        out.push_back(DirName{de->d_name, de->d_ino, entryTypeOf(de->d_type)});
    }
}

bool setOwnerWritable(const std::string& path, bool writable)
{
    return setOwnerWritableImpl(path, writable, nullptr);
}

bool setOwnerWritable(const std::string& path, bool writable, DeclaredChanges& declared)
{
    return setOwnerWritableImpl(path, writable, &declared);
}

bool setCompressed(const std::string& path, bool compressed)
{
    return setCompressedImpl(path, compressed);
}

bool setCompressed(const std::string& path, bool compressed, DeclaredChanges& /*declared*/)
{
    return setCompressedImpl(path, compressed);
}

bool setMtime(const std::string& path, int64_t seconds, uint32_t nanoseconds)
{
    return setMtimeImpl(path, seconds, nanoseconds, nullptr);
}

bool setMtime(const std::string& path, int64_t seconds, uint32_t nanoseconds, DeclaredChanges& declared)
{
    return setMtimeImpl(path, seconds, nanoseconds, &declared);
}

bool isReadable(const std::string& path)
{
    ErrnoKeeper keep;
    std::string native = toNativePath(path);
    if (::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_SYMLINK_NOFOLLOW | AT_EACCESS) != 0)
        return fail(pathError(errno, native));
    return succeed();
}

int toNativeOpenFlags(int flags)
{
    int native = O_CLOEXEC;
    switch (flags & 3) {
    case kOpenWriteOnly: native |= O_WRONLY; break;
    case kOpenReadWrite: native |= O_RDWR; break;
    default: native |= O_RDONLY; break;
    }
    // Append only places the position at the end once the file is open (the
    // opener seeks there); it does not force every later write to the end.
    if (flags & kOpenCreate)
        native |= O_CREAT;
    if (flags & kOpenTruncate)
        native |= O_TRUNC;
    if ((flags & kOpenExclusive) && (flags & kOpenCreate))
        native |= O_EXCL;
    return native;
}

KernelCopyResult copyFileInKernel(int sourceFd, int destinationFd, int64_t& copied)
{
    ErrnoKeeper keeper;
    struct stat source;
    struct stat destination;
    if (::fstat(sourceFd, &source) != 0 || ::fstat(destinationFd, &destination) != 0) {
        setLastErrorFromErrno();
        return KernelCopyResult::kFailed;
    }
    // Special files (pipes, devices, pseudo files whose size reads as 0) may
    // answer an in-kernel copy with an early end: only regular files go.
    if (!S_ISREG(source.st_mode) || !S_ISREG(destination.st_mode))
        return KernelCopyResult::kUnsupported;
    const off_t start = ::lseek(sourceFd, 0, SEEK_CUR);
    // One call moves at most a little under 2 GiB; short copies are normal.
    constexpr size_t kStep = size_t(1) << 30;
    bool first = true;
    for (;;) {
        const ssize_t n = ::copy_file_range(sourceFd, nullptr, destinationFd, nullptr, kStep, 0);
        if (n > 0) {
            copied += n;
            first = false;
            continue;
        }
        if (n == 0) {
            // An end before the size the file had when the copy began, on the
            // first call, means the file system does not copy this file so.
            if (first && start >= 0 && start < source.st_size)
                return KernelCopyResult::kUnsupported;
            succeed();
            return KernelCopyResult::kDone;
        }
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL)
            return KernelCopyResult::kUnsupported;
        setLastError(errnoToError(err));
        return KernelCopyResult::kFailed;
    }
}

bool replaceFile(const std::string& replaced, const std::string& replacement, const std::string& backup)
{
    return replaceFileImpl(replaced, replacement, backup, nullptr);
}

bool replaceFile(const std::string& replaced, const std::string& replacement, const std::string& backup,
                 DeclaredChanges& declared)
{
    return replaceFileImpl(replaced, replacement, backup, &declared);
}

void setReplaceLockProbe(bool on)
{
    s_replaceLockProbe.store(on, std::memory_order_relaxed);
}

bool replaceLockProbe()
{
    return s_replaceLockProbe.load(std::memory_order_relaxed);
}

} // namespace ovplatform
