// A counting latch: callers wait until the count falls to zero. Reaching zero
// wakes every waiter, so several threads may wait on one latch (a blocking
// call and a test watching it, or two callers of one request).
#pragma once

#include <cstdint>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>
#include <ace/Time_Value.h>

class OvCountdown {
public:
    explicit OvCountdown(int32_t count = 0);
    ~OvCountdown();
    OvCountdown(const OvCountdown&) = delete;
    OvCountdown& operator=(const OvCountdown&) = delete;

    void setCount(int32_t count);
    int32_t getCount();
    void increment();
    // The same as increment: adds one, wakes nobody.
    void countUp() { increment(); }
    void countDown();
    void wait();
    // deadline is absolute (wall clock). True when the count reached zero,
    // false when the deadline passed first.
    bool timedWait(const ACE_Time_Value& deadline);

private:
    ACE_Thread_Mutex m_lock;
    ACE_Condition_Thread_Mutex m_cond;
    int32_t m_count;
};

// Counts a latch down once when released or destroyed, whichever comes first.
class OvCountdownGuard {
public:
    explicit OvCountdownGuard(OvCountdown* latch = nullptr) : m_latch(latch) {}
    ~OvCountdownGuard() { release(); }
    OvCountdownGuard(const OvCountdownGuard&) = delete;
    OvCountdownGuard& operator=(const OvCountdownGuard&) = delete;

    void release();

private:
    OvCountdown* m_latch;
};
