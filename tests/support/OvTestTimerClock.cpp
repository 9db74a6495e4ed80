/*
 * Keeps the time in one process-wide atomic count of microseconds, which the event loop reads
 * through now(), so only one such clock should exist at a time.
 */
#include "OvTestTimerClock.h"

#include <atomic>
#include <cstdint>

#include <ace/OS_NS_sys_time.h>

#include "OvEventLoop.h"

namespace {

std::atomic<int64_t> s_nowUsec{0};

int64_t usecOf(const ACE_Time_Value& t) { return int64_t(t.sec()) * 1000000 + t.usec(); }

} // namespace

OvTestTimerClock::OvTestTimerClock()
{
    s_nowUsec.store(usecOf(ACE_OS::gettimeofday()));
    OvEventLoop::setTimerClock(&OvTestTimerClock::now);
}

OvTestTimerClock::~OvTestTimerClock()
{
    OvEventLoop::setTimerClock(nullptr);
    OvEventLoop::instance()->wakeUp();
}

void OvTestTimerClock::advance(const ACE_Time_Value& by)
{
    // The time moves before the wake-up, so the woken loop already sees the new time.
    s_nowUsec.fetch_add(usecOf(by));
    OvEventLoop::instance()->wakeUp();
}

ACE_Time_Value OvTestTimerClock::now()
{
    const int64_t usec = s_nowUsec.load();
    return ACE_Time_Value(static_cast<time_t>(usec / 1000000), static_cast<suseconds_t>(usec % 1000000));
}
