/*
 * Lets threads block until a mutex-guarded count falls to zero or below; setCount(0) and countDown
 * wake all waiters, which recheck the count in a loop, so spurious wakeups do no harm.
 */
#include "OvCountdown.h"

#include <cerrno>

#include <ace/Guard_T.h>

OvCountdown::OvCountdown(int32_t count) : m_cond(m_lock), m_count(count) {}

OvCountdown::~OvCountdown() = default;

void OvCountdown::setCount(int32_t count)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_count = count;
    if (count == 0)
        m_cond.broadcast();
}

int32_t OvCountdown::getCount()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_count;
}

void OvCountdown::increment()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    ++m_count;
}

void OvCountdown::countDown()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    if (--m_count < 1)
        m_cond.broadcast();
}

void OvCountdown::wait()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    while (m_count > 0)
        m_cond.wait();
}

bool OvCountdown::timedWait(const ACE_Time_Value& deadline)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    while (m_count >= 1) {
        // A timeout still counts as success if the count ran out before the mutex was regained;
        // other wait failures go round the loop again.
        if (m_cond.wait(&deadline) == -1 && errno == ETIME)
            return m_count < 1;
    }
    return true;
}

void OvCountdownGuard::release()
{
    if (m_latch) {
        m_latch->countDown();
        m_latch = nullptr;
    }
}
