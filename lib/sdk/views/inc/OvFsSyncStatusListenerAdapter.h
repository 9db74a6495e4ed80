// Turns the engine's stop-sync progress events of one root into calls of the
// program's status listener. Owned by the local folder sync module; delivers
// on a serial group of its own on the notification policy's task manager, so
// the program hears it on the thread that drains the policy. The filter is
// read on the publishing thread; the listener is set on the program's.
//
// Lock order: the call lock before the filter lock; the platform event
// manager's lock (held while acceptsEvent runs) before the filter lock.
#pragma once

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvDsId.h"
#include "OvPlatformEventListener.h"

class OvFsSyncStatusEvent;
class OvTaskManager;

namespace OV {
class OvFsSyncStatusListener;
}

namespace OVIMPL {

class OvFsSyncStatusListenerAdapter : public OvPlatformEventListener {
public:
    // Attached at once, with an empty filter and no listener.
    explicit OvFsSyncStatusListenerAdapter(OvTaskManager* manager);
    // Detaches first: no delivery runs on a half-destroyed adapter.
    ~OvFsSyncStatusListenerAdapter() override;

    // The events of the listener's root from now on (its getRootPath); a
    // null listener silences the adapter and keeps the filter.
    void setListener(OV::OvFsSyncStatusListener* listener);
    // Forgets the listener when it is the one given; waits for a delivery
    // to it in progress on another thread, so that the program may free it.
    void unregisterListener(OV::OvFsSyncStatusListener* listener);

    bool acceptsEvent(OvPlatformEvent* event) override;
    void handleEvent(OvPlatformEvent* event) override;

private:
    bool ofFilteredRoot(const ::OvFsSyncStatusEvent& event);

    // Held while the listener is called and while it changes; recursive, so
    // the listener may unregister itself from its own call.
    ACE_Recursive_Thread_Mutex m_callLock;
    ACE_Thread_Mutex m_filterLock;
    OvDsId m_filter;                              // under m_filterLock
    OV::OvFsSyncStatusListener* m_listener = nullptr; // under m_callLock
};

} // namespace OVIMPL
