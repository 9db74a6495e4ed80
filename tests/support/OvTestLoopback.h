// Real connection ends over 127.0.0.1 for tests and benchmarks: runs the event
// loop (and the shared task manager that runs teardowns), listens on an
// ephemeral port, plain or SSL, and connects client ends to it. Every
// connection gets an OvTestProtoChannel. On destruction it closes every
// connection it made or accepted and waits until all of them are destroyed,
// then stops listening and ends the event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OvConnection.h"
#include "OvConnectionRef.h"
#include "OvTestSupervisor.h"

class OvTestProtoChannel;

class OvTestLoopback {
public:
    explicit OvTestLoopback(bool ssl, int reactorThreads = 2);
    ~OvTestLoopback();
    OvTestLoopback(const OvTestLoopback&) = delete;
    OvTestLoopback& operator=(const OvTestLoopback&) = delete;

    bool isSsl() const { return m_ssl; }
    uint16_t port() const { return m_port; }
    OvTestSupervisor& supervisor() { return m_supervisor; }

    // A new client end, opened (empty when the connect failed).
    OvConnectionRef connect();
    // The next accepted end, opened.
    OvConnectionRef accept();
    // Both at once: {client, server}.
    std::pair<OvConnectionRef, OvConnectionRef> connectPair();

    static OvTestProtoChannel& proto(const OvConnectionRef& connection);

    // Closes the connections made so far and waits until every connection
    // is destroyed; false on time-out.
    bool closeAll();

private:
    class Listener;

    bool m_ssl;
    uint16_t m_port = 0;
    OvTestSupervisor m_supervisor;
    OvConnection::ProtoChannelFactory m_previousFactory;
    std::unique_ptr<Listener> m_listener;
    std::vector<OvConnectionRef> m_made;
};
