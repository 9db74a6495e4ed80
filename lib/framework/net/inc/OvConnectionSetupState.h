// How a connection was attempted, kept by the connection for whoever decides
// on retries. The connection layer records failed attempts in it.
#pragma once

struct OvConnectionSetupState {
    bool m_proxyAuthorizationFailed = false;
    bool m_proxyAttemptFailed = false;
    bool m_directAttemptFailed = false;
    // The current attempt goes through the proxy.
    bool m_throughProxy = false;
};
