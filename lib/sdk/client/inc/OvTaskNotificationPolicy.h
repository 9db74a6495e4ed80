// The core's own notification policies: each hands out the task manager on
// which callbacks are queued.
#pragma once

#include "OvThreadNotificationPolicy.h"

class OvTaskManager;

namespace OVIMPL {

class OvTaskNotificationPolicy : public OV::OvThreadNotificationPolicy {
public:
    virtual OvTaskManager* getTaskManager() = 0;
    virtual bool isNotificationThread() = 0;
    virtual bool isBackground() = 0;
};

} // namespace OVIMPL
