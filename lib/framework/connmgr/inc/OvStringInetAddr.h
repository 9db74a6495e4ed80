// An address that is not resolved here: the host name and port of the server
// a proxy is asked to tunnel to.
#pragma once

#include <cstdint>

#include <ace/Addr.h>

#include "OvString.h"

class OvStringInetAddr : public ACE_Addr {
public:
    OvStringInetAddr() : ACE_Addr(-1, -1) {}
    OvStringInetAddr(const OvString& host, uint16_t port) : ACE_Addr(-1, -1), m_host(host), m_port(port) {}

    const OvString& getHost() const { return m_host; }
    uint16_t getPort() const { return m_port; }
    void setHost(const OvString& host) { m_host = host; }
    void setPort(uint16_t port) { m_port = port; }

private:
    OvString m_host;
    uint16_t m_port = 0;
};
