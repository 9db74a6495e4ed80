#include "OvLocalVolume.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>

#include "OvChidRecord.h"
#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvHeldSyncVfs.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvPostConflictResolutionCallback.h"
#include "OvRecord.h"
#include "OvString.h"
#include "OvTempDir.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeContract.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

// Once armed, holds the next save it sees (of the path, when one is given)
// inside its group until released, so that the saves issued meanwhile queue
// for the next group.
class OvGroupHoldingCallback : public OvPostConflictResolutionCallback {
public:
    bool run(OvRecord& record, OvVolume&, const OvAuthToken&, OvTaskGroup*) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_armed || (!m_path.empty() && OvDatastoreObject::getRecordPath(record).getPath() != m_path))
            return false;
        m_armed = false;
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_released; });
        return false;
    }
    void arm(const OvString& path = OvString())
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_armed = true;
        m_path = path;
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    OvString m_path;
    bool m_entered = false;
    bool m_released = false;
};

// Held inside its run until released, like the one above; its deletion is
// recorded in state that outlives it, with whether a run was still under way.
struct OvCallbackLife {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool running = false;
    bool deleted = false;
    bool deletedWhileRunning = false;
};

class OvLifeWatchingCallback : public OvPostConflictResolutionCallback {
public:
    explicit OvLifeWatchingCallback(std::shared_ptr<OvCallbackLife> life) : m_life(std::move(life)) {}
    ~OvLifeWatchingCallback() override
    {
        std::lock_guard<std::mutex> lock(m_life->lock);
        m_life->deleted = true;
        m_life->deletedWhileRunning = m_life->running;
        m_life->changed.notify_all();
    }
    bool run(OvRecord&, OvVolume&, const OvAuthToken&, OvTaskGroup*) override
    {
        // Only the shared state is touched from here on: a callback deleted
        // while it waits must not fault the test on its own members.
        std::shared_ptr<OvCallbackLife> life = m_life;
        std::unique_lock<std::mutex> lock(life->lock);
        life->running = true;
        life->entered = true;
        life->changed.notify_all();
        life->changed.wait_for(lock, std::chrono::seconds(30), [&] { return life->released; });
        life->running = false;
        return false;
    }

private:
    std::shared_ptr<OvCallbackLife> m_life;
};

OvRecord groupNote(const wchar_t* path, const OvString& text)
{
    OvDatastoreObject object;
    object.setPath(OvPath(path));
    object.setDn(L"note");
    OvRecord record = object.getRecord();
    record.setStringField("v", text);
    return record;
}

int64_t groupChidOf(const OvRecord& record)
{
    bool found = false;
    return OvDatastoreObject::getRecordChid(record, found);
}

// A listener for asynchronous saves whose answers arrive on a thread of
// their own, and the save that issues each request to it.
class OvGroupAnswers {
public:
    explicit OvGroupAnswers(const OvString& name) : m_thread(name, nullptr)
    {
        m_thread.setNumThreads(1);
        m_thread.start();
    }
    ~OvGroupAnswers()
    {
        m_listener.cancel();
        m_thread.stop();
    }
    void save(OvLocalVolume& volume, const OvAuthToken& token, const OvRecord& record)
    {
        std::unique_ptr<OvCountdownGuard> issuing = m_listener.beginRequest();
        volume.saveRecord(token, record, &m_listener, 0);
    }
    std::vector<OvContractListener::Report> waitFor(size_t n) { return m_listener.waitFor(n); }

private:
    OvThreadTaskManager m_thread;
    OvContractListener m_listener{&m_thread};
};

} // namespace

