// The reader-writer lock of a Berkeley DB database: readers share it, writers
// hold it alone, and writers come first: a reader waits while a writer holds
// the lock or waits for it, so a stream of readers cannot starve a checkpoint
// or a save. Not recursive in either mode. Built on ACE's mutex and
// conditions rather than the system's reader-writer lock, whose default on
// this platform lets new readers overtake waiting writers.
#pragma once

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

class OvBdbRwLock {
public:
    OvBdbRwLock();
    OvBdbRwLock(const OvBdbRwLock&) = delete;
    OvBdbRwLock& operator=(const OvBdbRwLock&) = delete;

    void acquireRead();
    void releaseRead();
    void acquireWrite();
    void releaseWrite();
    // Whether a writer waits for the lock; for diagnostics.
    bool hasWaitingWriter();

    class ReadGuard {
    public:
        explicit ReadGuard(OvBdbRwLock& lock) : m_lock(lock) { m_lock.acquireRead(); }
        ~ReadGuard() { m_lock.releaseRead(); }
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;

    private:
        OvBdbRwLock& m_lock;
    };

    class WriteGuard {
    public:
        explicit WriteGuard(OvBdbRwLock& lock) : m_lock(lock) { m_lock.acquireWrite(); }
        ~WriteGuard() { release(); }
        void release()
        {
            if (m_held)
                m_lock.releaseWrite();
            m_held = false;
        }
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;

    private:
        OvBdbRwLock& m_lock;
        bool m_held = true;
    };

private:
    ACE_Thread_Mutex m_mutex;
    ACE_Condition_Thread_Mutex m_readersMay;
    ACE_Condition_Thread_Mutex m_writerMay;
    int m_readers = 0;
    int m_waitingWriters = 0;
    bool m_writer = false;
};
