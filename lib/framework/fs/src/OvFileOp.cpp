/*
 * Changes files and directories through two layers: move, mkdir, rmdir and unlink use the
 * ovplatform calls, while copy and open go to ACE, so the code returned and the text logged depend
 * on the layer that failed. move and copy can have mkdir create the destination's parent, and
 * mkdir calls itself for missing ancestors. A recursive rmdir lists the directory with
 * OvDirectoryReader, passing files to unlink and subdirectories to itself. errno is cleared ahead
 * of the system calls, so that a value found afterwards was not left over from earlier work.
 */
#include "OvFileOp.h"

#include <cerrno>

#include <ace/ACE.h>
#include <ace/FILE_Addr.h>
#include <ace/FILE_Connector.h>
#include <ace/FILE_IO.h>
#include <ace/OS_NS_errno.h>
#include <ace/OS_NS_fcntl.h>
#include <ace/OS_NS_string.h>
#include <ace/OS_NS_unistd.h>

#include "OvDirectoryReader.h"
#include "OvException.h"
#include "OvFileStat.h"
#include "OvFsLastError.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvPlatformError.h"

OvLogger* OvFileOp::s_plog = ovGetLogger(L"framework.fileop");

namespace {

// The limit is inclusive: open sends a path of 247 characters through the ACE connector, and one
// of 248 through the long-path form.
const size_t kMaxShortPath = 247;
const size_t kCopyChunk = 4096;

// The standard description of an errno value.
OvString errnoText(int code)
{
    return ovWiden(ACE_OS::strerror(code));
}

// errno when the C layer set it, else the platform's own code.
int platformError()
{
    return static_cast<int>(ovplatform::getLastError());
}

// The file-system form of a path handed to the C layer (ACE) directly.
std::string nativePath(const OvString& path)
{
    return ovplatform::toNativePath(ovToOsString(path));
}

// Makes the parent directory of path with its missing ancestors; 0 also when
// there is nothing to make.
int makeParentOf(const OvString& path)
{
    OvString parent;
    if (!getParentPath(path, parent))
        return 0;
    int rc = OvFileOp::mkdir(parent, true);
    // A parent that already exists is just what the caller needs, so 17 counts as success here;
    // other codes are passed on.
    return rc == EEXIST ? 0 : rc;
}

// Closes the handle on every way out of copy, including the early error returns. A copy of this
// object would close the same handle twice, so create it in place and do not pass it by value.
struct HandleCloser {
    ACE_HANDLE handle;
    ~HandleCloser()
    {
        if (handle != ACE_INVALID_HANDLE)
            ACE_OS::close(handle);
    }
};

} // namespace

int OvFileOp::move(const OvString& source, const OvString& destination, bool replace, bool createParent)
{
    if (createParent) {
        int rc = makeParentOf(destination);
        if (rc != 0) {
            OV_LOG(s_plog, 5, L"move from \"" << source << L"\" to \"" << destination << L"\" failed in mkdir with error "
                                              << rc << L": " << errnoText(rc));
            return rc;
        }
    }

    // toLongPath returns a reference that may refer to the scratch string, so each path needs its
    // own, and both must live until the move is done.
    OvString srcScratch, dstScratch;
    const OvString& src = toLongPath(source, srcScratch);
    const OvString& dst = toLongPath(destination, dstScratch);
    uint32_t flags = ovplatform::kMoveCopyAllowed | ovplatform::kMoveWriteThrough;
    if (replace)
        flags |= ovplatform::kMoveReplaceExisting;
    errno = 0;
    if (ovplatform::moveFile(ovToOsString(src), ovToOsString(dst), flags))
        return 0;
    // Read before logging, because writing the log line makes system calls of its own that could
    // replace the last error.
    int code = platformError();
    OV_LOG(s_plog, 5, L"move from \"" << source << L"\" to \"" << destination << L"\" failed in MoveFileEx with error "
                                      << code << L": " << formatErrorMessage(static_cast<uint32_t>(code)));
    return code;
}

