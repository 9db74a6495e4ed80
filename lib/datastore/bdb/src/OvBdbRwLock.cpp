#include "OvBdbRwLock.h"

#include <ace/Guard_T.h>

OvBdbRwLock::OvBdbRwLock() : m_readersMay(m_mutex), m_writerMay(m_mutex) {}

void OvBdbRwLock::acquireRead()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    while (m_writer || m_waitingWriters > 0)
        m_readersMay.wait();
    ++m_readers;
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
    if (m_waitingWriters > 0)
        m_writerMay.signal();
    else
        m_readersMay.broadcast();
}

bool OvBdbRwLock::hasWaitingWriter()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    return m_waitingWriters > 0;
}
