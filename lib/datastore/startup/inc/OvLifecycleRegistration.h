// The fixed order in which the core's process-wide services are created and
// registered with the lifecycle manager. Registration order is the order of
// initialize and start; stop runs in the reverse order. Services only created
// exist from their step on (for their side effects, such as receiving the
// configuration) but get no lifecycle calls. Called once by the client's
// datastore start, before the lifecycle manager's initialize, on that thread.
#pragma once

#include <functional>
#include <vector>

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
};

// The order table, every step of it, in order.
const std::vector<OvLifecycleStep>& getLifecycleOrder();

// Initialises the ACE library, then runs every step of the order table
// against the process's lifecycle manager.
void registerLifecycleListeners();
// The same steps against a given manager and table (for tests).
void registerLifecycleListeners(OvLifecycleManager& manager, const std::vector<OvLifecycleStep>& steps);
