// The one instance of a process-wide service, made on first use and kept
// until the process exits. The creation lock is held only while the instance
// is built, never once it exists: the constructors register with the
// configuration registry, whose lock is held while listeners run, and those
// listeners reach these instances under locks of their own.
#pragma once

#include <atomic>

#include <ace/Guard_T.h>

// make builds the instance (it may use a private constructor); a thread that
// finds it made meanwhile returns that one.
template <class T, class Lock, class Make>
T* ovProcessInstance(std::atomic<T*>& slot, Lock& creationLock, Make make)
{
    if (T* made = slot.load(std::memory_order_acquire))
        return made;
    ACE_Guard<Lock> guard(creationLock);
    T* made = slot.load(std::memory_order_relaxed);
    if (!made) {
        made = make();
        slot.store(made, std::memory_order_release);
    }
    return made;
}
