// The platform's calls report through the thread's last error and leave
// errno as they found it, so that a caller that cleared errno can tell a
// platform code from a C-library one; each public function keeps one of these.
#pragma once

#include <cerrno>

namespace ovplatform {

class ErrnoKeeper {
public:
    ErrnoKeeper() : m_saved(errno) {}
    ~ErrnoKeeper() { errno = m_saved; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int m_saved;
};

} // namespace ovplatform