TEST(OvLocalVolumeGroupCommitTest, ARefusedSaveInsideABusyGroupFailsAloneWithItsOwnStatus)
{
    OvTempDir dir;
    auto volume = ovTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
    auto holding = std::make_unique<OvGroupHoldingCallback>();
    OvGroupHoldingCallback& hold = *holding;
    volume->addSaveCallback(OvDatastoreObject::getObjectType(), std::move(holding));
    volume->open();
    const OvAuthToken owner = ovVolumeTestToken(7);

    OvRecord kept = groupNote(L"/ov/7/kept", L"before");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(owner, kept, 0));
    const int64_t keptChid = groupChidOf(kept);

    // A first save holds its group open; what comes meanwhile queues.
    hold.arm();
    OvVolumeStatus firstStatus = 99;
    OvRecord first = groupNote(L"/ov/7/first", L"first");
    std::thread holder([&] { firstStatus = volume->saveRecord(owner, first, 0); });
    ASSERT_TRUE(hold.waitEntered());

    struct Case {
        const char* name;
        OvAuthToken token;
        OvRecord record;
        uint32_t expected;
        const wchar_t* path;
    };
    OvRecord deleted = groupNote(L"/ov/7/deleted", L"gone");
    deleted.setBoolField("d", true);
    std::vector<Case> cases;
    cases.push_back({"saved", owner, groupNote(L"/ov/7/a1", L"one"), 0, L"/ov/7/a1"});
    cases.push_back({"no access", ovVolumeTestToken(8), groupNote(L"/ov/7/foreign", L"x"), 2, L"/ov/7/foreign"});
    cases.push_back({"saved", owner, groupNote(L"/ov/7/a2", L"two"), 0, L"/ov/7/a2"});
    cases.push_back({"over the size limit", owner, groupNote(L"/ov/7/kept", OvString(300000, L'k')), 3,
                     L"/ov/7/kept"});
    cases.push_back({"marked deleted", owner, deleted, 1, L"/ov/7/deleted"});
    cases.push_back({"saved", owner, groupNote(L"/ov/7/a3", L"three"), 0, L"/ov/7/a3"});

    OvThreadTaskManager answers(L"group_commit_test", nullptr);
    answers.setNumThreads(1);
    answers.start();
    OvContractListener listener(&answers);
    for (const Case& c : cases) {
        std::unique_ptr<OvCountdownGuard> issuing = listener.beginRequest();
        volume->saveRecord(c.token, c.record, &listener, 0);
    }
    EXPECT_TRUE(listener.reports().empty()) << "answered before the group committed";
    hold.release();
    holder.join();
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, firstStatus);

    const std::vector<OvContractListener::Report> reports = listener.waitFor(cases.size());
    ASSERT_EQ(cases.size(), reports.size());
    int64_t lastChid = groupChidOf(first);
    EXPECT_LT(keptChid, lastChid);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, reports[i].status);
        std::unique_ptr<OvRecord> read;
        const OvVolumeStatus readStatus = volume->getRecord(owner, OvDsId(OvPath(c.path)), read);
        if (c.expected != 0) {
            EXPECT_FALSE(reports[i].record);
            continue;
        }
        ASSERT_TRUE(reports[i].record);
        const int64_t chid = groupChidOf(*reports[i].record);
        EXPECT_LT(lastChid, chid) << "change ids rise in commit order";
        lastChid = chid;
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, readStatus);
        OvString text;
        read->getStringField("v", text);
        OvString sent;
        c.record.getStringField("v", sent);
        EXPECT_EQ(sent, text);
    }
    // The refusals left nothing behind: the record a refused update aimed at
    // is as it was, and the others were never stored.
    std::unique_ptr<OvRecord> read;
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(owner, OvDsId(OvPath(L"/ov/7/kept")), read));
    OvString text;
    read->getStringField("v", text);
    EXPECT_EQ(L"before", text);
    EXPECT_EQ(keptChid, groupChidOf(*read));
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, volume->getRecord(owner, OvDsId(OvPath(L"/ov/7/foreign")), read));
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, volume->getRecord(owner, OvDsId(OvPath(L"/ov/7/deleted")), read));
    // The bucket's change id is the last one the group stored.
    EXPECT_EQ(lastChid, volume->getBucketChangeId(owner, 7));
    listener.cancel();
    volume->close();
    answers.stop();
}

// A save whose caller can lose it to a crash (FLAG_NO_FLUSH) is answered
// without the log's flush; the next save flushes again and is answered only
// once its flush is done, and both are stored.
TEST(OvLocalVolumeGroupCommitTest, AGroupOfSavesThatNeedNoFlushIsAnsweredWithoutOne)
{
    OvHeldSyncVfs logFlush(OvHeldSyncVfs::File::Log);
    OvTempDir dir;
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
    const OvAuthToken owner = ovVolumeTestToken(7);
    OvRecord first = groupNote(L"/ov/7/first", L"first");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(owner, first, 0));

    OvCountdown lazySaved(1);
    OvVolumeStatus lazyStatus = 99;
    OvVolumeStatus flushedStatus = 99;
    // The saving thread runs its own group (none other is running).
    std::thread saver([&] {
        logFlush.arm(true);
        OvRecord lazy = groupNote(L"/ov/7/lazy", L"lazy");
        lazyStatus = volume->saveRecord(owner, lazy, OvVolume::FLAG_NO_FLUSH);
        lazySaved.countDown();
        OvRecord flushed = groupNote(L"/ov/7/flushed", L"flushed");
        flushedStatus = volume->saveRecord(owner, flushed, 0);
    });
    EXPECT_TRUE(lazySaved.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)))
        << "the save without flush waited for the log's flush";
    EXPECT_TRUE(logFlush.waitHeld()) << "the next save did not flush";
    EXPECT_EQ(99u, flushedStatus) << "answered before its flush";
    logFlush.release();
    saver.join();
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, lazyStatus);
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, flushedStatus);
    for (const wchar_t* path : {L"/ov/7/lazy", L"/ov/7/flushed"}) {
        std::unique_ptr<OvRecord> read;
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(owner, OvDsId(OvPath(path)), read));
    }
    volume->close();
}

