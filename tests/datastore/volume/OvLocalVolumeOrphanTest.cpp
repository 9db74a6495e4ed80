#include <gtest/gtest.h>

#include <string>

#include <ace/Guard_T.h>

#include "OvChidRecord.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvManualTaskHelper.h"
#include "OvManualTaskManager.h"
#include "OvOrphanManager.h"
#include "OvOrphanUpdateRecord.h"
#include "OvQuery.h"
#include "OvRecordingQueryListener.h"
#include "OvTestOp.h"
#include "OvVolumeContract.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

constexpr int kChildren = 60;

OvString childPath(int i)
{
    return L"/ov/7/child" + std::to_wstring(i);
}

// Runs queued tasks on the test's own thread, when the test drains it.
class OvTestManualHelper : public OvManualTaskHelper {
public:
    bool isNotificationThread() override { return true; }
    void notificationsPending() override {}
};

class OvLocalVolumeOrphanTest : public ::testing::Test {
protected:
    // The orphan manager's runs wait in a manual task manager until the test
    // drains it (on its own thread, whose stack also suits sanitizer builds).
    std::unique_ptr<OvLocalVolume> openServer(OvTestDbKind kind)
    {
        auto volume = ovTestVolume(kind, dir, 7, true);
        volume->setServerTaskManager(&manual);
        volume->open();
        return volume;
    }
    void drain()
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(manual.getLock());
        while (manual.getQueueCount() > 0)
            manual.executeTask();
    }

    void save(OvLocalVolume& volume, OvRecord record)
    {
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume.saveRecord(super, record, 0));
    }

    int orphaned(OvLocalVolume& volume)
    {
        int count = 0;
        for (int i = 0; i < kChildren; ++i) {
            std::unique_ptr<OvRecord> record;
            EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.getRecord(super, OvDsId(childPath(i)), record));
            OvMembershipMap map;
            OvDatastoreObject::loadMembershipsOrClear(*record, map);
            for (const auto& entry : map)
                count += entry.second.isOrphan() ? 1 : 0;
        }
        return count;
    }

    int pendingRequests(OvLocalVolume& volume)
    {
        OvVolumeQuerySession session(volume, super);
        OvRecordingQueryListener listener(&session);
        OvQuery query(&session, OvPath(OvString(L"/ov/7")), 0);
        query.addTypeTestSpec(OvObjectType(OvString(L"OvOrphanUpdateRecord")), nullptr, -1, 0);
        query.execute(&listener, OvQuery::NOTIFY_LIVE);
        return static_cast<int>(listener.events().size()) - 1; // without "complete"
    }

    OvTempDir dir;
    OvAuthToken super = ovSuperToken();
    OvTestManualHelper helper;
    OvManualTaskManager manual{&helper};
};

TEST_F(OvLocalVolumeOrphanTest, DeletedCollectionOrphansItsChildrenInBatchesFinishedAfterARestart)
{
    {
        auto volume = openServer(OvTestDbKind::Sqlite);
        save(*volume, ovMemberRecord(L"/ov/7/coll", {}, L"OvCollection"));
        for (int i = 0; i < kChildren; ++i)
            save(*volume, ovMemberRecord(childPath(i), {L"/ov/7/coll"}));
        EXPECT_EQ(0, orphaned(*volume));

        // One batch in the removal's transaction, the rest recorded.
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->removeRecord(super, OvDsId(L"/ov/7/coll"), 0, 0));
        EXPECT_EQ(OvLocalVolume::kOrphanBatch, orphaned(*volume));
        EXPECT_EQ(1, pendingRequests(*volume));
        // A new member of the deleted collection is orphaned at once.
        OvRecord late = ovMemberRecord(L"/ov/7/late", {L"/ov/7/coll"});
        save(*volume, late);
        std::unique_ptr<OvRecord> stored;
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(super, OvDsId(L"/ov/7/late"), stored));
        OvMembershipMap map;
        OvDatastoreObject::loadMembershipsOrClear(*stored, map);
        ASSERT_EQ(1u, map.size());
        EXPECT_TRUE(map.begin()->second.isOrphan());
        // Closed before the manager ran anything.
    }
    auto volume = openServer(OvTestDbKind::Sqlite);
    ASSERT_TRUE(volume->getOrphanManager());
    drain();
    EXPECT_EQ(kChildren, orphaned(*volume));
    EXPECT_EQ(0, pendingRequests(*volume));
}

TEST_F(OvLocalVolumeOrphanTest, BerkeleyDbServerReportsTheUpkeepAsUnsupported)
{
    auto volume = openServer(OvTestDbKind::BerkeleyDb);
    OvRecord child = ovMemberRecord(L"/ov/7/child", {L"/ov/7/missing"});
    save(*volume, child);
    OvRecord collection = ovMemberRecord(L"/ov/7/coll", {}, L"OvCollection");
    EXPECT_NE(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, collection, 0));
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume->updateOrphanMemberships(OvDsId(L"/ov/7/coll")));
}

TEST(OvChidRecordTest, ChangeIdReaderAndDefaults)
{
    OvChidRecord record;
    EXPECT_EQ(12u, record.getFlags());
    EXPECT_EQ(0, OvChidRecord::readChid(record.getRecord()));
    record.setChid(42);
    OvRecord& saved = record.getRecord();
    EXPECT_EQ(42, OvChidRecord::readChid(saved));
    OvRecord empty;
    EXPECT_EQ(0, OvChidRecord::readChid(empty));
    OvRecord text;
    text.setStringField("chid_rec", OvString(L"7"));
    EXPECT_EQ(0, OvChidRecord::readChid(text));
}

} // namespace
