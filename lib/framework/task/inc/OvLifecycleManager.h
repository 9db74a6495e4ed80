// Brings the process-wide services up and down together. One per process,
// created on first use; the client's start and shut-down paths drive it from
// one thread at a time, and it calls the listeners on that thread.
#pragma once

#include <vector>

#include <ace/Thread_Mutex.h>

class OvLifecycleListener;
class OvLogger;

class OvLifecycleManager {
public:
    enum State {
        UNINITIALIZED = 0,
        FAILED = 1,
        INITIALIZED = 2,
        STARTED = 3,
        STOPPED = 4,
        CLEANED_UP = 5
    };
    // Results of the four operations.
    enum Result { DONE = 0, WRONG_STATE = 1, LISTENER_THREW = 2 };

    static OvLifecycleManager* instance();

    // Listeners are not owned; each must outlive its registration.
    void addListener(OvLifecycleListener* listener);

    int initialize();
    int start();
    int stop();
    int cleanup();

    int getState() const { return m_state; }
    size_t getListenerCount();
    // The listener at a registration position (null past the end).
    OvLifecycleListener* getListener(size_t index);

    // Separate managers for tests; the process uses instance().
    OvLifecycleManager() = default;
    OvLifecycleManager(const OvLifecycleManager&) = delete;
    OvLifecycleManager& operator=(const OvLifecycleManager&) = delete;

private:
    enum Op { OP_INITIALIZE, OP_START, OP_STOP, OP_CLEANUP };
    // Runs one operation on the listeners in the given order; false (state
    // failed, logged) when one of them threw.
    bool runListeners(Op op, bool reverse);

    static OvLogger* s_plog;
    static OvLogger* s_pperf;

    ACE_Thread_Mutex m_lock; // guards m_listeners against concurrent additions
    std::vector<OvLifecycleListener*> m_listeners;
    int m_state = UNINITIALIZED;
};
