// An owner that lends its task manager to the listeners made on it (a
// datastore session lends the manager its callers chose for their callbacks).
#pragma once

class OvTaskManager;

class OvTaskManagerProvider {
public:
    virtual ~OvTaskManagerProvider() = default;
    // The manager the listeners' task groups run on; null means the shared
    // thread task manager.
    virtual OvTaskManager* getTaskManager() = 0;
};
