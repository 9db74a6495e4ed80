#include "OvPlatformWakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "OvPlatformError.h"

namespace ovplatform {

Wakeup::Wakeup() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_fd < 0)
        setLastErrorFromErrno();
}

Wakeup::~Wakeup()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Wakeup::signal()
{
    if (m_fd < 0)
        return;
    const uint64_t one = 1;
    // EAGAIN means the counter is full, so the descriptor is readable
    // already; EINTR is retried, since a lost signal would strand the owner.
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool Wakeup::drain()
{
    if (m_fd < 0)
        return false;
    uint64_t count = 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, &count, sizeof count);
        if (n == static_cast<ssize_t>(sizeof count))
            return count != 0;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

} // namespace ovplatform
