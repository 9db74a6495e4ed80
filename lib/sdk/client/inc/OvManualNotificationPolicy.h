// Queues the core's callbacks on a thread-less task manager and runs them on
// the program's notification thread, in slices of about 100 ms, whenever the
// program's helper wakes that thread. Owns the helper and the task manager.
// Without a helper nothing wakes anyone: the program drains the queue by
// calling processNotifications itself, and the thread that made the policy
// is its notification thread.
#pragma once

#include <memory>
#include <thread>

#include "OvManualTaskHelper.h"
#include "OvTaskNotificationPolicy.h"

class OvManualTaskManager;

namespace OV {
class OvThreadNotificationHelper;
}

namespace OVIMPL {

class OvManualNotificationPolicy : public OvTaskNotificationPolicy, public OvManualTaskHelper {
public:
    static constexpr unsigned kSliceMillis = 100;

    // Takes ownership of the helper.
    explicit OvManualNotificationPolicy(OV::OvThreadNotificationHelper* helper);
    // Deletes the task manager (ending its wake-ups), then the helper.
    ~OvManualNotificationPolicy() override;

    // Runs due callbacks until the queue is empty, the head is not due yet
    // (a wake-up is then arranged for when it is, and 0 returned) or more than
    // 100 ms have passed; returns the number of callbacks left.
    int processNotifications() override;
    bool isEnabled() override { return m_enabled; }
    // Enabling also drains once on the calling thread.
    void setEnabled(bool enabled) override;

    OvTaskManager* getTaskManager() override;
    bool isNotificationThread() override;
    bool isBackground() override { return false; }

    void notificationsPending() override;

private:
    bool m_enabled = true;
    std::unique_ptr<OvManualTaskManager> m_taskManager;
    std::unique_ptr<OV::OvThreadNotificationHelper> m_helper;
    // The notification thread when there is no helper to ask.
    const std::thread::id m_creator = std::this_thread::get_id();
};

} // namespace OVIMPL
