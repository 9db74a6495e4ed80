// The reader-writer lock of a Berkeley DB database. Shared holders are the
// record operations, queries, checkpoints and transaction steps, which
// Berkeley DB's own locks keep apart; exclusive holders are the steps that
// change the handles (open, close, truncate, drop), which must not run under
// any other use of the database. Not recursive in either mode.
//
// Phase-fair: a shared request that arrives while an exclusive holder works
// or waits goes after it, so a stream of shared users cannot starve a close;
// and every shared request waiting when an exclusive holder leaves is let in
// before the next exclusive one, so a stream of exclusive users cannot starve
// a reader either: a reader waits for at most one exclusive phase.
//
// An urgent shared request (an operation of a transaction that is already
// under way) does not queue behind a waiting exclusive request, only behind
// an active one: the exclusive request may itself wait for shared holders
// that wait, inside Berkeley DB, for that transaction to end.
#pragma once

#include <cstdint>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

class OvBdbRwLock {
public:
    OvBdbRwLock();
    OvBdbRwLock(const OvBdbRwLock&) = delete;
    OvBdbRwLock& operator=(const OvBdbRwLock&) = delete;

    void acquireRead(bool urgent = false);
    void releaseRead();
    void acquireWrite();
    void releaseWrite();
    // Whether an exclusive request waits for the lock; for diagnostics.
    bool hasWaitingWriter();
    // How many shared requests wait; for diagnostics.
    int waitingReaders();

    class ReadGuard {
    public:
        explicit ReadGuard(OvBdbRwLock& lock, bool urgent = false) : m_lock(lock) { m_lock.acquireRead(urgent); }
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
    int m_waitingReaders = 0;
    int m_waitingWriters = 0;
    bool m_writer = false;
    // Counts the ends of exclusive phases that let waiting readers in; a
    // waiting reader is in once it changes.
    uint64_t m_readPhase = 0;
};
