// Hands the local file database's migration progress to the program's
// listener. The migration runs during the client's start, before any module
// starts, so the adapter listens from the moment the program registers its
// listener, and calls it on the publishing thread (the one that migrates):
// the program hears the rows as they go, not after the start has ended.
// Held by the local folder sync module.
//
// Lock order: the platform event manager's lock (held while events are
// offered) before the call lock. The program's listener runs under both, so
// it must not block; it may unregister itself.
#pragma once

#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvPlatformEventListener.h"


namespace OV {
class OvFsSyncMigrationProgressListener;
}

namespace OVIMPL {

class OvFsSyncMigrationProgressAdapter {
public:
    // Takes the events while a program listener is registered.
    class EventListener : public OvPlatformEventListener {
    public:
        explicit EventListener(OvFsSyncMigrationProgressAdapter& adapter);
        ~EventListener() override;

        // Delivers at once, on the publishing thread, and takes nothing
        // for later delivery.
        bool acceptsEvent(OvPlatformEvent* event) override;
        void handleEvent(OvPlatformEvent*) override {}

    private:
        OvFsSyncMigrationProgressAdapter& m_adapter;
    };

    OvFsSyncMigrationProgressAdapter();
    // Detaches the event listener first.
    ~OvFsSyncMigrationProgressAdapter();
    OvFsSyncMigrationProgressAdapter(const OvFsSyncMigrationProgressAdapter&) = delete;
    OvFsSyncMigrationProgressAdapter& operator=(const OvFsSyncMigrationProgressAdapter&) = delete;

    // Replaces the program's listener (not owned) and makes sure the event
    // listener is attached.
    void setListener(OV::OvFsSyncMigrationProgressListener* listener);
    // Waits for a call to the listener in progress on another thread, so
    // that the program may free it.
    void clearListener();
    // Attaches the event listener unless it is attached already.
    void attach();

private:
    void deliver(OvPlatformEvent* event);

    ACE_Recursive_Thread_Mutex m_callLock;
    OV::OvFsSyncMigrationProgressListener* m_listener = nullptr; // under m_callLock
    // Made and dropped on the program's thread only.
    std::unique_ptr<EventListener> m_eventListener;
};

} // namespace OVIMPL
