// The retry manager on a real local file database and a real local volume,
// its runs driven by hand on a manual task manager standing in for "fs": one
// retry per key, swaps told apart by their version, the wait after a run and
// its back-off, the record flags that bring retries back after a restart,
// and what it drops.
#include "OvFsSyncRetryManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include "OvAuthToken.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvFileGroup.h"
#include "OvFileReference.h"
#include "OvFsConsolidatorTestUtil.h"
#include "OvFsDbTestUtil.h"
#include "OvFsEngineHooks.h"
#include "OvFsInfo.h"
#include "OvLocalVolume.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvSqliteDatabase.h"
#include "OvTestLogCapture.h"
#include "OvTestTokens.h"

namespace {

// The engine's datastore side as the retries reach it: records what it is
// handed, the record's flags as stored at that moment, and fails (asks for
// the retry again, as the engine does) while told to.
class OvRetryTestEngine : public OvFsDsChangeHandler {
public:
    // Only a reference to the database is kept. It comes from the fixture's base class, which is
    // constructed before the fixture's members, so it is ready when this engine is built.
    explicit OvRetryTestEngine(OvFsDb& db) : m_db(db) {}

    void handleDsUpdate(std::unique_ptr<OvDatastoreObject> object) override
    {
        updates.push_back(object->getPath().getPath());
        // The flags are read before the hook runs, because a hook may ask for the retry again and
        // so store the bit anew. Read afterwards, they could not show whether the bit had been
        // cleared first.
        flagsSeen.push_back(storedFlags(object->getPath()));
        if (onUpdate)
            onUpdate(object->getPath());
    }
    void handleDsRemove(std::unique_ptr<OvDatastoreObject>) override {}
    void removeLocalEntry(const OvFsInfo& record) override
    {
        removes.push_back(record.getFsPath());
        // The record handed in may differ from the stored one, so the flags are looked up in the
        // database by dsid and not taken from the argument.
        flagsSeen.push_back(storedFlags(record.getDsId()));
        if (onRemove)
            onRemove(record);
    }

    // Updates are noted by dsid, but removals by file system path.
    std::vector<OvString> updates;
    std::vector<OvString> removes;
    // One entry per hand-off, updates and removals alike, in the order they came.
    std::vector<uint32_t> flagsSeen;
    // With no hook set, the work counts as done at the first try. A test makes it fail by calling
    // the retry manager again from inside the hook.
    std::function<void(const OvDsId&)> onUpdate;
    std::function<void(const OvFsInfo&)> onRemove;

private:
    // A record that cannot be read yields 0xFFFFFFFF and not 0, so a missing record can't pass for
    // one whose flags were cleared.
    uint32_t storedFlags(const OvDsId& id)
    {
        std::unique_ptr<OvFsInfo> stored;
        return m_db.getByDsId(id, stored) == OV_DB_SUCCESS ? stored->getReconcileFlags() : 0xFFFFFFFF;
    }

    OvFsDb& m_db;
};

// The download listener: records "<dsid>:<key>" of each reference handed on.
class OvRetryTestDownloads : public OvFsDownloadHandler {
public:
    void handleFileRef(std::unique_ptr<OvFileReference> reference) override
    {
        // Group path and key together give, for example, "/ov/7/f2:k1", the same text the manager
        // puts before ",swap" in its own key.
        swaps.push_back(reference->getGroup().getPath().getPath() + L":" + reference->getKey());
    }
    bool cancelDownload(const OvDsId&) override { return false; }

