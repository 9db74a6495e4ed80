#include "OvBandwidthThrottle.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "OvConnectionManager.h"

namespace {

// A throttle of a manager of its own, on a clock the test moves.
class OvBandwidthThrottleTest : public testing::Test {
protected:
    OvBandwidthThrottleTest() { m_manager.setUploadThrottle(60, 15000, 5000); }

    std::unique_ptr<OvBandwidthThrottle> makeThrottle(uint32_t bufferSize = 65536, uint32_t lowWaterMark = 32768)
    {
        auto throttle = std::make_unique<OvBandwidthThrottle>(&m_manager, [this] { return m_now; });
        throttle->setSocketBufParams(bufferSize, lowWaterMark);
        return throttle;
    }

    // The socket refuses data now and becomes writable ms later; the pause
    // the throttle asks for.
    uint32_t blockFor(OvBandwidthThrottle& throttle, uint32_t ms)
    {
        throttle.notifyIOBlocked();
        m_now += ms;
        return throttle.onReady();
    }

    OvConnectionManager m_manager{false};
    uint32_t m_now = 1000;
};

} // namespace

TEST_F(OvBandwidthThrottleTest, PausesAfterTheBurstAsInTheWorkedExample)
{
    auto throttle = makeThrottle();
    // The first 5 seconds of blocked time are the burst: no pause.
    EXPECT_EQ(0u, blockFor(*throttle, 3000));
    EXPECT_EQ(0u, blockFor(*throttle, 2000));
    EXPECT_FALSE(throttle->isThrottling());
    // Half the buffer drained in 400 ms: 400 ms for the rest, plus 40 % of
    // 800 ms idle.
    EXPECT_EQ(720u, blockFor(*throttle, 400));
    EXPECT_TRUE(throttle->isThrottling());
    EXPECT_EQ(320u, throttle->getThrottleTime());
    throttle->onPauseEnded();
    EXPECT_FALSE(throttle->isThrottling());
    EXPECT_EQ(5400u, throttle->getBlockedTime());
}

TEST_F(OvBandwidthThrottleTest, FullUtilizationPausesOnlyForTheDrain)
{
    m_manager.setUploadThrottle(100, 15000, 0);
    auto throttle = makeThrottle();
    EXPECT_EQ(400u, blockFor(*throttle, 400));
    EXPECT_EQ(0u, throttle->getThrottleTime());
}

TEST_F(OvBandwidthThrottleTest, ResetStartsANewBurstUnlessItIsZero)
{
    for (uint32_t reset : {15000u, 0u}) {
        m_manager.setUploadThrottle(60, reset, 5000);
        auto throttle = makeThrottle();
        EXPECT_EQ(0u, blockFor(*throttle, 5000));
        // 10 s more blocked, 10 s drain and 8 s idle: past a reset of 15 s.
        EXPECT_EQ(18000u, blockFor(*throttle, 10000));
        throttle->onPauseEnded();
        if (reset) {
            EXPECT_EQ(0u, throttle->getBlockedTime());
            EXPECT_EQ(0u, throttle->getThrottleTime());
            EXPECT_EQ(0u, blockFor(*throttle, 400)) << "a new burst";
        } else {
            EXPECT_EQ(15000u, throttle->getBlockedTime());
            EXPECT_EQ(720u, blockFor(*throttle, 400)) << "still throttled";
        }
    }
}

TEST_F(OvBandwidthThrottleTest, NoPauseWithoutUsableSocketParametersOrWhenSwitchedOff)
{
    struct Case {
        uint32_t bufferSize, lowWaterMark;
    };
    // Without a drained share of the buffer there is no rate to measure.
    for (const Case& c : {Case{65536, 0}, Case{0, 0}, Case{32768, 32768}, Case{1000, 2000}}) {
        auto throttle = makeThrottle(c.bufferSize, c.lowWaterMark);
        EXPECT_EQ(0u, blockFor(*throttle, 6000)) << c.bufferSize << "/" << c.lowWaterMark;
        EXPECT_EQ(0u, blockFor(*throttle, 400)) << c.bufferSize << "/" << c.lowWaterMark;
        EXPECT_FALSE(throttle->isThrottling());
    }

    auto throttle = makeThrottle();
    EXPECT_EQ(0u, blockFor(*throttle, 5000));
    EXPECT_EQ(720u, blockFor(*throttle, 400));
    // Switched off while the pause runs: the pause is over, later readiness
    // is never delayed and blocking is not even recorded.
    m_manager.setThrottleEnabled(false);
    EXPECT_FALSE(throttle->isThrottling());
    EXPECT_EQ(0u, blockFor(*throttle, 400));
    EXPECT_FALSE(throttle->isBlocked());
    // Switched on again, the period starts from nothing.
    m_manager.setThrottleEnabled(true);
    EXPECT_EQ(0u, blockFor(*throttle, 400));
}

TEST_F(OvBandwidthThrottleTest, ClockWrapIsMeasuredUnsigned)
{
    m_manager.setUploadThrottle(60, 15000, 0);
    m_now = UINT32_MAX - 100;
    auto throttle = makeThrottle();
    EXPECT_EQ(720u, blockFor(*throttle, 400));
}

TEST_F(OvBandwidthThrottleTest, WithoutASourceNothingIsThrottled)
{
    OvBandwidthThrottle throttle(nullptr, [this] { return m_now; });
    throttle.setSocketBufParams(65536, 32768);
    EXPECT_EQ(0u, blockFor(throttle, 60000));
}
