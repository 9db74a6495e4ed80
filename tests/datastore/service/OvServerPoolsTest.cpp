// The process-wide pools and the placeholder service of the server side.
#include <cstdlib>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvDatastoreSession.h"
#include "OvLogRequestManager.h"
#include "OvTestChildProcess.h"
#include "OvThreadTaskManager.h"
#include "OvVRSResultTaskManager.h"
#include "OvVolumeServerThreadPool.h"

namespace {
// Marks the child process: the test looks only at whether the variable is set, not at its value.
constexpr const char* kServerPoolsChildVar = "OV_SERVER_POOLS_CHILD";
}

// The pools' first use has to be watched in a process where no earlier test
// made them: the test runs itself again in a fresh process.
TEST(OvServerPoolsTest, PoolsAreMadeOnceRunningWithTheSharedPoolsThreadCountOfTheirFirstUse)
{
    // The parent only starts the child and returns; the child finds the variable set and goes on
    // to the checks, so it does not start another. The string must follow any renaming of the
    // suite or test.
    if (!std::getenv(kServerPoolsChildVar)) {
        EXPECT_TRUE(ovTestRunChild("OvServerPoolsTest.PoolsAreMadeOnceRunningWithTheSharedPoolsThreadCountOfTheirFirstUse",
                                   {{kServerPoolsChildVar, "1"}}));
        return;
    }
    OvThreadTaskManager* shared = OvThreadTaskManager::instance();
    // The order matters: 3 is set before either instance() call and 5 after both. A pool that
    // followed the shared one later would report 5 below, not 3.
    shared->setNumThreads(3);
    OvVolumeServerThreadPool* pool = OvVolumeServerThreadPool::instance();
    OvVRSResultTaskManager* results = OvVRSResultTaskManager::instance();
    shared->setNumThreads(5);

    EXPECT_EQ(pool, OvVolumeServerThreadPool::instance());
    EXPECT_EQ(results, OvVRSResultTaskManager::instance());
    for (OvThreadTaskManager* manager : {static_cast<OvThreadTaskManager*>(pool),
                                         static_cast<OvThreadTaskManager*>(results)}) {
        EXPECT_TRUE(manager->isRunning());
        EXPECT_EQ(3, manager->getNumThreads()) << "a later change of the shared pool does not resize it";
    }
    EXPECT_EQ(OvString(L"OvVolumeServerThreadPool"), pool->getName());
    EXPECT_EQ(OvString(L"OvVRSResultTaskManager"), results->getName());
}

TEST(OvServerPoolsTest, TheLogRequestManagerHoldsAnOpenSuperuserSession)
{
    OvLogRequestManager* manager = OvLogRequestManager::instance();
    // Fatal on null, because the lines below dereference the session.
    ASSERT_NE(nullptr, manager->getSession());
    EXPECT_TRUE(manager->getSession()->isOpen());
    const OvAuthToken token = manager->getSession()->getAuthToken();
    EXPECT_EQ(0u, token.getUserId());
    // Compares the whole role mask, so a session holding ROLE_REGISTERED as well would fail here.
    EXPECT_EQ(OvAuthToken::ROLE_SUPERUSER, token.getRoles());
    EXPECT_EQ(OvString(L"datastoreLogRequestManager"), token.getAgentName());
    EXPECT_EQ(OvString(L"OvLogRequestManager"), manager->getName());
}
