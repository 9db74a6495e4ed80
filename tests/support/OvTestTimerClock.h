// A hand-stepped clock for the event loop's timers while it lives: it starts
// at the real time and moves only when the test advances it, and the reactor
// is woken to expire what fell due. Install it before the event loop starts
// or while it runs; the system clock comes back on destruction.
#pragma once

#include <ace/Time_Value.h>

class OvTestTimerClock {
public:
    OvTestTimerClock();
    ~OvTestTimerClock();
    OvTestTimerClock(const OvTestTimerClock&) = delete;
    OvTestTimerClock& operator=(const OvTestTimerClock&) = delete;

    void advance(const ACE_Time_Value& by);
    static ACE_Time_Value now();
};
