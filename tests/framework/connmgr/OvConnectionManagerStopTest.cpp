// What the connection manager reports of connections it no longer holds.
#include "OvConnectionManager.h"

#include <gtest/gtest.h>

#include "OvTestLogCapture.h"
#include "OvTestLoopback.h"

// A teardown that finds its connection gone is a fault while the manager
// runs; after stop, which empties the tables, every late teardown finds it
// so, and that is not an error.
TEST(OvConnectionManagerStopTest, AConnectionNotFoundOnRemovalIsAnErrorOnlyWhileRunning)
{
    OvTestLoopback loop(false);
    auto pair = loop.connectPair();
    ASSERT_TRUE(pair.first);
    {
        OvConnectionManager manager(false);
        // Whether removing a connection the manager does not hold logs
        // "not found" at the level.
        auto reported = [&](int level) {
            OvTestLogCapture capture(OvConnectionManager::s_plog, level);
            manager.removeConnection(pair.first.get());
            return capture.contains(L"not found");
        };
        manager.start();
        EXPECT_TRUE(reported(5)) << "an error while running";
        manager.stop();
        EXPECT_FALSE(reported(5)) << "no error after stop";
        EXPECT_TRUE(reported(8)) << "still told at debug level";
        manager.start();
        EXPECT_TRUE(reported(5)) << "running again";
        manager.stop();
    }
    pair = {};
    EXPECT_TRUE(loop.closeAll());
}