    std::vector<OvString> swaps;
};

// The reference takes ownership of a group that has only its path set. An empty dsid is accepted
// here, which the invalid dsid test relies on.
std::unique_ptr<OvFileReference> retryTestReference(const wchar_t* dsid, const wchar_t* key)
{
    auto group = std::make_unique<OvFileGroup>();
    group->setPath(OvPath(dsid));
    return std::make_unique<OvFileReference>(std::move(group), key);
}

class OvFsSyncRetryManagerTest : public ::testing::Test, protected OvFsDbTestBase {
protected:
    void SetUp() override
    {
        // A fatal failure here leaves SetUp early and skips the test body, but TearDown still
        // runs, with retries still null.
        ASSERT_TRUE(db.initialize());
        // A volume made here bootstraps for the logged-in user.
        OvLoginInfo login;
        login.setUsername(L"owner@example.org");
        // The 7 has to agree in the login, the volume id, the session's token and the "/ov/7/..."
        // dsids used by the tests.
        login.setUserId(7);
        OvLoginManager::instance().loginResult(login, 0);
        volume.setDatabase(std::make_unique<OvSqliteDatabase>(OvPath(dir.wpath()), OvString(L"lvol.sqlite")));
        volume.setVolumeId(7);
        volume.open();
        session.open(ovTestUserToken(7), 1);
        // Only f1 and f2 exist as datastore objects, so an update of another dsid finds nothing to
        // load. Removals don't need an object, only a file record.
        for (const wchar_t* id : {L"/ov/7/f1", L"/ov/7/f2"}) {
            OvFileGroup group;
            group.setPath(OvPath(id));
            ASSERT_EQ(0, session.saveObject(group, 0)) << id;
        }
        retries = std::make_unique<OvFsSyncRetryManager>(&fs, session, db, engine, downloads);
    }
    void TearDown() override
    {
        // The manager goes first, while the session it refers to is still open, and the session
        // closes before the volume it was built on.
        retries.reset();
        session.close();
        volume.close();
    }

    // A record of the file at path linked to dsid, stored.
    OvFsInfo storedRecord(const wchar_t* path, const wchar_t* dsid)
    {
        OvFsInfo record = ovTestFsEntry(path, dsid);
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value. The caller gets the record as it was saved, to pass to the manager.
        EXPECT_EQ(OV_DB_SUCCESS, db.saveFileRecord(record));
        return record;
    }
    uint32_t storedFlags(const wchar_t* dsid)
    {
        std::unique_ptr<OvFsInfo> stored;
        EXPECT_EQ(OV_DB_SUCCESS, db.getByDsId(OvDsId(dsid), stored));
        return stored ? stored->getReconcileFlags() : 0xFFFFFFFF;
    }
    size_t queuedRuns()
    {
        // The queue is read under the task manager's own lock.
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(fs.getLock());
        return fs.getQueueCount();
    }
    // When the next run is due, -1 when none is queued.
    ACE_Time_Value nextRunDue()
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(fs.getLock());
        // Count and head are read under one guard, so the head task can't leave the queue between
        // the check and its use.
        return fs.getQueueCount() ? fs.getHeadTask()->getDue() : ACE_Time_Value(-1);
    }
    // Runs the next queued run now, due or not; how long after the run's end
    // the following one is due, in whole seconds (-1: none queued).
    long runNextAndDelayAfter()
    {
        EXPECT_TRUE(ovRunOneManualTask(fs));
        const ACE_Time_Value end = ACE_OS::gettimeofday();
        const ACE_Time_Value due = nextRunDue();
        if (due < ACE_Time_Value::zero)
            return -1;
        // Due a few microseconds before "end" was read: round to the second.
        return static_cast<long>((due - end).msec() + 500) / 1000;
    }

    // Members are built from top to bottom and destroyed in reverse, so each one must stay below
    // those whose addresses or references it takes: the thread before fs, the volume and fs before
    // the session.
    OvFsTestFsThread fsThread;
    OvManualTaskManager fs{&fsThread};
    OvLocalVolume volume;
    OvDatastoreSession session{&volume, &fs};
    OvRetryTestEngine engine{db};
    OvRetryTestDownloads downloads;
    std::unique_ptr<OvFsSyncRetryManager> retries;
    OvTestLogCapture log{OvFsSyncRetryManager::s_plog, 8};
};

