// A counting latch: callers wait until the count falls to zero. Reaching zero
// wakes one waiter only, so a latch is waited on by one thread at a time.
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
