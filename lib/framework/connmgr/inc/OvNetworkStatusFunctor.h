// Hears the result of a test connection (OvConnectionManager::testConnection)
// once, on an event-loop thread or the caller's: true when the host accepted
// the TCP connection, false when it failed or timed out.
#pragma once

class OvNetworkStatusFunctor {
public:
    virtual ~OvNetworkStatusFunctor() = default;
    virtual void operator()(bool connected) = 0;
};
