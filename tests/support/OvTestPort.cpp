#include "OvTestPort.h"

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
