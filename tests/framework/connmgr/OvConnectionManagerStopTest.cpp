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
        manager.start();
        {
            OvTestLogCapture errors(OvConnectionManager::s_plog, 5);
            manager.removeConnection(pair.first.get());
            EXPECT_TRUE(errors.contains(L"not found")) << "while running";
        }
        manager.stop();
        {
            OvTestLogCapture errors(OvConnectionManager::s_plog, 5);
            manager.removeConnection(pair.first.get());
            EXPECT_FALSE(errors.contains(L"not found")) << "after stop";
        }
        {
            OvTestLogCapture debug(OvConnectionManager::s_plog, 8);
            manager.removeConnection(pair.first.get());
            EXPECT_TRUE(debug.contains(L"not found")) << "still told at debug level";
        }
        // A new start is running again.
        manager.start();
        OvTestLogCapture errors(OvConnectionManager::s_plog, 5);
        manager.removeConnection(pair.first.get());
        EXPECT_TRUE(errors.contains(L"not found"));
        manager.stop();
    }
    pair = {};
    EXPECT_TRUE(loop.closeAll());
}