int OvFileOp::copy(const OvString& source, const OvString& destination, bool overwrite, bool createParent)
{
#define OV_COPY_PREFIX L"copy from \"" << source << L"\" to \"" << destination << L"\""
    // Tested before any parent is made, so a refusal here leaves no new directories behind, and
    // the log line can show the size and attributes of the file in the way.
    if (!overwrite) {
        OvFileStat existing;
        if (OvFileStat::stat(existing, destination) == 0) {
            OV_LOG(s_plog, 5, OV_COPY_PREFIX << L" failed: dest exists " << existing);
            return EEXIST;
        }
    }

    if (createParent) {
        int rc = makeParentOf(destination);
        if (rc != 0) {
            OV_LOG(s_plog, 5, OV_COPY_PREFIX << L" failed in mkdir with error " << rc << L": " << errnoText(rc));
            return rc;
        }
    }

    errno = 0;
    // Opened before the destination, so a source that is missing or unreadable neither creates nor
    // changes the destination file.
    HandleCloser src{ACE_OS::open(nativePath(source).c_str(), ovplatform::toNativeOpenFlags(kOpenReadOnly))};
    if (src.handle == ACE_INVALID_HANDLE) {
        int code = errno;
        OV_LOG(s_plog, 5, OV_COPY_PREFIX << L" failed in open src with error " << code << L": " << errnoText(code));
        return code;
    }
    // Without overwrite the destination must still be new when it is created:
    // one that appeared since the check above is not overwritten.
    int dstFlags = kOpenWriteOnly | kOpenCreate | (overwrite ? 0 : kOpenExclusive);
    HandleCloser dst{ACE_OS::open(nativePath(destination).c_str(), ovplatform::toNativeOpenFlags(dstFlags))};
    if (dst.handle == ACE_INVALID_HANDLE) {
        int code = errno;
        OV_LOG(s_plog, 5, OV_COPY_PREFIX << L" failed in open dst with error " << code << L": " << errnoText(code));
        return code;
    }

    char buffer[kCopyChunk];
    ACE_OFF_T total = 0;
    // A source of 10000 bytes is read as 4096, 4096 and 1808, and the next read returns 0 and ends
    // the loop with total at 10000. Had the old destination been 12000 bytes long, the truncation
    // below would remove its last 2000.
    for (;;) {
        // Cleared in every round, because the short-write check below treats 0 as "no reason
        // given"; an old value would be reported as the cause of the failure.
        errno = 0;
        ssize_t got = ACE_OS::read(src.handle, buffer, sizeof(buffer));
        if (got < 0) {
            int code = errno;
            OV_LOG(s_plog, 5, OV_COPY_PREFIX << L" failed in recv: read " << got << L" with error " << code << L": "
                                             << errnoText(code));
            return code;
        }
        if (got == 0)
            break;
        size_t sent = 0;
        // write_n keeps writing until the whole chunk is out or a write fails, so a smaller count
        // in sent means failure and not a partial write to be continued.
        ACE::write_n(dst.handle, buffer, static_cast<size_t>(got), &sent);
        if (sent < static_cast<size_t>(got)) {
            // A short write without errno is a full disk; never report it as 0.
            int code = errno != 0 ? errno : ENOSPC;
            OV_LOG(s_plog, 5, OV_COPY_PREFIX << L" failed in send: sent " << sent << L" of " << got << L" with error "
                                             << code << L": " << errnoText(code));
            return code;
        }
        total += got;
    }
    // The destination is opened without truncation, so that copying a file
    // onto itself (or a link to it) keeps its content; cutting it to the
    // copied length afterwards drops what a longer old destination had beyond.
    if (ACE_OS::ftruncate(dst.handle, total) != 0) {
        int code = errno;
        OV_LOG(s_plog, 5, OV_COPY_PREFIX << L" failed in truncate at " << total << L" with error " << code << L": "
                                         << errnoText(code));
        return code;
    }
    return 0;
#undef OV_COPY_PREFIX
}

