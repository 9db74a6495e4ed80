// How long a test waits for another thread or process before it fails: long
// enough for a loaded machine and the sanitizer builds, so that only a real
// hang ends the wait.
#pragma once

#include <chrono>
#include <thread>

#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>

constexpr std::chrono::seconds kTestPatience{60};

// The absolute time kTestPatience from now, for ACE's timed waits.
inline ACE_Time_Value testDeadline()
{
    return ACE_OS::gettimeofday() + ACE_Time_Value(static_cast<time_t>(kTestPatience.count()));
}

// Polls condition every 20 ms until it holds (true) or kTestPatience has
// passed (false): for what another process shows (its output, its files),
// which no latch of this one can follow.
template <class Condition>
bool ovTestPollUntil(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + kTestPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