TEST_F(OvFsSyncRetryManagerTest, TwoFailuresOfOneKeyMakeOneRetryAndTheSecondIsDiscarded)
{
    OvFsInfo updated = storedRecord(L"/SYNC/A.TXT", L"/ov/7/f1");
    OvFsInfo removed = storedRecord(L"/SYNC/B.TXT", L"/ov/7/b");
    retries->retryUpdateLater(updated);
    // Asking by id gives the same key as asking with the record, "/ov/7/f1,update", so this counts
    // as a duplicate of the line above.
    retries->retryUpdateLaterById(OvDsId(L"/ov/7/f1"));
    retries->retryRemoveLater(removed);
    retries->retryRemoveLater(removed);
    retries->retrySwapLater(retryTestReference(L"/ov/7/f2", L"k1"));
    retries->retrySwapLater(retryTestReference(L"/ov/7/f2", L"k1"));

    EXPECT_EQ(3u, retries->getNumRetries());
    EXPECT_EQ(1u, queuedRuns()) << "one run for the batch";
    for (const wchar_t* key : {L"/ov/7/f1,update", L"/ov/7/b,remove", L"/ov/7/f2:k1,swap"})
        EXPECT_TRUE(log.contains(OvString(L"addRetry (") + key + L") discarded retry because it is already scheduled."))
            << ovToOsString(key);

    // The run is also the only one: -1 says that nothing was queued after it, as no hook asks for
    // a retry.
    EXPECT_EQ(-1, runNextAndDelayAfter());
    EXPECT_EQ(std::vector<OvString>{L"/ov/7/f1"}, engine.updates);
    EXPECT_EQ(std::vector<OvString>{L"/SYNC/B.TXT"}, engine.removes);
    EXPECT_EQ(std::vector<OvString>{L"/ov/7/f2:k1"}, downloads.swaps);
    EXPECT_TRUE(log.contains(L"performRetries () starting with 3 retries to perform."));
    // The swap was added last and is numbered 3 of 3, so the run keeps the order in which the
    // retries came in.
    EXPECT_TRUE(log.contains(L"performRetries () /ov/7/f2:k1,swap (retry 3 of 3)"));
    EXPECT_TRUE(log.contains(L"performRetries () completed with 0 retries that got rescheduled."));
    EXPECT_EQ(0u, retries->getNumRetries());
}

TEST_F(OvFsSyncRetryManagerTest, SwapsOfDifferentFilesOrVersionsAllRun)
{
    retries->retrySwapLater(retryTestReference(L"/ov/7/f1", L"k1"));
    retries->retrySwapLater(retryTestReference(L"/ov/7/f2", L"k1"));
    // Same file as the first swap but another version, so the keys "/ov/7/f1:k1,swap" and
    // "/ov/7/f1:k2,swap" differ and neither replaces the other.
    retries->retrySwapLater(retryTestReference(L"/ov/7/f1", L"k2"));
    EXPECT_FALSE(log.contains(L"discarded"));
    ASSERT_TRUE(ovRunOneManualTask(fs));
    EXPECT_EQ((std::vector<OvString>{L"/ov/7/f1:k1", L"/ov/7/f2:k1", L"/ov/7/f1:k2"}), downloads.swaps);
}

