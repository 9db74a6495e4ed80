// Records travelling both ways between the client's local volume and the
// server stand-in behind each start's remote volume.
#include <gtest/gtest.h>


#include "OvChidRecord.h"
#include "OvDatastoreObject.h"
#include "OvSyncSet.h"
#include "OvSyncTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvUploadSyncer.h"
#include "OvVolumeSyncer.h"

class OvSyncRoundTripTest : public OvSyncFixture {
protected:
    static int64_t chidOf(OvVolume& volume, const OvString& path)
    {
        std::unique_ptr<OvRecord> record;
        volume.getRecord(ovSyncSuperToken(), OvDsId(path), record);
        return record ? OvDatastoreObject::getRecordChid(*record) : -1;
    }
    // The client's copy is in step with the server ("fs" set).
    bool clean(const OvString& path)
    {
        std::unique_ptr<OvRecord> local;
        bool fs = false;
        return client().getRecord(ovSyncSuperToken(), OvDsId(path), local) == OvVolume::VOL_STATUS_OK &&
               local->getBoolField("fs", fs) == OvRecord::kFieldRead && fs;
    }

    void clientSave(OvRecord record)
    {
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, client().saveRecord(ovVolumeTestToken(), record, 0));
    }
};

TEST_F(OvSyncRoundTripTest, ChangesTravelBothWaysAndFlag12RecordsStayLocal)
{
    serverSave(L"/ov/7/from_server");
    const int64_t serverChid = serverBucketChid();
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return has(client(), L"/ov/7/from_server"); }));
    // A downloaded record is in step on arrival: nothing goes back up.
    EXPECT_TRUE(clean(L"/ov/7/from_server"));

    // Never uploaded: flags 12 (as the change-id records carry), saved first
    // so that the upload after it proves it was passed over.
    OvRecord secret = ovContractObject(L"/ov/7/secret");
    secret.setUIntField("f", OvChidRecord::kFlags);
    clientSave(secret);
    clientSave(ovContractObject(L"/ov/7/from_client", L"edited here"));
    ASSERT_TRUE(ovEventually([&] { return has(*server, L"/ov/7/from_client"); }));
    EXPECT_FALSE(has(*server, L"/ov/7/secret"));
    EXPECT_EQ(serverChid + 1, chidOf(*server, L"/ov/7/from_client")) << "one upload since the start";

    // An uploaded record comes back as the server's version and is then clean
    // locally: it is not uploaded again and again.
    ASSERT_TRUE(ovEventually([&] { return clean(L"/ov/7/from_client"); }));

    // Removals: the server's reaches the client, the client's the server.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK,
              server->removeRecord(ovSyncSuperToken(), OvDsId(L"/ov/7/from_server"), 0, 0));
    ASSERT_TRUE(ovEventually([&] { return !has(client(), L"/ov/7/from_server"); }));
    ASSERT_EQ(OvVolume::VOL_STATUS_OK,
              client().removeRecord(ovVolumeTestToken(), OvDsId(L"/ov/7/from_client"), 0, 0));
    ASSERT_TRUE(ovEventually([&] { return !has(*server, L"/ov/7/from_client"); }));
    EXPECT_FALSE(has(*server, L"/ov/7/secret"));
}

TEST_F(OvSyncRoundTripTest, FailedUploadIsRetriedWithBackOffAndLoggedOnce)
{
    serverSave(L"/ov/7/seed");
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    startConnected();
    // Nothing else may be on its way up when the failures are armed.
    ASSERT_TRUE(ovEventually([&] { return clean(L"/ov/7/seed"); }));
    link->failUploads = 3;
    clientSave(ovContractObject(L"/ov/7/unlucky"));
    ASSERT_TRUE(ovEventually([&] { return has(*server, L"/ov/7/unlucky"); }));

    int failures = 0;
    int attempts = 0;
    for (const OvString& m : log.messages()) {
        failures += m.find(L"7_uploader - sync failed with status 3 for /ov/7/unlucky") != OvString::npos;
        attempts += m.find(L"7_uploader - attempt ") != OvString::npos;
    }
    EXPECT_EQ(1, failures) << "one error line per failure, not per attempt";
    EXPECT_EQ(2, attempts);
    EXPECT_TRUE(log.contains(L"retrying in 20 ms"));
    EXPECT_TRUE(log.contains(L"attempt 2 failed with status 3 for /ov/7/unlucky; next in 40 ms"));
    EXPECT_TRUE(log.contains(L"attempt 3 failed with status 3 for /ov/7/unlucky; next in 80 ms"));
}

TEST_F(OvSyncRoundTripTest, AnUploadLeavesOnlyOnceItsCommitIsDurableAndAFailedFlushIsTriedAgain)
{
    serverSave(L"/ov/7/seed");
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return clean(L"/ov/7/seed"); }));
    client().holdDurable(true);
    clientSave(ovContractObject(L"/ov/7/waiting"));
    ASSERT_TRUE(ovEventually([&] { return client().heldDurableCount() > 0; }));
    EXPECT_FALSE(has(*server, L"/ov/7/waiting")) << "sent before its commit was durable";

    // The flush failed: the upload waits again after the back-off.
    client().answerDurable(false);
    ASSERT_TRUE(ovEventually([&] { return client().heldDurableCount() > 0; }));
    EXPECT_FALSE(has(*server, L"/ov/7/waiting"));
    EXPECT_TRUE(log.contains(L"/ov/7/waiting is not known to be on the disk; sending in 20 ms"));

    client().holdDurable(false);
    client().answerDurable(true);
    ASSERT_TRUE(ovEventually([&] { return has(*server, L"/ov/7/waiting"); }));
}

TEST_F(OvSyncRoundTripTest, RestartedSyncResumesWithoutLosingOrDuplicating)
{
    serverSaveMany(30, L"/ov/7/before_");
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return has(client(), L"/ov/7/before_29"); }));

    // Lost while both sides change; after the restart each side has all.
    link->report(OvSyncManager::kChannelClosed);
    serverSave(L"/ov/7/during_server");
    OvRecord local = ovContractObject(L"/ov/7/during_client");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, client().saveRecord(ovVolumeTestToken(), local, 0));
    ASSERT_TRUE(restarted(1));
    link->report(OvSyncManager::kChannelOpen);
    ASSERT_TRUE(ovEventually([&] { return has(client(), L"/ov/7/during_server"); }));
    ASSERT_TRUE(ovEventually([&] { return has(*server, L"/ov/7/during_client"); }));
    EXPECT_EQ(1u, sync().getRestartCount());
}

