#include "OvPlatformFileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvPlatformError.h"
#include "OvPlatformErrnoKeeper.h"

namespace ovplatform {

FileLockProbe probeFileLock(const std::string& path)
{
    ErrnoKeeper keeper;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        setLastErrorFromErrno();
        return FileLockProbe::kUnreadable;
    }
    if (S_ISLNK(st.st_mode))
        return FileLockProbe::kFree;
    if (S_ISDIR(st.st_mode)) {
        const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (dir < 0) {
            setLastErrorFromErrno();
            return FileLockProbe::kUnreadable;
        }
        ::close(dir);
        return FileLockProbe::kFree;
    }
    if (!S_ISREG(st.st_mode))
        return FileLockProbe::kFree;
    // Read-only and non-blocking: the probe must neither need write access
    // nor hang on a file another process made special; O_NOFOLLOW keeps a
    // link swapped in since lstat from leading elsewhere.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        setLastErrorFromErrno();
        return FileLockProbe::kUnreadable;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    probe.l_pid = 0;
    const int rc = ::fcntl(fd, F_OFD_GETLK, &probe);
    if (rc != 0) {
        setLastErrorFromErrno();
        ::close(fd);
        return FileLockProbe::kUnreadable;
    }
    ::close(fd);
    return probe.l_type == F_UNLCK ? FileLockProbe::kFree : FileLockProbe::kLocked;
}

} // namespace ovplatform
