/*
 * Stands in as the process's connection supervisor and makes its events waitable. Incoming
 * connections queue up until a test takes them, and scheduled teardowns run as tasks of a group of
 * its own. Two running totals track the teardowns: removeConnection counts in m_teardowns, and
 * m_teardownsDone grows once tearDown has returned. One lock guards the queue, the totals and the
 * acceptor list.
 */
#include "OvTestPatience.h"
#include "OvTestSupervisor.h"

#include <algorithm>
#include <chrono>

#include "OvConnection.h"
#include "OvInvokeTask.h"
#include "OvTaskGroup.h"

namespace {

void runTeardown(OvTestSupervisor* supervisor, OvConnection* connection)
{
    connection->tearDown(); // may free the connection
    supervisor->noteTeardownDone();
}
} // namespace

OvTestSupervisor::OvTestSupervisor()
    : m_group(std::make_unique<OvTaskGroup>(nullptr, true, false)), m_previous(OvConnectionSupervisor::install(this))
{
    m_group->start();
}

OvTestSupervisor::~OvTestSupervisor()
{
    // The previous supervisor is put back first, so new teardowns go there. The group goes while
    // the lock and totals still exist, because its tasks call noteTeardownDone on this object.
    OvConnectionSupervisor::install(m_previous);
    m_group.reset();
}

void OvTestSupervisor::scheduleTeardown(OvConnection* connection)
{
    m_group->addTask(new OvInvoke2Task<void (*)(OvTestSupervisor*, OvConnection*), OvTestSupervisor*, OvConnection*>(
        m_group.get(), &runTeardown, this, connection));
}

void OvTestSupervisor::noteTeardownDone()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_teardownsDone;
    m_changed.notify_all();
}

// n is a total since construction, not a number of further teardowns: after 2 are done, waiting
// for one more takes n = 3.
bool OvTestSupervisor::waitForTeardownsDone(size_t n, std::chrono::milliseconds patience)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, patience, [&] { return m_teardownsDone >= n; });
}

// With 3 removals counted and 2 teardowns done this waits for the third; with none counted it
// returns true at once.
bool OvTestSupervisor::waitUntilNoTeardownRuns()
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, kTestPatience, [&] { return m_teardownsDone >= m_teardowns; });
}

void OvTestSupervisor::addAcceptor(const void* acceptor)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Kept as an address to compare with, never dereferenced.
    m_acceptors.push_back(acceptor);
}

bool OvTestSupervisor::isOwnAcceptor(const void* arg)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::find(m_acceptors.begin(), m_acceptors.end(), arg) != m_acceptors.end();
}

bool OvTestSupervisor::addNewConnection(OvConnection* connection)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_incoming.emplace_back(connection);
    m_changed.notify_all();
    return true;
}

void OvTestSupervisor::reportSuccess(OvConnection*) {}

void OvTestSupervisor::removeConnection(OvConnection*)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_teardowns;
    m_changed.notify_all();
}

OvConnectionRef OvTestSupervisor::takeIncoming()
{
    std::unique_lock<std::mutex> guard(m_lock);
    // An empty reference means that no connection came within the patience.
    if (!m_changed.wait_for(guard, kTestPatience, [&] { return !m_incoming.empty(); }))
        return OvConnectionRef();
    OvConnectionRef ref = std::move(m_incoming.front());
    m_incoming.pop_front();
    return ref;
}

std::vector<OvConnectionRef> OvTestSupervisor::drainIncoming()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The references are moved out, so the clear below drops only emptied entries.
    std::vector<OvConnectionRef> all(std::make_move_iterator(m_incoming.begin()),
                                     std::make_move_iterator(m_incoming.end()));
    m_incoming.clear();
    return all;
}

bool OvTestSupervisor::waitForTeardowns(size_t n)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, kTestPatience, [&] { return m_teardowns >= n; });
}

size_t OvTestSupervisor::teardowns()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_teardowns;
}
