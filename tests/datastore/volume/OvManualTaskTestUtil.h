// A manual task manager whose tasks the test runs on its own thread when it
// drains it: a server volume's follow-up work (orphan updates, conflict
// copies, removal requests) then happens at a point the test chooses.
#pragma once

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvManualTaskHelper.h"
#include "OvManualTaskManager.h"

class OvTestManualHelper : public OvManualTaskHelper {
public:
    bool isNotificationThread() override { return true; }
    void notificationsPending() override {}
};

// Runs every queued task, and the tasks they queue.
inline void ovDrainManualTasks(OvManualTaskManager& manual)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(manual.getLock());
    while (manual.getQueueCount() > 0)
        manual.executeTask();
}
