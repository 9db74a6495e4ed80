#include "OvTestPort.h"

#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

namespace {

// The lowest port the kernel hands out for outgoing connections and for a
// bind to port 0; 0 when unknown.
unsigned ephemeralLow()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    unsigned high = 0;
    if (range >> low >> high && low > 20000 && low <= 65535)
        return low;
    return 0;
}

// Whether the port can be bound on 127.0.0.1 now; port 0 asks the kernel
// for one. The port bound, or 0.
uint16_t probe(uint16_t port)
{
    ACE_SOCK_Acceptor acceptor;
    ACE_INET_Addr address(port, "127.0.0.1");
    if (acceptor.open(address, 1) == -1)
        return 0;
    ACE_INET_Addr bound;
    acceptor.get_local_addr(bound);
    acceptor.close();
    return bound.get_port_number();
}

// Takes the port for the rest of this process's life, against every other
// test process of this user on the machine: a lock on a file named after the
// port, which each of them tries before it hands a port out. A service under
// test that is stopped and started again on its port (its clients know it)
// then finds it free, instead of taken by another test that picked it at
// random meanwhile. False when another process holds it; true as well when
// no register can be kept (the pick is then as good as the bind alone).
bool reserve(uint16_t port)
{
    static const std::string folder = "/tmp/ovtest-ports-" + std::to_string(::getuid());
    static const bool usable = [] {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat info = {};
        return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
               (info.st_mode & 0077) == 0;
    }();
    if (!usable)
        return true;
    const std::string name = folder + "/" + std::to_string(port);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Left open: the lock ends with the process.
    return true;
}

} // namespace

uint16_t ovTestFreeLoopbackPort()
{
    // A port the kernel picks comes from the range it also gives every
    // outgoing connection, so a parallel test's connection could take it
    // before the service under test binds it. Below that range a port is
    // only ever taken by a bind, and two tests picking at random rarely
    // pick the same one.
    if (const unsigned low = ephemeralLow()) {
        static std::mutex lock;
        static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
        std::uniform_int_distribution<unsigned> pick(10000, low - 1);
        for (int attempt = 0; attempt < 50; ++attempt) {
            uint16_t port = 0;
            {
                std::lock_guard<std::mutex> guard(lock);
                port = static_cast<uint16_t>(pick(random));
            }
            if (reserve(port) && probe(port) == port)
                return port;
        }
    }
    return probe(0);
}

OvTestClosedLoopbackPort::OvTestClosedLoopbackPort() : OvTestClosedLoopbackPort(false) {}

OvTestClosedLoopbackPort::OvTestClosedLoopbackPort(bool listen)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        (!listen || ::listen(m_fd, 8) == 0))
        m_port = ntohs(address.sin_port);
}

OvTestClosedLoopbackPort::~OvTestClosedLoopbackPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
