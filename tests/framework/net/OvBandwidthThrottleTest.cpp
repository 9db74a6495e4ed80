#include "OvBandwidthThrottle.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <ace/Connector.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <gtest/gtest.h>

#include "OvConnectionManager.h"
#include "OvConnectionT.h"
#include "OvEmptyMessage.h"
#include "OvEventLoop.h"
#include "OvTempDir.h"
#include "OvTestFileStorage.h"
#include "OvTestProtoChannel.h"
#include "OvTestSupervisor.h"
#include "OvThreadTaskManager.h"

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

// A real connection end on the event loop, throttled, sending to a peer that
// reads slowly: the paused output must resume from the throttled-write timer
// until every byte has arrived.
TEST(OvBandwidthThrottleConnectionTest, ThrottledOutputResumesUntilEverythingIsSent)
{
    OvConnectionManager& manager = OvConnectionManager::instance();
    manager.setUploadThrottle(50, 0, 0);
    OvTempDir dir;
    const std::string payload(512 << 10, 'p');
    ovTestWriteFile(dir.file("payload"), payload);
    OvTestFileStorage storage;
    storage.add(L"payload", dir.file("payload"));

    ACE_SOCK_Acceptor acceptor(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"), 1);
    ACE_INET_Addr bound;
    acceptor.get_local_addr(bound);
    std::atomic<uint64_t> received{0};
    std::thread reader([&] {
        ACE_SOCK_Stream peer;
        int small = 16384;
        if (acceptor.accept(peer) == -1)
            return;
        peer.set_option(SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        char buffer[16384];
        ACE_Time_Value patience(60);
        // Reading a little at a time keeps the sender's socket full, so it
        // blocks and the throttle measures and pauses.
        while (received < payload.size()) {
            const ssize_t n = peer.recv(buffer, sizeof buffer, &patience);
            if (n <= 0)
                break;
            received += static_cast<uint64_t>(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        peer.close();
    });

    OvTestSupervisor supervisor;
    OvThreadTaskManager::instance()->start();
    OvEventLoop::instance()->setNumThreads(2);
    OvEventLoop::instance()->start();
    {
        using Connection = OvConnectionT<ACE_SOCK_Stream>;
        auto* connection = new Connection(std::make_unique<OvTestProtoChannel>());
        OvConnectionRef client(connection);
        connection->setPeer(L"127.0.0.1", bound.get_port_number());
        ACE_Connector<Connection, ACE_SOCK_Connector> connector;
        ASSERT_EQ(0, connector.connect(connection, ACE_INET_Addr(bound.get_port_number(), "127.0.0.1")));
        OvTestChannel sender(5);
        client->queueMessage(sender.makeFileMessage(OvEmptyMessage(), L"payload", 0, payload.size(), 1), true);
        reader.join();
        EXPECT_GE(received.load(), payload.size());
        EXPECT_GT(client->getThrottle().getThrottleTime(), 0u);
        client->close(0);
    }
    EXPECT_TRUE(supervisor.waitForTeardownsDone(1));
    OvEventLoop::instance()->close();
    OvThreadTaskManager::instance()->stop();
    manager.setThrottleEnabled(false);
}
