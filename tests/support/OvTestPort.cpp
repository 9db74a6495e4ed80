#include "OvTestPort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

uint16_t ovTestFreeLoopbackPort()
{
    ACE_SOCK_Acceptor probe;
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    if (probe.open(any, 1) == -1)
        return 0;
    ACE_INET_Addr bound;
    probe.get_local_addr(bound);
    probe.close();
    return bound.get_port_number();
}

OvTestClosedLoopbackPort::OvTestClosedLoopbackPort()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

OvTestClosedLoopbackPort::~OvTestClosedLoopbackPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
