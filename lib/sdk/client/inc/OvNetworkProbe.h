// What the client's network check asks of the connection layer: whether the
// computer has a network at all, and whether a host can be reached directly.
// The connection manager provides it to the client API.
#pragma once

#include <functional>
#include <string>

class OvNetworkProbe {
public:
    virtual ~OvNetworkProbe() = default;
    virtual bool isNetworkAvailable() = 0;
    // Tries a direct connection to host:port and calls done once, with true
    // when it was established, false when it failed or timed out; done may
    // run on another thread, before or after this returns.
    virtual void testConnection(std::function<void(bool)> done, int timeoutSeconds, int port,
                                const std::string& host) = 0;
};