TEST_F(OvFsSyncRetryManagerTest, ARetryAddedDuringARunIsDueTwoSecondsAfterTheRunEnds)
{
    const ACE_Time_Value added = ACE_OS::gettimeofday();
    retries->retryUpdateLaterById(OvDsId(L"/ov/7/f1"));
    const ACE_Time_Value firstDue = nextRunDue();
    // The clock is read before and after the call. The moment of adding lies between the two
    // readings, so the due time must lie between them plus two seconds.
    EXPECT_GE(firstDue, added + ACE_Time_Value(2));
    EXPECT_LE(firstDue, ACE_OS::gettimeofday() + ACE_Time_Value(2));

    // The update fails once, and the engine asks for another object meanwhile.
    bool failedOnce = false;
    engine.onUpdate = [&](const OvDsId& id) {
        EXPECT_TRUE(retries->isInside());
        // The second run hands f1 on again. Without this check it would fail once more and the
        // queue would not be empty at the end.
        if (failedOnce)
            return;
        failedOnce = true;
        retries->retryUpdateLaterById(id);
        retries->retryUpdateLaterById(OvDsId(L"/ov/7/f2"));
        // The running task has already left the queue, so a count of 1 here would mean that a
        // retry had scheduled its own run too early.
        EXPECT_EQ(0u, queuedRuns()) << "nothing is scheduled before the run ends";
    };
    const ACE_Time_Value runStart = ACE_OS::gettimeofday();
    ASSERT_TRUE(ovRunOneManualTask(fs));
    const ACE_Time_Value runEnd = ACE_OS::gettimeofday();
    EXPECT_FALSE(retries->isInside());
    EXPECT_TRUE(log.contains(L"performRetries () completed with 2 retries that got rescheduled."));
    ASSERT_EQ(1u, queuedRuns()) << "both wait for one run";
    EXPECT_GE(nextRunDue(), runStart + ACE_Time_Value(2));
    EXPECT_LE(nextRunDue(), runEnd + ACE_Time_Value(2));

    ASSERT_TRUE(ovRunOneManualTask(fs));
    // f1 appears twice, once for the failed run and once for the retry. f2 follows because it was
    // asked for after f1.
    EXPECT_EQ((std::vector<OvString>{L"/ov/7/f1", L"/ov/7/f1", L"/ov/7/f2"}), engine.updates);
    EXPECT_EQ(0u, queuedRuns());
}

TEST_F(OvFsSyncRetryManagerTest, AKeyFailingRunAfterRunWaitsTwiceAsLongUpToFiveMinutesUntilARunGoesWithoutIt)
{
    bool stillFailing = true;
    engine.onUpdate = [&](const OvDsId& id) {
        if (stillFailing && id == OvDsId(L"/ov/7/f1"))
            retries->retryUpdateLaterById(id);
    };
    retries->retryUpdateLaterById(OvDsId(L"/ov/7/f1"));
    std::vector<long> waits;
    // Each pass runs the queued task at once, whatever its due time, so ten back-offs are measured
    // without waiting for them.
    for (int run = 0; run < 10; ++run)
        waits.push_back(runNextAndDelayAfter());
    // The wait doubles from 2 s with each failure in a row. After 256 s it would be 512 s, so the
    // limit of 300 s applies from the ninth run on.
    EXPECT_EQ((std::vector<long>{2, 4, 8, 16, 32, 64, 128, 256, 300, 300}), waits);

    // A key backed off for minutes does not hold back a new one.
    retries->retryUpdateLaterById(OvDsId(L"/ov/7/f2"));
    // f1's run stays queued at about 300 s and f2 gets a run of its own, which is at the head
    // because it is due in 2 s.
    EXPECT_EQ(2u, queuedRuns());
    EXPECT_EQ(2, static_cast<long>((nextRunDue() - ACE_OS::gettimeofday()).msec() + 500) / 1000);
    ASSERT_TRUE(ovRunOneManualTask(fs));
    EXPECT_EQ(OvString(L"/ov/7/f2"), engine.updates.back());
    EXPECT_EQ(1u, retries->getNumRetries()) << "the backed-off retry still waits";

    // It succeeds; the run without it forgets its failures.
    stillFailing = false;
    EXPECT_EQ(-1, runNextAndDelayAfter());
    stillFailing = true;
    retries->retryUpdateLaterById(OvDsId(L"/ov/7/f1"));
    // Back at 2 s and then 4 s: the count has started afresh. Had the earlier failures been kept,
    // the wait here would be 300 s again.
    EXPECT_EQ(2, runNextAndDelayAfter());
    EXPECT_EQ(4, runNextAndDelayAfter());
}

