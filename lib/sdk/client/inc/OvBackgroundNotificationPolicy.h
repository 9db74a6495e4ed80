// Runs the core's callbacks on the shared thread pool, which this policy
// sets to one thread for its next start, so that callbacks never overlap and
// keep their order. The program never drains it.
#pragma once

#include "OvTaskNotificationPolicy.h"

class OvThreadTaskManager;

namespace OVIMPL {

class OvBackgroundNotificationPolicy : public OvTaskNotificationPolicy {
public:
    OvBackgroundNotificationPolicy();

    // Nothing is ever queued for the caller: 0.
    int processNotifications() override { return 0; }
    bool isEnabled() override { return m_enabled; }
    void setEnabled(bool enabled) override;

    // The shared pool (not owned).
    OvTaskManager* getTaskManager() override;
    bool isNotificationThread() override { return true; }
    bool isBackground() override { return true; }

private:
    bool m_enabled = true;
    OvThreadTaskManager* m_taskManager;
};

} // namespace OVIMPL