// A save waiting for its group whose listener is deleted meanwhile (a relay
// channel whose peer has gone deletes its waiting listeners): the save is
// kept, its answer is dropped instead of reaching freed memory, and a
// listener that stayed hears its own.
TEST(OvLocalVolumeGroupCommitTest, AnAnswerForAListenerDeletedWhileItsSaveWaitedIsDropped)
{
    OvTempDir dir;
    auto volume = ovTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
    auto holding = std::make_unique<OvGroupHoldingCallback>();
    OvGroupHoldingCallback& hold = *holding;
    volume->addSaveCallback(OvDatastoreObject::getObjectType(), std::move(holding));
    volume->open();
    const OvAuthToken owner = ovVolumeTestToken(7);
    hold.arm();
    OvVolumeStatus firstStatus = 99;
    OvRecord first = groupNote(L"/ov/7/first", L"first");
    std::thread holder([&] { firstStatus = volume->saveRecord(owner, first, 0); });
    ASSERT_TRUE(hold.waitEntered());

    OvThreadTaskManager answers(L"group_commit_gone_test", nullptr);
    answers.setNumThreads(1);
    answers.start();
    OvContractListener stayed(&answers);
    {
        auto gone = std::make_unique<OvContractListener>(&answers);
        std::unique_ptr<OvCountdownGuard> issuing = gone->beginRequest();
        volume->saveRecord(owner, groupNote(L"/ov/7/unheard", L"x"), gone.get(), 0);
        issuing.reset();
        gone.reset();
    }
    {
        std::unique_ptr<OvCountdownGuard> issuing = stayed.beginRequest();
        volume->saveRecord(owner, groupNote(L"/ov/7/heard", L"y"), &stayed, 0);
    }
    hold.release();
    holder.join();
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, firstStatus);
    const std::vector<OvContractListener::Report> reports = stayed.waitFor(1);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(0u, reports[0].status);
    for (const wchar_t* path : {L"/ov/7/unheard", L"/ov/7/heard"}) {
        std::unique_ptr<OvRecord> read;
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(owner, OvDsId(OvPath(path)), read)) << ovToOsString(path);
    }
    stayed.cancel();
    volume->close();
    answers.stop();
}

// The caller that ran a group is answered and returns while the next group,
// of saves queued behind its own, is still running: it does not stay to run
// the others' groups, which under a steady load would hold its request for as
// long as the load lasts.
TEST(OvLocalVolumeGroupCommitTest, TheCallerThatRanAGroupReturnsWhileTheNextGroupRuns)
{
    OvTempDir dir;
    auto volume = ovTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
    auto holdingFirst = std::make_unique<OvGroupHoldingCallback>();
    auto holdingNext = std::make_unique<OvGroupHoldingCallback>();
    OvGroupHoldingCallback& holdFirst = *holdingFirst;
    OvGroupHoldingCallback& holdNext = *holdingNext;
    volume->addSaveCallback(OvDatastoreObject::getObjectType(), std::move(holdingFirst));
    volume->addSaveCallback(OvDatastoreObject::getObjectType(), std::move(holdingNext));
    volume->open();
    const OvAuthToken owner = ovVolumeTestToken(7);
    holdFirst.arm(L"/ov/7/first");
    holdNext.arm(L"/ov/7/next");

    OvRecord first = groupNote(L"/ov/7/first", L"first");
    OvVolumeStatus firstStatus = 99;
    OvCountdown returned(1);
    std::thread runner([&] {
        firstStatus = volume->saveRecord(owner, first, 0);
        returned.countDown();
    });
    ASSERT_TRUE(holdFirst.waitEntered());

    OvThreadTaskManager answers(L"group_handoff_test", nullptr);
    answers.setNumThreads(1);
    answers.start();
    OvContractListener listener(&answers);
    {
        std::unique_ptr<OvCountdownGuard> issuing = listener.beginRequest();
        volume->saveRecord(owner, groupNote(L"/ov/7/next", L"next"), &listener, 0);
    }
    holdFirst.release();
    ASSERT_TRUE(holdNext.waitEntered());
    EXPECT_TRUE(returned.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)))
        << "the first group's caller stayed to run the next group";
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, firstStatus);
    holdNext.release();
    runner.join();

    const std::vector<OvContractListener::Report> reports = listener.waitFor(1);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, reports[0].status);
    ASSERT_TRUE(reports[0].record);
    EXPECT_LT(groupChidOf(first), groupChidOf(*reports[0].record));
    listener.cancel();
    volume->close();
    answers.stop();
}