// One kind of flagged retry: the name becomes the end of the test's name, bit is the flag expected
// in the record, and remove selects which manager method is called.
struct RetryFlagCase {
    const char* name;
    uint32_t bit;
    bool remove;
};

class OvFsSyncRetryFlagTest : public OvFsSyncRetryManagerTest, public ::testing::WithParamInterface<RetryFlagCase> {
protected:
    // The record is passed as non-const because the manager sets the flag in the caller's copy as
    // well as in the database.
    void retryLater(OvFsInfo& record)
    {
        if (GetParam().remove)
            retries->retryRemoveLater(record);
        else
            retries->retryUpdateLater(record);
    }
};

TEST_P(OvFsSyncRetryFlagTest, TheFlagIsStoredClearedWhenTheRunHandsTheWorkOnAndSetAgainByAFailure)
{
    const uint32_t bit = GetParam().bit;
    OvFsInfo record = storedRecord(L"/SYNC/A.TXT", L"/ov/7/f1");
    retryLater(record);
    EXPECT_EQ(bit, storedFlags(L"/ov/7/f1"));
    EXPECT_EQ(bit, record.getReconcileFlags());

    // The engine fails with the record it reads, as after a restart.
    bool stillFailing = true;
    // Everything is captured by reference, so the copy stored in engine.onUpdate sees stillFailing
    // change later. A failed ASSERT leaves only the lambda, not the test.
    auto fail = [&](const OvDsId& id) {
        std::unique_ptr<OvFsInfo> fresh;
        ASSERT_EQ(OV_DB_SUCCESS, db.getByDsId(id, fresh));
        if (stillFailing)
            retryLater(*fresh);
    };
    engine.onUpdate = fail;
    engine.onRemove = [&](const OvFsInfo& handed) {
        EXPECT_EQ(0u, handed.getReconcileFlags() & bit) << "the record handed on is the cleared one";
        fail(handed.getDsId());
    };
    ASSERT_TRUE(ovRunOneManualTask(fs));
    ASSERT_EQ(1u, engine.flagsSeen.size());
    // The order matters: were the bit cleared after the hand-off, that would wipe out the one just
    // stored by a failure during it, and a restart would lose the retry.
    EXPECT_EQ(0u, engine.flagsSeen[0]) << "cleared before the work was handed on";
    EXPECT_EQ(bit, storedFlags(L"/ov/7/f1")) << "set again by the failure";

    stillFailing = false;
    ASSERT_TRUE(ovRunOneManualTask(fs));
    EXPECT_EQ(0u, storedFlags(L"/ov/7/f1"));
    EXPECT_EQ(0u, queuedRuns());
}

INSTANTIATE_TEST_SUITE_P(Kinds, OvFsSyncRetryFlagTest,
                         ::testing::Values(RetryFlagCase{"Update", OvFsInfo::kRetryUpdate, false},
                                           RetryFlagCase{"Remove", OvFsInfo::kRetryRemove, true}),
                         [](const ::testing::TestParamInfo<RetryFlagCase>& info) { return info.param.name; });

TEST_F(OvFsSyncRetryManagerTest, AFlagThatCannotBeSavedIsLoggedAndTheRetryStays)
{
    OvFsInfo record = storedRecord(L"/SYNC/A.TXT", L"/ov/7/f1");
    // Set only after storedRecord, whose own save of this path has to succeed.
    failing()->failSaves.insert(L"/SYNC/A.TXT");
    retries->retryUpdateLater(record);
    EXPECT_TRUE(log.contains(L"retryUpdateLater ([FsPath: /SYNC/A.TXT"));
    EXPECT_TRUE(log.contains(L"failed saving in db with status 3"));
    // The retry in memory does not depend on the flag, so it still runs in this session although
    // the flag was not stored.
    EXPECT_EQ(1u, retries->getNumRetries());
}

