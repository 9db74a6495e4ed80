// The fixed order in which the core's process-wide services are created and
// registered with the lifecycle manager. Registration order is the order of
// initialize and start; stop runs in the reverse order. Services only created
// exist from their step on (for their side effects, such as receiving the
// configuration) but get no lifecycle calls. Called once by the process's
// start (the client's datastore start, the server host), before the lifecycle
// manager's initialize, on that thread.
//
// A service that is not part of the library yet keeps its place with an
// empty obtain; a subsystem that lands fills in its step and nothing else.
// A step also names the configuration sections only its service reads, so a
// configuration that asks for a missing service is refused at start
// (findMissingServices) instead of running without it.
#pragma once

#include <functional>
#include <vector>

#include "OvString.h"

class OvConfigElement;
class OvLifecycleListener;
class OvLifecycleManager;

struct OvLifecycleStep {
    // The service's class name.
    const wchar_t* service;
    // True: appended to the lifecycle manager; false: only created.
    bool registered;
    // Creates the service on first use and returns it as a listener (null for
    // a service that is only created). Empty while the service's subsystem is
    // not part of the library; such a step is passed over.
    std::function<OvLifecycleListener*()> obtain;
    // Top-level configuration sections read by this service alone: a
    // configuration holding one of them needs the service.
    std::vector<const wchar_t*> sections = {};
};

// The order table, every step of it, in order.
const std::vector<OvLifecycleStep>& getLifecycleOrder();

// The steps a server process runs after the order table: the services the
// client's start leaves out or registers after the table (the users the
// configuration lists), and last the early close of every connection, which
// so stops first.
const std::vector<OvLifecycleStep>& getServerSteps();

// Initialises the ACE library, then runs every step of the order table
// against the process's lifecycle manager.
void registerLifecycleListeners();
// The same steps against a given manager and table (for tests, and for the
// server steps after the order).
void registerLifecycleListeners(OvLifecycleManager& manager, const std::vector<OvLifecycleStep>& steps);

// What the configuration asks for that this build does not have, one text
// per missing service naming it and the section that needs it: every step
// without obtain whose section is present, and every channel type the
// "served_channels" section lists that is not a registered message channel.
// Empty when the process can serve the configuration.
std::vector<OvString> findMissingServices(const OvConfigElement& root, const std::vector<OvLifecycleStep>& steps);
