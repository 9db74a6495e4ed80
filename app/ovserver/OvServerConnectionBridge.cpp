/*
 * Tracks the server's open connections, runs their teardowns on a task group of its own and closes
 * them all at shutdown. A connection enters m_open when added and leaves it when its teardown
 * starts; m_teardownsRunning covers the time from scheduling to completion. closeAll waits until
 * both are empty.
 */
#include "OvServerConnectionBridge.h"

#include <vector>

#include "OvConnection.h"
#include "OvConnectionManager.h"
#include "OvConnectionRef.h"
#include "OvInvokeTask.h"
#include "OvTaskGroup.h"

OvServerConnectionBridge* OvServerConnectionBridge::install()
{
    static OvServerConnectionBridge* s_bridge = new OvServerConnectionBridge(); // kept until process exit
    OvConnectionSupervisor* previous = OvConnectionSupervisor::install(s_bridge);
    // If another supervisor was already installed it is put back and the caller gets null;
    // repeated calls return the same bridge.
    if (previous && previous != s_bridge) {
        OvConnectionSupervisor::install(previous);
        return nullptr;
    }
    return s_bridge;
}

OvServerConnectionBridge::OvServerConnectionBridge()
    : m_teardowns(std::make_unique<OvTaskGroup>(nullptr, true, false))
{
    m_teardowns->start();
}

OvServerConnectionBridge::~OvServerConnectionBridge() = default;

bool OvServerConnectionBridge::isOwnAcceptor(const void* arg)
{
    return OvConnectionManager::instance().isOwnAcceptor(arg);
}

bool OvServerConnectionBridge::addNewConnection(OvConnection* connection)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Once closeAll has begun, new connections are refused, so the set it waits on can just
    // shrink.
    if (m_closing)
        return false;
    m_open.insert(connection);
    return true;
}

void OvServerConnectionBridge::scheduleTeardown(OvConnection* connection)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Counted before it is queued: runTeardown removes the connection from m_open first, and
        // the count is what keeps closeAll waiting until tearDown has returned.
        ++m_teardownsRunning;
    }
    m_teardowns->addTask(
        new OvInvoke2Task<void (*)(OvServerConnectionBridge*, OvConnection*), OvServerConnectionBridge*, OvConnection*>(
            m_teardowns.get(), &runTeardown, this, connection));
}

void OvServerConnectionBridge::runTeardown(OvServerConnectionBridge* bridge, OvConnection* connection)
{
    {
        // From here on the connection may go at any moment.
        std::lock_guard<std::mutex> guard(bridge->m_lock);
        bridge->m_open.erase(connection);
    }
    connection->tearDown();
    std::lock_guard<std::mutex> guard(bridge->m_lock);
    --bridge->m_teardownsRunning;
    bridge->m_changed.notify_all();
}

bool OvServerConnectionBridge::closeAll(std::chrono::seconds patience)
{
    std::vector<OvConnectionRef> open;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closing = true;
        // References are taken under the lock, while m_open still vouches for the pointers. The
        // closing itself happens outside it, because scheduleTeardown takes the same lock.
        for (OvConnection* connection : m_open)
            open.emplace_back(connection);
    }
    for (OvConnectionRef& connection : open)
        connection->close(0);
    // Dropped before the wait, so this call does not itself hold on to connections that others are
    // tearing down.
    open.clear();
    std::unique_lock<std::mutex> guard(m_lock);
    // False means that patience ran out with connections or teardowns remaining.
    return m_changed.wait_for(guard, patience, [&] { return m_open.empty() && m_teardownsRunning == 0; });
}