// A group over two buckets stores each bucket's change id as the highest its
// kept saves stored, never a change id a refused save spent, and a reopened
// volume reads it back from the stored record.
TEST(OvLocalVolumeGroupCommitTest, EachBucketsStoredChangeIdIsTheHighestItsKeptSavesStored)
{
    OvTempDir dir;
    const OvAuthToken super = ovSuperToken();
    std::vector<int64_t> kept7;
    std::vector<int64_t> kept8;
    {
        auto volume = ovTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
        auto holding = std::make_unique<OvGroupHoldingCallback>();
        OvGroupHoldingCallback& hold = *holding;
        volume->addSaveCallback(OvDatastoreObject::getObjectType(), std::move(holding));
        volume->open();

        hold.arm();
        OvRecord first = groupNote(L"/ov/7/first", L"first");
        OvVolumeStatus firstStatus = 99;
        std::thread holder([&] { firstStatus = volume->saveRecord(super, first, 0); });
        ASSERT_TRUE(hold.waitEntered());

        OvThreadTaskManager answers(L"group_bucket_chid_test", nullptr);
        answers.setNumThreads(1);
        answers.start();
        OvContractListener listener(&answers);
        // The last save of each bucket is refused after it took its change id.
        const std::vector<OvRecord> records = {groupNote(L"/ov/8/a", L"a"), groupNote(L"/ov/7/b", L"b"),
                                               groupNote(L"/ov/8/c", L"c"),
                                               groupNote(L"/ov/8/big", OvString(300000, L'k')),
                                               groupNote(L"/ov/7/big", OvString(300000, L'k'))};
        for (const OvRecord& record : records) {
            std::unique_ptr<OvCountdownGuard> issuing = listener.beginRequest();
            volume->saveRecord(super, record, &listener, 0);
        }
        hold.release();
        holder.join();
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, firstStatus);
        kept7.push_back(groupChidOf(first));
        const std::vector<OvContractListener::Report> reports = listener.waitFor(records.size());
        ASSERT_EQ(records.size(), reports.size());
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(OvVolume::VOL_STATUS_OK, reports[i].status);
            const int64_t chid = groupChidOf(*reports[i].record);
            (i == 1 ? kept7 : kept8).push_back(chid);
        }
        EXPECT_NE(OvVolume::VOL_STATUS_OK, reports[3].status);
        EXPECT_NE(OvVolume::VOL_STATUS_OK, reports[4].status);
        listener.cancel();
        volume->close();
        answers.stop();
    }
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
    const struct {
        int32_t bucket;
        int64_t highest;
    } expected[] = {{7, kept7.back()}, {8, kept8.back()}};
    for (const auto& bucket : expected) {
        SCOPED_TRACE(bucket.bucket);
        OvDsId path;
        OvDsIdManager::instance().getChidRecordDsId(true, L"bucket_" + std::to_wstring(bucket.bucket), path);
        std::unique_ptr<OvRecord> stored;
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(super, path, stored));
        EXPECT_EQ(bucket.highest, OvChidRecord::readChid(*stored));
        EXPECT_EQ(bucket.highest, volume->getBucketChangeId(super, bucket.bucket));
    }
}

