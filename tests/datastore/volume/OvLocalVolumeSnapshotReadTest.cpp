#include "OvLocalVolume.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>

#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvHeldSyncVfs.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordingQueryListener.h"
#include "OvTempDir.h"
#include "OvTestOp.h"
#include "OvVolumeContract.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

// What the owner's reads find in the bucket: a's text (or its status), how
// many records a count and an execution find, and what another user's get
// is answered.
struct OvSnapshotView {
    OvString a;
    OvVolumeStatus bStatus = OvVolume::VOL_STATUS_SYSTEM_ERROR;
    uint32_t count = 0;
    size_t executed = 0;
    OvVolumeStatus strangerStatus = OvVolume::VOL_STATUS_OK;
};

OvSnapshotView readSnapshotView(OvLocalVolume& volume, const OvAuthToken& owner, const OvAuthToken& stranger)
{
    OvSnapshotView view;
    std::unique_ptr<OvRecord> record;
    if (volume.getRecord(owner, OvDsId(L"/ov/7/a"), record) == OvVolume::VOL_STATUS_OK)
        record->getStringField("v", view.a);
    view.bStatus = volume.getRecord(owner, OvDsId(L"/ov/7/b"), record);
    OvQuery counted(nullptr, OvPath(OvString(L"/ov/7")), 0);
    counted.addTypeTestSpec(OvDatastoreObject::getObjectType(), nullptr, -1, 0);
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.getQueryResultCount(owner, counted, view.count));
    OvVolumeQuerySession session(volume, owner);
    OvRecordingQueryListener listener(&session);
    OvQuery executed(&session, OvPath(OvString(L"/ov/7")), 0);
    executed.addTypeTestSpec(OvDatastoreObject::getObjectType(), nullptr, -1, 0);
    executed.execute(&listener, OvQuery::NOTIFY_LIVE);
    EXPECT_TRUE(listener.waitFor(view.count + 1));
    view.executed = listener.events().size() - 1; // without "complete"
    view.strangerStatus = volume.getRecord(stranger, OvDsId(L"/ov/7/a"), record);
    return view;
}

} // namespace

// A get, a count and a query issued while a group's commit waits for its flush
// complete without waiting for it, see the database as it was before that
// commit (never the unflushed save, whatever the save did), and still check
// access; once the save is acknowledged every read sees it.
TEST(OvLocalVolumeSnapshotReadTest, ReadsDuringAHeldFlushNeitherWaitForItNorSeeItsSave)
{
    OvHeldSyncVfs flush(OvHeldSyncVfs::File::Log);
    OvTempDir dir;
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
    const OvAuthToken owner = ovVolumeTestToken(7);
    const OvAuthToken stranger = ovVolumeTestToken(8);
    OvRecord first = ovContractObject(L"/ov/7/a", L"first");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(owner, first, 0));

    struct Case {
        const char* name;
        OvRecord save;
        OvSnapshotView before;
        OvSnapshotView after;
    };
    const OvVolumeStatus ok = OvVolume::VOL_STATUS_OK;
    const OvVolumeStatus missing = OvVolume::VOL_STATUS_NOT_FOUND;
    const OvVolumeStatus denied = OvVolume::VOL_STATUS_PERMISSION_DENIED;
    const Case cases[] = {
        {"a new record", ovContractObject(L"/ov/7/b", L"new"), {L"first", missing, 1, 1, denied},
         {L"first", ok, 2, 2, denied}},
        {"an update", ovContractObject(L"/ov/7/a", L"second"), {L"first", ok, 2, 2, denied},
         {L"second", ok, 2, 2, denied}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvRecord saved = c.save;
        OvVolumeStatus saveStatus = OvVolume::VOL_STATUS_SYSTEM_ERROR;
        // With no other save queued this thread runs its own group: the
        // flush held is its commit's, not the checkpoint thread's.
        std::thread saver([&] {
            flush.arm(true);
            saveStatus = volume->saveRecord(owner, saved, 0);
        });
        ASSERT_TRUE(flush.waitHeld());

        // On a thread of their own: reads that waited for the flush would
        // otherwise hang the test instead of failing it.
        OvSnapshotView during;
        OvCountdown read(1);
        std::thread reader([&] {
            during = readSnapshotView(*volume, owner, stranger);
            read.countDown();
        });
        const bool readWhileHeld = read.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30));
        EXPECT_TRUE(readWhileHeld) << "a read waited for the held flush";
        flush.release();
        reader.join();
        saver.join();
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, saveStatus);

        EXPECT_EQ(c.before.a, during.a);
        EXPECT_EQ(c.before.bStatus, during.bStatus);
        EXPECT_EQ(c.before.count, during.count);
        EXPECT_EQ(c.before.executed, during.executed);
        EXPECT_EQ(c.before.strangerStatus, during.strangerStatus);

        const OvSnapshotView after = readSnapshotView(*volume, owner, stranger);
        EXPECT_EQ(c.after.a, after.a);
        EXPECT_EQ(c.after.bStatus, after.bStatus);
        EXPECT_EQ(c.after.count, after.count);
        EXPECT_EQ(c.after.executed, after.executed);
        EXPECT_EQ(c.after.strangerStatus, after.strangerStatus);
    }
    volume->close();
}
