// Queues tasks for a thread owned by the embedding program, which drains the
// queue (executeTask under the lock) when its helper is told that tasks are
// pending. Has no threads of its own.
#pragma once

#include <memory>

#include <ace/Time_Value.h>

#include "OvTaskManager.h"

class OvManualTaskHelper;
class OvTaskGroup;

class OvManualTaskManager : public OvTaskManager {
public:
    // The helper is not owned and must outlive the manager.
    explicit OvManualTaskManager(OvManualTaskHelper* helper);
    // Stops the wake-up group, cancelling pending wake-ups.
    ~OvManualTaskManager() override;

    void start() override;
    bool isWorkerThread() override;
    void schedule(OvTask* task) override;

    // Calls the helper's notificationsPending after delay, from the shared
    // thread task manager.
    void scheduleWakeup(const ACE_Time_Value& delay);

private:
    static void wakeOwner(OvManualTaskHelper* helper);

    OvManualTaskHelper* m_helper;
    std::unique_ptr<OvTaskGroup> m_wakeupGroup;
};
