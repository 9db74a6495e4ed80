// The HTTP proxy's part of an outgoing connection: opens the TCP stream of a
// connection to its server through a tunnel of the proxy. The connection
// manager makes one per socket class from the installed factory
// (OvConnectionManager::setProxyConnectorFactory), writes the proxy settings
// into it before every connect, and then runs the SSL handshake (for an SSL
// connection) and opens the connection on the event loop itself. Called on the
// connecting thread, one connect at a time per connector.
#pragma once

#include "OvString.h"

class ACE_SOCK_Stream;
class ACE_Time_Value;
class OvStringInetAddr;

class OvProxyConnector {
public:
    // The error numbers of a refused CONNECT: the proxy refused the
    // credentials of a scheme other than NTLM, or of NTLM.
    static constexpr int kCredentialsRefused = 20004;
    static constexpr int kNtlmCredentialsRefused = 20005;

    virtual ~OvProxyConnector() = default;

    virtual void setProxy(const OvString& host, int port, const OvString& userName, const OvString& password,
                          const OvString& domain) = 0;
    // Connects stream to target through the proxy and returns once the tunnel
    // stands (the proxy's reply consumed) or has failed: 0, or -1 with errno
    // set (one of the two above when the proxy refused the credentials).
    // timeout null: no limit.
    virtual int connect(ACE_SOCK_Stream& stream, const OvStringInetAddr& target, const ACE_Time_Value* timeout) = 0;
};
