// The differential sync manager's answers to the upload queue before any
// request reaches the datastore: which versions it takes, and that a version
// is taken once.
#include <gtest/gtest.h>

#include <vector>

#include "OvDiffSyncClientManager.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvTestLogCapture.h"

namespace {

// A group whose second version ("!1_2", held here, not on the server)
// follows a first one the server holds ("!1_1").
OvFileGroup diffClientGroup()
{
    OvFileGroup group;
    group.setPath(OvPath(L"/ov/7/f"));
    group.setCanDiffSync(true);
    OvFileInfo& first = group.getGlobalMap()[L"!1_1"];
    first.setPresentOnServer(true);
    OvFileInfo& second = group.getGlobalMap()[L"!1_2"];
    second.setPreviousKey(L"!1_1");
    second.setHaveLocalCopy(true);
    return group;
}

class RecordingDiffListener : public OvDiffSyncListener {
public:
    void diffSyncComplete(bool success, const OvPath&, const OvString&) override { outcomes.push_back(success); }
    std::vector<bool> outcomes;
};

// A manager that was never started takes nothing: versions handed to it
// would wait for ever while the upload queue leaves them alone.
TEST(OvDiffSyncClientManagerTest, AManagerThatDidNotStartFindsNoVersionEligible)
{
    OvDiffSyncClientManager manager;
    const OvFileGroup group = diffClientGroup();
    OvTestLogCapture log(OvDiffSyncClientManager::s_plog, 8);
    EXPECT_FALSE(manager.isEligible(L"!1_2", group));
    EXPECT_TRUE(log.contains(L"/ov/7/f:!1_2 is not eligible for differential upload"));
}

TEST(OvDiffSyncClientManagerTest, AVersionQueuedTwiceIsTakenOnce)
{
    OvDiffSyncClientManager manager;
    const OvFileGroup group = diffClientGroup();
    RecordingDiffListener first;
    RecordingDiffListener second;
    OvTestLogCapture log(OvDiffSyncClientManager::s_plog, 8);
    EXPECT_TRUE(manager.queueDifferentialUpload(group, L"!1_2", &first));
    EXPECT_TRUE(manager.queueDifferentialUpload(group, L"!1_2", &second));
    EXPECT_TRUE(manager.isActive(OvPath(L"/ov/7/f"), L"!1_2"));
    EXPECT_TRUE(log.contains(L"differential sync for /ov/7/f:!1_2 is already active/pending"));
    EXPECT_TRUE(first.outcomes.empty());
    EXPECT_TRUE(second.outcomes.empty());
}

TEST(OvDiffSyncClientManagerTest, ProgressOfAnotherKeyIsOnlyLogged)
{
    OvDiffSyncClientManager manager;
    OvTestLogCapture log(OvDiffSyncClientManager::s_plog, 8);
    manager.notifyFileTransferProgress(OvPath(L"/ov/7/req"), L"!1_2");
    EXPECT_TRUE(log.contains(L"notifyFileTransferProgress: /ov/7/req:!1_2 has invalid key"));
    // No request is known under that path: nothing is published either.
    manager.notifyFileTransferProgress(OvPath(L"/ov/7/req"), L"delta");
    EXPECT_TRUE(log.contains(L"fireStatusEvent: transfer info not found for /ov/7/req"));
}

} // namespace