TEST_F(OvFsSyncRetryManagerTest, RetriesOfAVanishedObjectOrRecordDoNothing)
{
    // This one has a file record but no datastore object, so the update finds nothing to hand on.
    // The run must still clear the stored flag.
    OvFsInfo record = storedRecord(L"/SYNC/GONE.TXT", L"/ov/7/gone");
    retries->retryUpdateLater(record);
    // A removal whose record went before the run.
    OvFsInfo unrecorded = storedRecord(L"/SYNC/NONE.TXT", L"/ov/7/none");
    retries->retryRemoveLater(unrecorded);
    ASSERT_EQ(OV_DB_SUCCESS, db.removeFileRecord(L"/SYNC/NONE.TXT"));
    ASSERT_TRUE(ovRunOneManualTask(fs));
    EXPECT_TRUE(engine.updates.empty());
    EXPECT_TRUE(engine.removes.empty());
    EXPECT_EQ(0u, queuedRuns());
    EXPECT_EQ(0u, storedFlags(L"/ov/7/gone")) << "nothing is left to retry at the next start";
    EXPECT_TRUE(log.contains(L"/ov/7/gone no longer exists"));
}

TEST_F(OvFsSyncRetryManagerTest, RetriesForInvalidDsIdsAreLoggedAndDropped)
{
    // Neither record is saved here, so finding the bad one in the database at the end could only
    // be the manager's doing.
    OvFsInfo badRecord = ovTestFsEntry(L"/SYNC/BAD.TXT", L"/ov/x/y");
    OvFsInfo emptyRecord = ovTestFsEntry(L"/SYNC/EMPTY.TXT", L"");
    retries->retryUpdateLaterById(OvDsId());
    retries->retryUpdateLaterById(OvDsId(L"not a dsid"));
    retries->retryUpdateLater(badRecord);
    retries->retryRemoveLater(emptyRecord);
    retries->retrySwapLater(retryTestReference(L"", L"k1"));

    // One message for each of the five calls above: two by id, one update, one removal and one
    // swap.
    EXPECT_TRUE(log.waitForCount(L"is not a valid dsid", 5));
    EXPECT_EQ(0u, retries->getNumRetries());
    EXPECT_EQ(0u, queuedRuns());
    EXPECT_EQ(0u, badRecord.getReconcileFlags()) << "a record that cannot be retried is not flagged";
    std::unique_ptr<OvFsInfo> stored;
    EXPECT_EQ(OV_DB_NOT_FOUND, db.get(L"/SYNC/BAD.TXT", stored)) << "nor saved";
}

TEST_F(OvFsSyncRetryManagerTest, AuditDumpShowsTheRetriesAndTheirKeys)
{
    // With no retries the element is closed at once, without the two lists.
    EXPECT_NE(std::string::npos, ovTestDumpText([&](OvAuditDump& d) { retries->auditDump(d); })
                                     .find("<retrymanager inside=\"0\" />"));
    retries->retryUpdateLaterById(OvDsId(L"/ov/7/f1"));
    retries->retrySwapLater(retryTestReference(L"/ov/7/f2", L"k1"));
    const std::string text = ovTestDumpText([&](OvAuditDump& d) { retries->auditDump(d); });
    // Each retry is listed twice, in full under retryinfos and by key alone under retrykeys. Type
    // 0 is the update and type 2 the swap. The parts are searched for one by one, so their order
    // is not checked.
    for (const char* part : {"<retrymanager inside=\"0\">", "<retryinfos size=\"2\">",
                             "<retry type=\"0\" dsid=\"/ov/7/f1\" key=\"/ov/7/f1,update\" />",
                             "<retry type=\"2\" dsid=\"/ov/7/f2\" key=\"/ov/7/f2:k1,swap\" />",
                             "<retrykeys size=\"2\">", "<retry key=\"/ov/7/f1,update\" />"})
        EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
}

} // namespace
