/*
 * Lets readers share and writers exclude, with one mutex guarding all the counts. New readers
 * queue behind waiting writers, but a finishing writer admits every queued reader before the next
 * writer.
 */
#include "OvBdbRwLock.h"

#include <ace/Guard_T.h>

OvBdbRwLock::OvBdbRwLock() : m_readersMay(m_mutex), m_writerMay(m_mutex) {}

void OvBdbRwLock::acquireRead(bool urgent)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    // An urgent reader passes waiting writers, though not an active one. A thread that already
    // holds a read needs this: queued behind a writer that waits for that read, it would deadlock.
    if (!m_writer && (urgent || m_waitingWriters == 0)) {
        ++m_readers;
        return;
    }
    // The releasing writer counts this reader in before it wakes it, so no
    // writer can slip in between.
    const uint64_t phase = m_readPhase;
    ++m_waitingReaders;
    while (m_readPhase == phase)
        m_readersMay.wait();
}

void OvBdbRwLock::releaseRead()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    if (--m_readers == 0 && m_waitingWriters > 0)
        m_writerMay.signal();
}

void OvBdbRwLock::acquireWrite()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    ++m_waitingWriters;
    while (m_writer || m_readers > 0)
        m_writerMay.wait();
    --m_waitingWriters;
    m_writer = true;
}

void OvBdbRwLock::releaseWrite()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    m_writer = false;
    if (m_waitingReaders > 0) {
        // With two readers and a writer waiting, the count is 2 before the mutex is released, so
        // the writer waits until both have left.
        m_readers += m_waitingReaders;
        m_waitingReaders = 0;
        ++m_readPhase;
        m_readersMay.broadcast();
    } else if (m_waitingWriters > 0) {
        m_writerMay.signal();
    }
}

bool OvBdbRwLock::hasWaitingWriter()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    return m_waitingWriters > 0;
}

int OvBdbRwLock::waitingReaders()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    return m_waitingReaders;
}
