// A consolidator as its tests build it: the test clock, a manual task manager
// standing in for "fs" whose tasks the test runs one at a time, and a
// dispatcher that records every event it is handed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvFsEvent.h"
#include "OvFsEventConsolidator.h"
#include "OvFsEventDispatcher.h"
#include "OvFsTestListener.h"
#include "OvFsWatchTestUtil.h"
#include "OvManualTaskHelper.h"
#include "OvManualTaskManager.h"

// Records each dispatched event's describe text through the change monitor
// tests' recording listener.
class OvFsTestDispatchSink : public OvFsEventDispatcher {
public:
    void dispatchEvent(OvFsWatcherListener*, const OvFsEvent& event) override
    {
        m_recorder.handleFsEvent(new OvFsEvent(event));
    }
    std::vector<std::string> events() { return m_recorder.events(); }
    std::vector<std::string> takeEvents() { return m_recorder.takeEvents(); }
    bool waitFor(size_t n) { return m_recorder.waitFor(n); }

private:
    OvFsTestListener m_recorder;
};

class OvFsTestFsThread : public OvManualTaskHelper {
public:
    bool isNotificationThread() override { return true; }
    void notificationsPending() override {}
};

// Runs the first queued task, whether due or not; false when none is queued.
inline bool ovRunOneManualTask(OvManualTaskManager& manager)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(manager.getLock());
    if (manager.getQueueCount() == 0)
        return false;
    manager.executeTask();
    return true;
}
