// Stands in for the connection manager in connection tests: knows the test
// acceptors, keeps a hold on every accepted connection until a test takes it,
// and counts teardowns and reports. Installs itself while it exists.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "OvConnectionRef.h"
#include "OvConnectionSupervisor.h"

class OvTaskGroup;

class OvTestSupervisor : public OvConnectionSupervisor {
public:
    OvTestSupervisor();
    ~OvTestSupervisor() override;

    void addAcceptor(const void* acceptor);

    bool isOwnAcceptor(const void* arg) override;
    bool addNewConnection(OvConnection* connection) override;
    void reportSuccess(OvConnection* connection) override;
    void removeConnection(OvConnection* connection) override;
    // Runs tearDown on the shared task manager and counts it once it has
    // returned.
    void scheduleTeardown(OvConnection* connection) override;
    void setVersionIncompatible() override { m_versionIncompatible = true; }

    // The next accepted connection, waiting for it; empty on time-out.
    OvConnectionRef takeIncoming();
    // Every accepted connection not taken yet, without waiting.
    std::vector<OvConnectionRef> drainIncoming();
    // Waits until n teardowns have run.
    bool waitForTeardowns(size_t n);
    size_t teardowns();
    // Waits until n teardowns have returned (at most patience).
    bool waitForTeardownsDone(size_t n, std::chrono::milliseconds patience = std::chrono::seconds(60));
    void noteTeardownDone();
    // Waits until no teardown that has begun is still running (one that
    // begins later finds whatever the test has installed by then).
    bool waitUntilNoTeardownRuns();
    bool versionIncompatible() const { return m_versionIncompatible; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<const void*> m_acceptors;
    std::deque<OvConnectionRef> m_incoming;
    size_t m_teardowns = 0;
    size_t m_teardownsDone = 0;
    std::unique_ptr<OvTaskGroup> m_group;
    std::atomic<bool> m_versionIncompatible{false};
    OvConnectionSupervisor* m_previous;
};
