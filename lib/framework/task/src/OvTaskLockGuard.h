// Scope guard for a task manager's lock that spins briefly before it blocks.
// The lock is held only for short steps (queueing, taking the head, finishing
// a task), so a waiter usually gets it within a few hundred nanoseconds; going
// to sleep instead costs two system calls and a wake-up that is slow on a busy
// machine, and the sleeper's turn goes by meanwhile. Used on the paths every
// task takes; the manager's own lock stays the one any caller may hold.
#pragma once

#include <ace/Recursive_Thread_Mutex.h>

class OvTaskLockGuard {
public:
    explicit OvTaskLockGuard(ACE_Recursive_Thread_Mutex& lock) : m_lock(lock) { acquire(); }
    ~OvTaskLockGuard()
    {
        if (m_held)
            m_lock.release();
    }
    OvTaskLockGuard(const OvTaskLockGuard&) = delete;
    OvTaskLockGuard& operator=(const OvTaskLockGuard&) = delete;

    void acquire()
    {
        acquireSpinning(m_lock);
        m_held = true;
    }
    void release()
    {
        m_held = false;
        m_lock.release();
    }

    static void acquireSpinning(ACE_Recursive_Thread_Mutex& lock)
    {
        // Backing off between tries keeps the lock's cache line from being
        // fought over by every waiter, which would slow down its holder too.
        for (int backoff = 1; backoff <= kMaxBackoff; backoff *= 2) {
            if (lock.tryacquire() == 0)
                return;
            for (int i = 0; i < backoff; ++i)
                pause();
        }
        lock.acquire();
    }

    // A short busy-wait step that lets a sibling hyper-thread run.
    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

private:
    // Tries after 1, 2, 4 ... 32 pauses: a microsecond or two in all, longer
    // than the usual hold and short enough not to keep a busy machine's
    // processors from the threads that do the work.
    static constexpr int kMaxBackoff = 32;

    ACE_Recursive_Thread_Mutex& m_lock;
    bool m_held = false;
};
