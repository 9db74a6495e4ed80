// How a connection was attempted, kept by the connection for whoever decides
// on retries. The connection manager creates it for every new connection and
// notes the route of each attempt; the connection records failed attempts.
#pragma once

#include <string>

struct OvConnectionSetupState {
    // The authentication scheme a proxy demanded when it refused the
    // connection, so that the login can tell the user which credentials the
    // proxy wants.
    enum ProxyAuthScheme { PROXY_AUTH_NONE = 0, PROXY_AUTH_BASIC = 1, PROXY_AUTH_NTLM = 2 };

    // The proxy refused our credentials: retry later on the same route.
    bool m_proxyAuthorizationFailed = false;
    bool m_proxyAttemptFailed = false;
    bool m_directAttemptFailed = false;
    // The current attempt goes through the proxy.
    bool m_throughProxy = false;
    std::string m_note;
    // Set with m_proxyAuthorizationFailed by the connection manager.
    ProxyAuthScheme m_proxyAuthScheme = PROXY_AUTH_NONE;
};
