#include "OvPlatformProcessLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "OvPlatformError.h"

namespace ovplatform {

ProcessLock::ProcessLock(const std::string& lockFilePath) : m_path(lockFilePath) {}

ProcessLock::~ProcessLock() { unlock(); }

bool ProcessLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    const int saved = errno;
    int fd;
    do {
        // Beside a store of the user's own: the owner's alone too.
        fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setLastErrorFromErrno();
        errno = saved;
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK)
            setLastError(kErrBusy);
        else
            setLastErrorFromErrno();
        ::close(fd);
        errno = saved;
        return false;
    }
    m_fd = fd;
    errno = saved;
    return true;
}

void ProcessLock::unlock()
{
    if (m_fd < 0)
        return;
    const int saved = errno;
    // Closing the last descriptor of the open file releases the lock; the
    // explicit unlock also covers a copy a forked child still holds.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    errno = saved;
}

} // namespace ovplatform
