/*
 * Checks a latch whose waiters are released when its count reaches zero, by counting down or by
 * setting the count directly. Deadlines are absolute times.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include "OvCountdown.h"

namespace {

// Reaching zero releases every thread waiting on the latch, not just one.
TEST(OvCountdownTest, ReachingZeroWakesEveryWaiter)
{
    for (const bool viaSetCount : {false, true}) {
        OvCountdown latch(1);
        OvCountdown started(3);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                started.countDown();
                if (latch.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)))
                    ++released;
            });
        }
        // Holds the release back until the three threads are running. The 60-second limit turns a
        // lost wake-up into a failure instead of a hang.
        ASSERT_TRUE(started.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
        if (viaSetCount)
            latch.setCount(0);
        else
            latch.countDown();
        for (std::thread& t : waiters)
            t.join();
        EXPECT_EQ(released.load(), 3);
    }
}

TEST(OvCountdownTest, CountUpAddsWithoutWaking)
{
    OvCountdown latch(0);
    latch.countUp();
    latch.countUp();
    EXPECT_EQ(latch.getCount(), 2);
    latch.countDown();
    // One of two counts is left, so the wait must run into its one-millisecond deadline and return
    // false.
    EXPECT_FALSE(latch.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(0, 1000)));
    latch.countDown();
    EXPECT_TRUE(latch.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
}

} // namespace
