// How a connection was attempted, kept by the connection for whoever decides
// on retries. The connection layer records failed attempts in it.
#pragma once

struct OvConnectionSetupState {
    // The authentication scheme a proxy demanded when it refused the
    // connection, so that the login can tell the user which credentials the
    // proxy wants.
    enum ProxyAuthScheme { PROXY_AUTH_NONE = 0, PROXY_AUTH_BASIC = 1, PROXY_AUTH_NTLM = 2 };

    bool m_proxyAuthorizationFailed = false;
    bool m_proxyAttemptFailed = false;
    bool m_directAttemptFailed = false;
    // The current attempt goes through the proxy.
    bool m_throughProxy = false;
    // Set with m_proxyAuthorizationFailed by the proxy connector.
    ProxyAuthScheme m_proxyAuthScheme = PROXY_AUTH_NONE;
};
