// Stands in for the connection manager's supervision of accepted
// connections while the connection manager does not install itself as the
// connections' supervisor: it tells the connection layer which sockets the
// connection manager's acceptors made (so that they open as the accepting
// end), keeps track of the open ones and runs their teardowns, so that the
// host can close every connection and wait for the teardowns before the
// event loop ends (a teardown touches the event loop's reactor).
//
// Lock: one mutex, a leaf; connections are closed outside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "OvConnectionSupervisor.h"

class OvTaskGroup;

class OvServerConnectionBridge : public OvConnectionSupervisor {
public:
    // Installs the bridge unless another supervisor is installed already;
    // null when it did not. The bridge is kept until process exit.
    static OvServerConnectionBridge* install();

    bool isOwnAcceptor(const void* arg) override;
    // Refused once closeAll has begun.
    bool addNewConnection(OvConnection* connection) override;
    void scheduleTeardown(OvConnection* connection) override;

    // Refuses new connections, closes the open ones and waits until every
    // teardown has returned; false when some did not within the patience.
    bool closeAll(std::chrono::seconds patience);

private:
    OvServerConnectionBridge();
    ~OvServerConnectionBridge() override;
    static void runTeardown(OvServerConnectionBridge* bridge, OvConnection* connection);

    std::mutex m_lock;
    std::condition_variable m_changed;
    // Accepted and not yet torn down; each is alive while listed (its
    // teardown removes it before the connection can go).
    std::set<OvConnection*> m_open;
    size_t m_teardownsRunning = 0;
    bool m_closing = false;
    std::unique_ptr<OvTaskGroup> m_teardowns;
};
