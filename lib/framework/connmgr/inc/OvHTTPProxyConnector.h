// Opens a TCP stream through an HTTP proxy: connects to the proxy, asks it
// for a tunnel with CONNECT, answers its authentication challenges and
// returns the stream positioned after the proxy's reply. Usable as the peer
// connector of ACE_Connector (synchronously: connect returns 0 or -1). The
// connection manager writes the proxy settings before each connect.
//
// Failures set errno: 20000 plus the exchange's result (20003 redirect, 20004
// credentials refused, 20005 NTLM refused, 20006 any other failure of the
// exchange, including a proxy that does not answer within the time-out);
// a proxy that cannot be reached keeps the connect's own error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <ace/Addr.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>

#include "OvProxyConnector.h"
#include "OvProxyCredentials.h"
#include "OvString.h"

class OvConnectionManager;
class OvHTTPProxyHelper;
class OvStringInetAddr;

class OvHTTPProxyConnector : public OvProxyConnector {
public:
    typedef ACE_Addr PEER_ADDR;
    typedef ACE_SOCK_Stream PEER_STREAM;
    using Clock = std::chrono::steady_clock;

    // manager: where the NTLM use-SSPI flag and the default connect time-out
    // are kept; null means the process-wide manager.
    explicit OvHTTPProxyConnector(OvConnectionManager* manager = nullptr);

    void setProxy(const OvString& host, uint16_t port);
    // The connection manager's way in: the proxy and its account, then a
    // connect to the target.
    void setProxy(const OvString& host, int port, const OvString& userName, const OvString& password,
                  const OvString& domain) override;
    int connect(ACE_SOCK_Stream& stream, const OvStringInetAddr& target, const ACE_Time_Value* timeout) override;
    void setCredentials(const OvProxyCredentials& credentials) { m_credentials = credentials; }
    const OvString& getProxyHost() const { return m_proxyHost; }
    uint16_t getProxyPort() const { return m_proxyPort; }

    // remote must be an OvStringInetAddr. Without a time-out (or with a
    // zero one) the manager's connect time-out bounds the whole exchange.
    int connect(ACE_SOCK_Stream& stream, const ACE_Addr& remote, const ACE_Time_Value* timeout = nullptr,
                const ACE_Addr& local = ACE_Addr::sap_any, int reuseAddr = 0, int flags = 0, int perms = 0);
    // Closes the stream and opens it to the proxy again (non-blocking).
    int reconnectStream(ACE_SOCK_Stream& stream, const ACE_INET_Addr& proxy, const ACE_Addr& local, int reuseAddr,
                        int flags, int perms, Clock::time_point deadline);

    // What ACE_Connector asks of a peer connector; connects here never stay
    // pending.
    int complete(ACE_SOCK_Stream&, ACE_Addr* = nullptr, const ACE_Time_Value* = nullptr) { return 0; }
    bool reset_new_handle(ACE_HANDLE) { return false; }

    OvConnectionManager& getManager() const;
    // The deadline a connect with the given time-out (or none) runs to.
    Clock::time_point deadlineFor(const ACE_Time_Value* timeout) const;

private:
    int negotiate(ACE_SOCK_Stream& stream, const ACE_INET_Addr& proxy, const OvString& host, uint16_t port,
                  const ACE_Addr& local, int reuseAddr, int flags, int perms, Clock::time_point deadline);

    OvConnectionManager* m_manager;
    OvString m_proxyHost;
    uint16_t m_proxyPort = 8080;
    OvProxyCredentials m_credentials;
    ACE_SOCK_Connector m_connector;
};