int OvFileOp::mkdir(const OvString& path, bool recursive)
{
    // A bare drive cannot be created, only found: it gives 17 when present and 2 when missing,
    // whatever recursive says.
    if (isDriveOnly(path)) {
        OvFileStat drive;
        if (OvFileStat::stat(drive, path) == 0)
            return EEXIST;
        OV_LOG(s_plog, 5, L"mkdir \"" << path << L"\" failed on missing drive");
        return ENOENT;
    }

    OvString scratch;
    const OvString& longPath = toLongPath(path, scratch);
    errno = 0;
    if (ovplatform::createDirectory(ovToOsString(longPath)))
        return 0;
    int code = platformError();
    if (code == ovplatform::kErrAlreadyExists)
        return EEXIST;
    // With only /a present, making /a/b/c fails here first, the nested call makes /a/b, and the
    // second attempt then makes /a/b/c. The recursion stops at the first ancestor that exists or
    // can be made. Without recursive the code goes on to the log and is returned.
    if (code == ovplatform::kErrPathNotFound && recursive) {
        OvString parent;
        if (!getParentPath(path, parent))
            return ENOENT;
        int rc = mkdir(parent, true);
        // 17 is accepted because another thread may have made the parent since the first attempt;
        // any other code ends the whole chain, already logged by the nested call or by none if no
        // parent path was found.
        if (rc != 0 && rc != EEXIST)
            return rc;
        errno = 0;
        if (ovplatform::createDirectory(ovToOsString(longPath)))
            return 0;
        code = platformError();
        // Another thread may have made it in the meantime; that is success
        // for a caller that only needs the directory to exist.
        if (code == ovplatform::kErrAlreadyExists)
            return EEXIST;
    }
    OV_LOG(s_plog, 5, L"mkdir \"" << longPath << L"\" failed with error " << code << L": "
                                  << formatErrorMessage(static_cast<uint32_t>(code)));
    return code;
}

int OvFileOp::rmdir(const OvString& path, bool recursive)
{
    OvString scratch;
    const OvString& longPath = toLongPath(path, scratch);
    errno = 0;
    // Tried directly first, so an empty directory is removed without being listed; only a "not
    // empty" failure leads to the walk below.
    if (ovplatform::removeDirectory(ovToOsString(longPath)))
        return 0;
    int code = ovFsLastErrorCode();
    if (code == ovplatform::kErrFileNotFound)
        return code;

    // "Not empty" as the C runtime (EEXIST 17, ENOTEMPTY 41) or the platform
    // (145) reports it.
    const bool notEmpty = code == 17 || code == 41 || code == ovplatform::kErrDirNotEmpty;
    if (notEmpty && recursive) {
        // Every level of nesting keeps its own reader, with one open handle and a buffer of 8192
        // bytes, on the stack until its contents are gone.
        OvDirectoryReader reader(path);
        int rc = reader.open();
        if (rc != 0) {
            OV_LOG(s_plog, 5, L"rmdir \"" << path << L"\" failed in openDirHandle with error " << rc << L": "
                                          << errnoText(rc));
            return rc;
        }
        int error = 0;
        // The reader holds copies of the entry's name and status, so deleting the entry does not
        // disturb the walk. A listing error ends the loop, and the removal below then decides the
        // result.
        while (reader.next(error) && error == 0) {
            // Entry status is the entry's own, so a link to a directory is
            // deleted as a link and the walk never leaves the tree.
            rc = reader.getEntryStat().isDirectory() ? rmdir(reader.getEntryPath(), true)
                                                     : unlink(reader.getEntryPath());
            // The first entry that cannot be removed stops the whole operation with its code;
            // entries deleted before it stay deleted.
            if (rc != 0) {
                reader.close();
                return rc;
            }
        }
        // The listing handle is released before the removal, since an open handle can keep a
        // directory from going away.
        reader.close();
        errno = 0;
        if (ovplatform::removeDirectory(ovToOsString(longPath)))
            return 0;
        int again = platformError();
        OV_LOG(s_plog, 5, L"rmdir \"" << longPath << L"\" failed with error " << again << L": "
                                      << formatErrorMessage(static_cast<uint32_t>(again)));
        return again;
    }

    uint32_t platformCode = ovplatform::getLastError();
    OV_LOG(s_plog, 5, L"rmdir \"" << longPath << L"\" failed with error " << platformCode << L": "
                                  << formatErrorMessage(platformCode));
    return code;
}

