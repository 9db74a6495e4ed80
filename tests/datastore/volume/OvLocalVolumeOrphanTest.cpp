/*
 * Exercises the upkeep that marks memberships as orphaned once their collection is deleted.
 * Removing a collection handles one batch of members at once and stores a request record for the
 * rest, which the orphan manager works off later and looks for again when it starts. The tests
 * hand the volume a manual task manager, so they decide when those runs happen and can look at the
 * queue in between. Further tests cover a database that cannot do the upkeep, the growing retry
 * delay and a failed search at start; the last one reads change ids from records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include "OvChidRecord.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvLog.h"
#include "OvManualTaskTestUtil.h"
#include "OvOrphanManager.h"
#include "OvOrphanUpdateRecord.h"
#include "OvPlatformMonitorAgent.h"
#include "OvQuery.h"
#include "OvRecordingQueryListener.h"
#include "OvTestLogCapture.h"
#include "OvTestOp.h"
#include "OvVolumeContract.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

// Has to stay above OvLocalVolume::kOrphanBatch, or the removal would finish the work itself and
// leave no request pending.
constexpr int kChildren = 60;

OvString childPath(int i)
{
    return L"/ov/7/child" + std::to_wstring(i);
}

// Every request gets the same path, so a test that stores more than one must give each its own, or
// the second would take the place of the first.
std::unique_ptr<OvOrphanUpdateRecord> orphanRequest(const wchar_t* collection)
{
    auto request = std::make_unique<OvOrphanUpdateRecord>();
    request->setPath(OvDsId(L"/ov/7/orphan_update"));
    request->setCollectionPath(OvDsId(collection));
    return request;
}

// A memory database whose queries can be made to fail.
class OvQueryFailingMemDatabase : public OvMemDatabase {
public:
    OvDatabaseStatus executeQuery(OvQuery& query, OvDatabaseListener& listener) override
    {
        // Fails before the base class is reached, so the listener hears nothing from this call.
        if (failQueries.load())
            return OV_DB_UNSUPPORTED;
        return OvMemDatabase::executeQuery(query, listener);
    }
    // On from the start, because the volume already queries while it opens, before a test could
    // switch it.
    std::atomic<bool> failQueries{true};
};

class OvLocalVolumeOrphanTest : public ::testing::Test {
protected:
    // The orphan manager's runs wait in a manual task manager until the test
    // drains it (on its own thread, whose stack also suits sanitizer builds).
    std::unique_ptr<OvLocalVolume> openServer(OvTestDbKind kind)
    {
        auto volume = ovTestVolume(kind, dir, 7, true);
        // Set before the open, since opening starts the orphan manager, which needs somewhere to
        // queue its runs.
        volume->setServerTaskManager(&manual);
        volume->open();
        return volume;
    }
    void drain() { ovDrainManualTasks(manual); }

    // Taken by value so that callers can pass a temporary and saveRecord still gets a named
    // object.
    void save(OvLocalVolume& volume, OvRecord record)
    {
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume.saveRecord(super, record, 0));
    }

    // Counts orphaned memberships, not records. The children saved here have one membership each,
    // so the two numbers agree and the most it can return is kChildren.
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
        // A query without hits still delivers one event: one event gives 0, two give 1.
        return static_cast<int>(listener.events().size()) - 1; // without "complete"
    }

    OvTempDir dir;
    OvAuthToken super = ovSuperToken();
    OvTestManualHelper helper;
    // Declared after the helper it points to, and so destroyed before it. Volumes are locals of
    // the tests and are gone before either.
    OvManualTaskManager manual{&helper};
};

// The request must outlive the volume that wrote it: the first volume ends with work left over,
// and a second one on the same directory has to finish it.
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
        // However many children remain, a single record stands for all of them.
        EXPECT_EQ(1, pendingRequests(*volume));
        // A new member of the deleted collection is orphaned at once.
        OvRecord late = ovMemberRecord(L"/ov/7/late", {L"/ov/7/coll"});
        save(*volume, late);
        std::unique_ptr<OvRecord> stored;
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(super, OvDsId(L"/ov/7/late"), stored));
        OvMembershipMap map;
        OvDatastoreObject::loadMembershipsOrClear(*stored, map);
        // The membership is kept and marked, not taken out of the record.
        ASSERT_EQ(1u, map.size());
        EXPECT_TRUE(map.begin()->second.isOrphan());
        // Closed before the manager ran anything.
    }
    auto volume = openServer(OvTestDbKind::Sqlite);
    ASSERT_TRUE(volume->getOrphanManager());
    drain();
    EXPECT_EQ(kChildren, orphaned(*volume));
    // A finished request is removed from the volume; otherwise the next start would find it again.
    EXPECT_EQ(0, pendingRequests(*volume));
}

// The requests a volume finds at its start are the ones stored under their
// whole type, as every save writes them, whatever database holds them.
TEST_F(OvLocalVolumeOrphanTest, StartFindsTheStoredRequestsInEveryDatabase)
{
    for (OvTestDbKind kind : {OvTestDbKind::Memory, OvTestDbKind::BerkeleyDb, OvTestDbKind::Sqlite}) {
        SCOPED_TRACE(ovTestDbName(kind));
        // A directory for each kind, so the count of two cannot include requests from an earlier
        // round.
        OvTempDir own;
        auto volume = ovTestVolume(kind, own, 7, true);
        volume->setServerTaskManager(&manual);
        volume->open();
        for (const wchar_t* collection : {L"/ov/7/a", L"/ov/8/b"}) {
            std::unique_ptr<OvOrphanUpdateRecord> request = orphanRequest(collection);
            // Replaces the shared path from orphanRequest, so that both records exist side by
            // side.
            request->setPath(OvDsId(OvString(collection) + L"_orphans"));
            save(*volume, request->getRecord());
        }
        // Begins after the open, so the message looked for can only come from the restart below.
        OvTestLogCapture capture(ovGetLogger(L"datastore.orphan_mgr"), 6);
        ASSERT_TRUE(volume->getOrphanManager());
        // Stopping and starting repeats the search without closing the volume, so the memory
        // database still holds its records.
        volume->getOrphanManager()->stop();
        volume->getOrphanManager()->start();
        EXPECT_TRUE(capture.contains(L"found 2 orphan update records"));
        volume->close();
    }
}

TEST_F(OvLocalVolumeOrphanTest, BerkeleyDbServerReportsTheUpkeepAsUnsupported)
{
    auto volume = openServer(OvTestDbKind::BerkeleyDb);
    // Joining a collection that does not exist can be saved even here; it is saving the collection
    // itself that fails.
    OvRecord child = ovMemberRecord(L"/ov/7/child", {L"/ov/7/missing"});
    save(*volume, child);
    OvRecord collection = ovMemberRecord(L"/ov/7/coll", {}, L"OvCollection");
    EXPECT_NE(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, collection, 0));
    // Calling the upkeep directly pins down the exact status, where the save above may fail with
    // any.
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume->updateOrphanMemberships(OvDsId(L"/ov/7/coll")));
}

TEST_F(OvLocalVolumeOrphanTest, LastingVolumeFailureIsRetriedAfterADoublingDelayCappedAtFiveMinutes)
{
    // A Berkeley DB server cannot run the upkeep: every run fails with a
    // system error, for as long as the test runs it.
    auto volume = openServer(OvTestDbKind::BerkeleyDb);
    OvTestLogCapture capture(ovGetLogger(L"datastore.orphan_mgr"), 6);
    volume->getOrphanManager()->schedule(orphanRequest(L"/ov/7/coll"));

    // The delay is 2 seconds to the power of the failure count: the eighth gives 256, the ninth
    // would give 512 and is cut to 300, and the tenth shows that it stays there.
    const std::vector<int64_t> expectedSeconds = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
    // Held through the whole loop so that no other thread changes the queue between a run and its
    // checks. The mutex is recursive, so calls on this thread can lock it again.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(manual.getLock());
    ASSERT_EQ(1u, manual.getQueueCount());
    EXPECT_EQ(ACE_Time_Value::zero, manual.getHeadTask()->getDue()) << "a new request runs at once";
    for (size_t i = 0; i < expectedSeconds.size(); ++i) {
        SCOPED_TRACE("failure " + std::to_string(i + 1));
        // The clock is read on both sides of the run because the exact moment of queueing is
        // unknown. For the first failure the due time must lie between before + 2 s and after + 2
        // s.
        const ACE_Time_Value before = ACE_OS::gettimeofday();
        manual.executeTask();
        const ACE_Time_Value after = ACE_OS::gettimeofday();
        // The run failed and queued exactly one next run, due after the
        // delay rather than at once.
        ASSERT_EQ(1u, manual.getQueueCount());
        const ACE_Time_Value due = manual.getHeadTask()->getDue();
        const ACE_Time_Value delay(static_cast<time_t>(expectedSeconds[i]));
        EXPECT_LE(before + delay, due);
        EXPECT_GE(after + delay, due);
    }
    EXPECT_TRUE(capture.waitForCount(
        L"re-scheduling orphan update for collection at /ov/7/coll due to volume failure", expectedSeconds.size()));
    // Matches the end of the table: ten failures, and 300 s written as milliseconds.
    EXPECT_TRUE(capture.contains(L"failed 10 time(s) with status 3; next run in 300000 ms"));

    // Closing drops the waiting run; nothing is left queued to run later.
    guard.release();
    volume->close();
    ACE_Guard<ACE_Recursive_Thread_Mutex> again(manual.getLock());
    EXPECT_EQ(0u, manual.getQueueCount());
}

TEST_F(OvLocalVolumeOrphanTest, FailedRecoveryIsAFatalEventAndTheManagerStillRuns)
{
    OvTestLogCapture capture(ovGetLogger(L"datastore.orphan_mgr"), 5);
    OvTestLogCapture monitor(ovGetLogger(L"framework.platform_monitor"), 5);
    // The agent is shared by the whole process, so the test checks for a rise of one and not for a
    // fixed value. A negative reading counts as 0, which makes the expected value 1.
    const int64_t fatalBefore = std::max<int64_t>(0, OvPlatformMonitorAgent::instance().getMetricValue(L"/fatal/volume"));
    ovVolumeTestLogin();
    auto database = std::make_unique<OvQueryFailingMemDatabase>();
    // Ownership moves to the volume below; this pointer is good only as long as the volume lives.
    OvQueryFailingMemDatabase* db = database.get();
    auto volume = std::make_unique<OvLocalVolume>();
    // Assembled by hand instead of through openServer, to put in the failing database before the
    // open.
    volume->setDatabase(std::move(database));
    volume->setVolumeId(7);
    volume->setServer(true);
    volume->setServerTaskManager(&manual);
    volume->open();
    EXPECT_TRUE(volume->isOpen()) << "the volume opens without its recovered requests";
    EXPECT_TRUE(capture.contains(L"error retrieving orphan update records"));
    EXPECT_TRUE(monitor.contains(L"fatal platform event: volume - orphan update retrieval failed"));
    EXPECT_EQ(fatalBefore + 1, OvPlatformMonitorAgent::instance().getMetricValue(L"/fatal/volume"));

    // The manager was started all the same: a new request runs.
    db->failQueries = false;
    volume->getOrphanManager()->schedule(orphanRequest(L"/ov/7/gone"));
    {
        // The block gives the lock back before drain, which runs the tasks on another thread.
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(manual.getLock());
        ASSERT_EQ(1u, manual.getQueueCount());
    }
    drain();
    // A failed run would have logged a retry, so its absence shows that this one went through.
    EXPECT_FALSE(capture.contains(L"re-scheduling orphan update"));
}

TEST(OvChidRecordTest, ChangeIdReaderAndDefaults)
{
    OvChidRecord record;
    EXPECT_EQ(12u, record.getFlags());
    // A record whose id was never set reads as 0, the same answer as for a record without the
    // field.
    EXPECT_EQ(0, OvChidRecord::readChid(record.getRecord()));
    record.setChid(42);
    OvRecord& saved = record.getRecord();
    EXPECT_EQ(42, OvChidRecord::readChid(saved));
    OvRecord empty;
    EXPECT_EQ(0, OvChidRecord::readChid(empty));
    OvRecord text;
    text.setStringField("chid_rec", OvString(L"7"));
    // The field is there but holds text: the reader gives 0 and does not convert it to 7.
    EXPECT_EQ(0, OvChidRecord::readChid(text));
}

} // namespace