// The server pool's task that takes over from a caller runs the following
// groups too and leaves their answers to answer tasks: a listener still
// hears every save in commit order, and a close that comes while such a
// group runs returns only once every save it committed has been answered,
// a save that arrived meanwhile included.
TEST(OvLocalVolumeGroupCommitTest, GroupsRunByThePoolAreAnsweredInCommitOrderBeforeCloseReturns)
{
    OvTempDir dir;
    const OvAuthToken owner = ovVolumeTestToken(7);
    {
        auto volume = ovTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
        std::vector<OvGroupHoldingCallback*> holds;
        for (int i = 0; i < 3; ++i) {
            auto holding = std::make_unique<OvGroupHoldingCallback>();
            holds.push_back(holding.get());
            volume->addSaveCallback(OvDatastoreObject::getObjectType(), std::move(holding));
        }
        OvGroupHoldingCallback& holdFirst = *holds[0];
        OvGroupHoldingCallback& holdPooled = *holds[1];
        OvGroupHoldingCallback& holdNext = *holds[2];
        volume->open();
        holdFirst.arm(L"/ov/7/first");
        holdPooled.arm(L"/ov/7/pooled");
        holdNext.arm(L"/ov/7/next");

        OvGroupAnswers answers(L"group_pool_test");
        auto saveAsync = [&](const wchar_t* path) { answers.save(*volume, owner, groupNote(path, path)); };
        OvRecord first = groupNote(L"/ov/7/first", L"first");
        OvVolumeStatus firstStatus = 99;
        std::thread caller([&] { firstStatus = volume->saveRecord(owner, first, 0); });
        ASSERT_TRUE(holdFirst.waitEntered());
        // Queued behind the caller's group; the caller answers its own save
        // and hands the rest to the pool.
        saveAsync(L"/ov/7/pooled");
        holdFirst.release();
        caller.join();
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, firstStatus);
        ASSERT_TRUE(holdPooled.waitEntered());
        saveAsync(L"/ov/7/next");
        holdPooled.release();
        // The pool's task has gone on to the next group; the one before it is
        // answered meanwhile.
        ASSERT_TRUE(holdNext.waitEntered());
        const std::vector<OvContractListener::Report> early = answers.waitFor(1);
        ASSERT_EQ(1u, early.size());
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, early[0].status);

        std::thread closer([&] { volume->close(); });
        saveAsync(L"/ov/7/late");
        holdNext.release();
        closer.join();
        const std::vector<OvContractListener::Report> reports = answers.waitFor(3);
        ASSERT_EQ(3u, reports.size()) << "a save was left unanswered at close";
        int64_t lastChid = groupChidOf(first);
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(OvVolume::VOL_STATUS_OK, reports[i].status);
            ASSERT_TRUE(reports[i].record);
            const int64_t chid = groupChidOf(*reports[i].record);
            EXPECT_LT(lastChid, chid) << "answered in commit order";
            lastChid = chid;
        }
        // The late save raced the close: it may be refused, but it is answered.
        if (reports[2].status == OvVolume::VOL_STATUS_OK) {
            ASSERT_TRUE(reports[2].record);
            EXPECT_LT(lastChid, groupChidOf(*reports[2].record));
        }
    }
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
    for (const wchar_t* path : {L"/ov/7/first", L"/ov/7/pooled", L"/ov/7/next"}) {
        SCOPED_TRACE(OvString(path));
        std::unique_ptr<OvRecord> read;
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(owner, OvDsId(OvPath(path)), read));
    }
}

TEST(OvLocalVolumeGroupCommitTest, AVolumeDeletedWhileASaveRunsItsCallbackKeepsTheCallbackUntilTheSaveEnds)
{
    // The service stopping while a request's save is still running its
    // callbacks on a group commit: the volume goes on another thread.
    OvTempDir dir;
    auto volume = ovTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
    auto life = std::make_shared<OvCallbackLife>();
    volume->addSaveCallback(OvDatastoreObject::getObjectType(), std::make_unique<OvLifeWatchingCallback>(life));
    volume->open();
    const OvAuthToken owner = ovVolumeTestToken(7);

    OvVolumeStatus status = 99;
    OvRecord record = groupNote(L"/ov/7/running", L"while the volume goes");
    std::thread saver([&] { status = volume->saveRecord(owner, record, 0); });
    {
        std::unique_lock<std::mutex> lock(life->lock);
        ASSERT_TRUE(life->changed.wait_for(lock, std::chrono::seconds(30), [&] { return life->entered; }));
    }
    OvLocalVolume* going = volume.release();
    std::thread deleter([going] { delete going; });

    // Nothing to wait for here but the fault itself: without the lock the
    // deleting thread reaches the callbacks within microseconds of starting,
    // so a second it is given and does not use shows it waits for the save.
    {
        std::unique_lock<std::mutex> lock(life->lock);
        life->changed.wait_for(lock, std::chrono::seconds(1), [&] { return life->deleted; });
        EXPECT_FALSE(life->deleted) << "the callback was deleted while its run was under way";
        life->released = true;
        life->changed.notify_all();
    }
    saver.join();
    deleter.join();
    std::lock_guard<std::mutex> lock(life->lock);
    EXPECT_TRUE(life->deleted);
    EXPECT_FALSE(life->deletedWhileRunning);
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, status);
}