int OvFileOp::unlink(const OvString& path)
{
    OvString scratch;
    const OvString& longPath = toLongPath(path, scratch);
    const std::string osPath = ovToOsString(longPath);
    errno = 0;
    if (ovplatform::deleteFile(osPath))
        return 0;
    uint32_t code = ovplatform::getLastError();
    if (code == ovplatform::kErrAccessDenied) {
        uint32_t attributes = ovplatform::getFileAttributes(osPath);
        // The query itself can fail, and its invalid value must not be read as a set of attribute
        // bits. Access denied for any reason other than the read-only bit is reported without a
        // second attempt.
        if (attributes != ovplatform::kInvalidFileAttributes && (attributes & ovplatform::kFileAttrReadOnly)) {
            // Only the read-only bit is cleared; the other attributes are written back as they
            // were.
            ovplatform::setFileAttributes(osPath, attributes & ~ovplatform::kFileAttrReadOnly);
            if (ovplatform::deleteFile(osPath))
                return 0;
            code = ovplatform::getLastError();
        }
    }
    OV_LOG(s_plog, 5, L"unlink \"" << path << L"\" failed with error " << code << L": " << formatErrorMessage(code));
    return static_cast<int>(code);
}

int OvFileOp::open(const OvString& path, ACE_FILE_IO& file, int flags)
{
    const int nativeFlags = ovplatform::toNativeOpenFlags(flags);
    // Both branches leave the open handle in file, but their failures differ: the connector branch
    // returns the errno value itself, the long-path branch translates it to a platform code first.
    // Each one logs with the text function that fits its kind of code.
    if (path.size() <= kMaxShortPath) {
        ACE_FILE_Connector connector;
        ACE_FILE_Addr address(nativePath(path).c_str());
        errno = 0;
        if (connector.connect(file, address, nullptr, ACE_Addr::sap_any, 0, nativeFlags, ACE_DEFAULT_FILE_PERMS) != 0) {
            int code = errno;
            OV_LOG(s_plog, 5, L"open \"" << path << L"\" with flags " << flags << L" failed with error " << code << L": "
                                         << errnoText(code));
            return code;
        }
    } else {
        OvString longPath = path;
        convertToLongPath(longPath);
        errno = 0;
        ACE_HANDLE handle = ACE_OS::open(nativePath(longPath).c_str(), nativeFlags, ACE_DEFAULT_FILE_PERMS);
        if (handle == ACE_INVALID_HANDLE) {
            uint32_t code = ovplatform::errnoToError(errno);
            OV_LOG(s_plog, 5, L"open \"" << longPath << L"\" with flags " << flags << L" failed with error " << code
                                         << L": " << formatErrorMessage(code));
            return static_cast<int>(code);
        }
        // From here on the caller's object holds the handle, just as after a successful connect,
        // so closing it is up to the caller.
        file.set_handle(handle);
    }
    // Tests the caller's flags, not nativeFlags, because the two may number the same option
    // differently.
    if (flags & kOpenAppend)
        ACE_OS::lseek(file.get_handle(), 0, SEEK_END);
    return 0;
}
