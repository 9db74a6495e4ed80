#include <gtest/gtest.h>

#include "OvConnection.h"
#include "OvTestLoopback.h"
#include "OvTestProtoChannel.h"

namespace {

// Many connections opened and closed from either side, some with idle,
// heartbeat and delayed timers running: each must be destroyed exactly once
// (the sanitizer build also checks that nothing leaks or is freed twice).
void churn(bool ssl, int connections)
{
    const int64_t createdBefore = OvTestProtoChannel::createdCount();
    const int64_t destroyedBefore = OvTestProtoChannel::destroyedCount();
    OvTestLoopback loop(ssl, 2);
    for (int i = 0; i < connections; ++i) {
        auto [client, server] = loop.connectPair();
        ASSERT_TRUE(client && server) << "connection " << i;
        switch (i % 4) {
        case 0:
            client->close(0);
            break;
        case 1:
            server->setIdleTimeout(ACE_Time_Value(0, 1000)); // the idle timeout closes it
            break;
        case 2:
            client->setHeartbeatInterval(ACE_Time_Value(0, 500));
            client->scheduleDelayedConnect(3600);
            server->close(0);
            break;
        default:
            server->rescheduleIdleTimer();
            client->scheduleWriteTimer();
            client->close(0);
            server->close(0);
            break;
        }
        if (i % 100 == 99) {
            client.reset();
            server.reset();
            ASSERT_TRUE(loop.closeAll());
        }
    }
    ASSERT_TRUE(loop.closeAll());
    EXPECT_EQ(OvTestProtoChannel::createdCount() - createdBefore, 2 * connections);
    EXPECT_EQ(OvTestProtoChannel::destroyedCount() - destroyedBefore, 2 * connections);
}

TEST(OvConnectionChurnTest, PlainConnectionsAreEachDestroyedOnce)
{
    churn(false, 2000);
}

TEST(OvConnectionChurnTest, SslConnectionsAreEachDestroyedOnce)
{
    churn(true, 200);
}

} // namespace
