/*
 * Supplies the process-wide hooks that connections call as they open, reconnect and close. Callers
 * go through instance(), which gives the installed supervisor or else a built-in one whose hooks
 * accept connections without tracking them. Teardown does real work here: it is queued to one
 * shared task group, which later calls the connection's tearDown().
 */
#include "OvConnectionSupervisor.h"

#include <atomic>

#include "OvConnection.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvTaskGroup.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.connection");
std::atomic<OvConnectionSupervisor*> s_connectionSupervisorInstalled{nullptr};

void tearDownConnection(OvConnection* connection)
{
    connection->tearDown();
}
} // namespace

OvConnectionSupervisor& OvConnectionSupervisor::instance()
{
    static OvConnectionSupervisor* s_builtin = new OvConnectionSupervisor(); // kept until process exit
    OvConnectionSupervisor* installed = s_connectionSupervisorInstalled.load(std::memory_order_acquire);
    return installed ? *installed : *s_builtin;
}

// Returns the supervisor replaced, null if there was none; passing null brings the built-in one
// back.
OvConnectionSupervisor* OvConnectionSupervisor::install(OvConnectionSupervisor* supervisor)
{
    return s_connectionSupervisorInstalled.exchange(supervisor, std::memory_order_acq_rel);
}

OvTaskGroup& OvConnectionSupervisor::teardownGroup()
{
    // Owns its tasks; several teardowns may run at once. Kept until process
    // exit, as teardowns may be queued until then.
    static OvTaskGroup* s_group = [] {
        auto* group = new OvTaskGroup(nullptr, true, false);
        group->start();
        return group;
    }();
    return *s_group;
}

bool OvConnectionSupervisor::isOwnAcceptor(const void*)
{
    // With this answer open() takes the connection as outgoing, sizes its socket buffers and ends
    // with reportSuccess().
    return false;
}

bool OvConnectionSupervisor::addNewConnection(OvConnection*)
{
    return true;
}

void OvConnectionSupervisor::reportSuccess(OvConnection*) {}

void OvConnectionSupervisor::removeConnection(OvConnection*) {}

void OvConnectionSupervisor::scheduleTeardown(OvConnection* connection)
{
    OvTaskGroup& group = teardownGroup();
    // The task carries a plain pointer: the connection's own reference from construction, dropped
    // at the end of tearDown(), keeps it valid until then.
    group.addTask(new OvInvoke1Task<void (*)(OvConnection*), OvConnection*>(&group, &tearDownConnection, connection));
}

void OvConnectionSupervisor::initiateConnection(OvConnection* connection)
{
    OV_LOG(s_plog, 6, L"initiateConnection: no connection manager for " << connection->getPeerText());
}

void OvConnectionSupervisor::setVersionIncompatible() {}
