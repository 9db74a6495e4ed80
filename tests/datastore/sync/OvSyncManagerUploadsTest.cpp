/*
 * Drives the sync manager's upload queue through a test runtime whose channels record each push
 * and wait for the test to answer it. A case stores files, queues groups of versions, waits until
 * a push shows up on a channel, answers it with a status, and then checks the next push or the
 * manager's upload state. The state is shared with the manager's threads, so it is read under the
 * manager lock. An answer takes effect only once the runtime has drained its due work. State maps
 * name a version "path/key", whereas channels report it as "path:key".
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuditDump.h"
#include "OvDiffSyncManager.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvSyncTransferTestUtil.h"
#include "OvTestLogCapture.h"

namespace {

using Slot = OvSyncTransferRuntime;

// Computes the expected hash of a content in one add, using the Merkle hasher with the SHA1
// strategy, for comparison with the hash a push carried.
std::vector<uint8_t> merkle(const std::string& content)
{
    OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
    hasher.add(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    return hasher.finish();
}

class OvSyncUploadTest : public ::testing::Test {
protected:
    // The runtime is built from the manager, so manager must stay declared before it. The
    // destructor body detaches the runtime while both still exist; members are destroyed only
    // afterwards, the runtime first.
    OvSyncUploadTest() : runtime(manager) { manager.setTransferRuntime(&runtime); }
    ~OvSyncUploadTest() override { manager.setTransferRuntime(nullptr); }

    // Refers to whichever channel is current and dereferences it unchecked, so call waitForUploads
    // first. After a channel is replaced, this is the new one and its push indices start again at
    // 0.
    OvTestFileChannel& upload() { return *runtime.channel(Slot::UPLOAD); }
    bool waitForUploads(size_t n)
    {
        // No channel exists until the manager opens one, hence the null check before counting. The
        // count covers the current channel only, not pushes made on a replaced one.
        return runtime.pumpUntil([&] { return runtime.channel(Slot::UPLOAD) && upload().uploadCount() >= n; });
    }
    OvSyncUploadState& state() { return manager.getUploadState(); }
    // Pushes the version on the current channel answered and the answer
    // processed on the sync manager's thread.
    void answer(size_t i, int status)
    {
        upload().answer(i, status);
        runtime.drainDue();
    }

    OvTestStoredFiles files;
    OvTestSyncManager manager;
    OvTestSyncRuntime runtime;
};

TEST_F(OvSyncUploadTest, HigherPriorityUploadsFirstAndEqualPrioritiesKeepTheirOrderEachWithItsHash)
{
    const std::string big(3000, 'x');
    const OvString a = files.add("a", big), b = files.add("b", "bee"), c = files.add("c", "sea");
    // Expected order is b (9), then a and c, which share priority 5 and keep the order they were
    // given in.
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, a}, {L"b", 9, b}, {L"c", 5, c}}));

    ASSERT_TRUE(waitForUploads(1));
    EXPECT_EQ(L"/ov/7/g:b", upload().uploadKey(0));
    EXPECT_EQ(merkle("bee"), upload().uploadHash(0));
    answer(0, OvFileTransferChannel::PUSH_OK);
    ASSERT_TRUE(waitForUploads(2));
    EXPECT_EQ(L"/ov/7/g:a", upload().uploadKey(1));
    EXPECT_EQ(merkle(big), upload().uploadHash(1));
    // A hash match finishes the version just as PUSH_OK does: it counts among the three completed
    // ones below.
    answer(1, OvFileTransferChannel::PUSH_HASH_MATCH);
    ASSERT_TRUE(waitForUploads(3));
    EXPECT_EQ(L"/ov/7/g:c", upload().uploadKey(2));
    answer(2, OvFileTransferChannel::PUSH_OK);

    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
    EXPECT_EQ(3u, state().completed.size());
    EXPECT_TRUE(state().finfoUploadMap.empty());
    EXPECT_FALSE(state().isActive());
    // The close is only scheduled at this point, which is why the number of closed channels is
    // still 0.
    EXPECT_TRUE(runtime.hasIdleClose(Slot::UPLOAD)) << "nothing left: the channel closes when idle";
    EXPECT_EQ(0u, runtime.closedChannels());
}

TEST_F(OvSyncUploadTest, AVersionQueuedDuringAnUploadWaitsUnlessItsRaisedPriorityExceedsTheActiveOne)
{
    const OvString a = files.add("a", "aa"), b = files.add("b", "bb"), c = files.add("c", "cc");
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, a}}));
    ASSERT_TRUE(waitForUploads(1));

    // New at 9 while 5 runs: no re-prioritisation, so no preemption.
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/h", {{L"b", 9, b}, {L"c", 3, c}}));
    EXPECT_EQ(0u, runtime.closedChannels());
    // c raised from 3 to 4: re-prioritised but not above the active 5.
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/h", {{L"b", 9, b}, {L"c", 4, c}}));
    EXPECT_EQ(0u, runtime.closedChannels());
    // b raised from 9 to 10: re-prioritised and above 5: a goes back to the
    // queue and the channel is replaced.
    OvTestLogCapture log(OvSyncManager::s_plog, 9);
    // Only b changes here; c is repeated at 4 and keeps its place. Raising b leaves its old entry
    // at 9 in the queue, to be discarded later, next to the new one at 10.
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/h", {{L"b", 10, b}, {L"c", 4, c}}));
    ASSERT_EQ(1u, runtime.closedChannels());
    EXPECT_TRUE(log.contains(L"preemptActiveUpload: /ov/7/g/a"));

    // Waiting for 1 again is right, because the replacement channel starts with no pushes.
    ASSERT_TRUE(waitForUploads(1)) << "the new channel carries b";
    EXPECT_EQ(L"/ov/7/h:b", upload().uploadKey(0));
    EXPECT_TRUE(log.contains(L"getNextUpload: /ov/7/h/b cancelled prior to dequeue.  Discarding."))
        << "b's old entry at 9 is dropped when the queue's walk meets it";
    answer(0, OvFileTransferChannel::PUSH_OK);
    ASSERT_TRUE(waitForUploads(2));
    EXPECT_EQ(L"/ov/7/g:a", upload().uploadKey(1)) << "the preempted version comes back first (5 > 4)";
    answer(1, OvFileTransferChannel::PUSH_OK);
    ASSERT_TRUE(waitForUploads(3));
    EXPECT_EQ(L"/ov/7/h:c", upload().uploadKey(2));
    // A late answer from the replaced channel changes nothing.
    runtime.closedChannel(0)->answer(0, OvFileTransferChannel::PUSH_OK);
    runtime.drainDue();
    EXPECT_TRUE(log.contains(L"no longer active"));
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
    // c is still unanswered, so it must remain active; the late OK for a on the old channel must
    // not end it.
    EXPECT_TRUE(state().isActive(L"/ov/7/h/c"));
}

TEST_F(OvSyncUploadTest, EachLaneCarriesAnUploadAtOnceButAGroupsVersionsGoInTurn)
{
    runtime.lanes = kOvTransferLanes;
    const OvString a = files.add("a", "aa"), b = files.add("b", "bb");
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, a}, {L"b", 5, b}}));
    std::vector<OvString> others;
    for (int i = 0; i < kOvTransferLanes; ++i) {
        const std::string name = "o" + std::to_string(i);
        const std::wstring path = L"/ov/7/" + std::wstring(name.begin(), name.end());
        // Together with g:a and g:b this makes two more versions than there are lanes. Lane 0
        // takes g:a, the others fill the remaining lanes, and g:b and the last other are left
        // waiting.
        manager.queueFileUploads(ovTestUploadGroup(path.c_str(), {{L"k", 5, files.add(name, name)}}));
        others.push_back(path + L":k");
    }
    auto onLane = [&](int lane, size_t count) {
        return runtime.pumpUntil([&] {
            OvTestFileChannel* channel = runtime.channel(Slot::UPLOAD, lane);
            return channel && channel->uploadCount() >= count;
        });
    };
    // g:b waits for g:a although lanes are free for it; the others fill
    // the lanes in their order.
    ASSERT_TRUE(onLane(0, 1));
    EXPECT_EQ(L"/ov/7/g:a", runtime.channel(Slot::UPLOAD, 0)->uploadKey(0));
    for (int lane = 1; lane < kOvTransferLanes; ++lane) {
        ASSERT_TRUE(onLane(lane, 1)) << lane;
        // Lane 0 is taken by g:a, so lane 1 carries others[0], lane 2 carries others[1], and so
        // on.
        EXPECT_EQ(others[static_cast<size_t>(lane - 1)], runtime.channel(Slot::UPLOAD, lane)->uploadKey(0));
    }
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
        EXPECT_EQ(static_cast<size_t>(kOvTransferLanes), state().active.size());
    }

    // g:a done: its lane takes g:b, queued before the last other.
    runtime.channel(Slot::UPLOAD, 0)->answer(0, OvFileTransferChannel::PUSH_OK);
    ASSERT_TRUE(onLane(0, 2));
    EXPECT_EQ(L"/ov/7/g:b", runtime.channel(Slot::UPLOAD, 0)->uploadKey(1));
    // Lane 2 finishes o1, which frees it for the last version still waiting.
    runtime.channel(Slot::UPLOAD, 2)->answer(0, OvFileTransferChannel::PUSH_OK);
    ASSERT_TRUE(onLane(2, 2));
    EXPECT_EQ(others.back(), runtime.channel(Slot::UPLOAD, 2)->uploadKey(1));

    // Cancelling one upload replaces its lane only; a late answer from the
    // replaced channel changes nothing.
    OvTestFileChannel* cancelledLane = runtime.channel(Slot::UPLOAD, 1);
    // The group is built again only to name the version to cancel; the one queued earlier was
    // handed over to the manager.
    auto gone = ovTestUploadGroup(L"/ov/7/o0", {{L"k", 5, OvString()}});
    manager.dequeueFileUploads(*gone);
    ASSERT_EQ(1u, runtime.closedChannels());
    EXPECT_EQ(cancelledLane, runtime.closedChannel(0));
    EXPECT_NE(nullptr, runtime.channel(Slot::UPLOAD, 1));
    cancelledLane->answer(0, OvFileTransferChannel::PUSH_OK);
    runtime.drainDue();
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
    // g:a and o1 are completed and o0 is cancelled, so with nothing left to queue one lane is
    // idle. The 3 is the lane count less one and has to change if kOvTransferLanes does.
    EXPECT_EQ(3u, state().active.size());
    EXPECT_EQ(2u, state().completed.size());
    EXPECT_FALSE(state().completed.count(L"/ov/7/o0/k"));
}

// Within a priority the folders the groups lie in take turns: a file queued
// alone in another folder after a folder's worth of files goes behind at
// most one more of them, not behind all, and each folder keeps its order.
TEST_F(OvSyncUploadTest, FoldersTakeTurnsSoAFileAloneDoesNotWaitBehindAWholeFolder)
{
    auto queueIn = [&](const std::string& name, const wchar_t* folder) {
        const std::wstring path = L"/ov/7/" + std::wstring(name.begin(), name.end());
        auto group = ovTestUploadGroup(path.c_str(), {{L"k", 5, files.add(name, name)}});
        // The membership is what places the group in a folder. The group's own path lies directly
        // under /ov/7 and says nothing about the folder.
        group->addMembership(OvPath(folder), L"filefolder", 0, true);
        manager.queueFileUploads(std::move(group));
        return path + L":k";
    };
    // The tree's first file is under way on the one lane before the rest
    // of the tree and the lone file are queued.
    std::vector<std::wstring> tree{queueIn("t0", L"/ov/7/tree")};
    ASSERT_TRUE(waitForUploads(1));
    for (int i = 1; i < 4; ++i)
        tree.push_back(queueIn("t" + std::to_string(i), L"/ov/7/tree"));
    const std::wstring alone = queueIn("alone", L"/ov/7/other");

    // Each answer starts the next in turn: the lone file right after one
    // more of the tree.
    const std::vector<std::wstring> order{tree[0], tree[1], alone, tree[2], tree[3]};
    for (size_t i = 0; i < order.size(); ++i) {
        // Push i is answered only after it has been seen, so one upload is in flight at a time and
        // the recorded order is the order in which the queue chose.
        ASSERT_TRUE(waitForUploads(i + 1)) << i;
        EXPECT_EQ(OvString(order[i]), upload().uploadKey(i)) << i;
        answer(i, OvFileTransferChannel::PUSH_OK);
    }
}

TEST(OvSyncUploadRetryTest, DelayDoublesFromTwoSecondsUpToTwoHours)
{
    const struct {
        int failures;
        // The delay is 2 to the power of failures + 1, capped at 7200 seconds: 11 gives 4096,
        // while 12 would give 8192 and is cut to 7200. The counts 40 and 1000 check that large
        // exponents end at the cap instead of overflowing.
        int seconds;
    } cases[] = {{0, 2}, {1, 4}, {11, 4096}, {12, 7200}, {40, 7200}, {1000, 7200}};
    for (const auto& c : cases)
        EXPECT_EQ(c.seconds, OvSyncManager::uploadRetryDelaySeconds(c.failures)) << c.failures;
}

TEST(OvSyncUploadFailureTest, EachPushStatusIsRetriedMarkedFatalOrDroppedAsItsKindDemands)
{
    // Three outcomes are possible: fatal, retried, or neither. Quota exceeded is the last kind:
    // the version is dropped but its key is not barred. Both retried kinds differ in the hash: a
    // temporary error keeps it, a mismatch discards it, so the next attempt cannot reuse a hash
    // that did not match.
    const struct {
        int status;
        bool fatal;
        bool retried;
        bool hashKept;
    } cases[] = {
        {OvFileTransferChannel::PUSH_QUOTA_EXCEEDED, false, false, false},
        {OvFileTransferChannel::PUSH_ACCESS_DENIED, true, false, false},
        {OvFileTransferChannel::PUSH_INVALID, true, false, false},
        {OvFileTransferChannel::PUSH_TEMPORARY_ERROR, false, true, true},
        {OvFileTransferChannel::PUSH_FATAL_ERROR, true, false, false},
        {OvFileTransferChannel::PUSH_HASH_MISMATCH, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        OvTestStoredFiles files;
        // Each status gets a fresh manager, so a fatal key or retry count from one row cannot
        // affect the next.
        OvTestSyncManager manager;
        OvTestSyncRuntime runtime(manager);
        manager.setTransferRuntime(&runtime);
        const OvString key = files.add("a", "content");
        manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, key}}));
        ASSERT_TRUE(runtime.pumpUntil([&] {
            return runtime.channel(Slot::UPLOAD) && runtime.channel(Slot::UPLOAD)->uploadCount() == 1;
        }));
        runtime.channel(Slot::UPLOAD)->answer(0, c.status);
        runtime.drainDue();

        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
        OvSyncUploadState& state = manager.getUploadState();
        EXPECT_FALSE(state.isActive());
        EXPECT_EQ(c.fatal, state.fatals.count(L"/ov/7/g/a") == 1);
        EXPECT_EQ(c.retried, state.retries.count(L"/ov/7/g/a") == 1);
        EXPECT_EQ(c.retried, state.finfoUploadMap.count(L"/ov/7/g/a") == 1) << "a retried version stays buffered";
        EXPECT_EQ(c.retried ? 1u : 0u, runtime.delayedTaskCount()) << "one retry task waits";
        EXPECT_EQ(c.hashKept, state.hashes.count(L"/ov/7/g/a") == 1);
        if (c.retried) {
            // First failure, with none counted before it: 2 seconds.
            EXPECT_EQ(2, state.lastRetryDelay);
        }
        // Given up while the version is queued again, so the manager's threads can run, and taken
        // back before the state is read.
        guard.release();

        // A fatal key is never queued again; any other may be.
        manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, key}}));
        guard.acquire();
        // Just the quota case is queued anew. A retried version already waits for its retry task
        // and gets no second entry. Either a live entry or an active upload passes, since a thread
        // may have started the version by now.
        EXPECT_EQ(!c.fatal && !c.retried, state.liveEntries.size() == 1 || state.isActive());
        // The locals are destroyed in reverse order, runtime first, so the manager must let go of
        // it before the loop body ends.
        manager.setTransferRuntime(nullptr);
    }
}

TEST_F(OvSyncUploadTest, RetriesRequeueTheVersionWithGrowingDelays)
{
    const OvString key = files.add("a", "content");
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, key}}));
    ASSERT_TRUE(waitForUploads(1));
    const int expected[] = {2, 4};
    for (int i = 0; i < 2; ++i) {
        answer(i, OvFileTransferChannel::PUSH_TEMPORARY_ERROR);
        {
            ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
            EXPECT_EQ(expected[i], state().lastRetryDelay);
            EXPECT_EQ(i + 1, state().retries[L"/ov/7/g/a"]);
        }
        // The retry task's work, without waiting for its delay.
        manager.reQueueFailedUpload(OvPath(L"/ov/7/g"), L"a");
        // The temporary errors leave the channel in place, so pushes accumulate on it: after
        // failure 0 the second push is awaited, after failure 1 the third.
        ASSERT_TRUE(waitForUploads(i + 2));
    }
    OvTestLogCapture log(OvSyncManager::s_plog, 8);
    answer(2, OvFileTransferChannel::PUSH_OK);
    EXPECT_TRUE(log.contains(L"failed upload successful after 2 attempt(s)"));
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
    // Success drops the retry count, so a later failure of this version would start from the
    // shortest delay again.
    EXPECT_TRUE(state().retries.empty());
    EXPECT_EQ(1u, state().completed.count(L"/ov/7/g/a"));
}

TEST_F(OvSyncUploadTest, DequeueingTheActiveVersionCancelsItAndReplacesTheChannel)
{
    const OvString a = files.add("a", "aa"), b = files.add("b", "bb");
    // Queueing takes the group over, so a second, equal group is kept for the dequeue call.
    auto group = ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, a}});
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, a}}));
    // Priority 1 keeps b behind a, so a is the active version when it is dequeued.
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/h", {{L"b", 1, b}}));
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_EQ(L"/ov/7/g:a", upload().uploadKey(0));

    manager.dequeueFileUploads(*group);
    EXPECT_EQ(1u, runtime.closedChannels());
    ASSERT_TRUE(waitForUploads(1)) << "the next version goes on the new channel";
    EXPECT_EQ(L"/ov/7/h:b", upload().uploadKey(0));
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
    // The cancelled version is forgotten altogether rather than put back in the queue, unlike a
    // preempted one.
    EXPECT_EQ(0u, state().finfoUploadMap.count(L"/ov/7/g/a"));
}

TEST_F(OvSyncUploadTest, VersionsThatNeedNoUploadAreNeverQueued)
{
    const OvString a = files.add("a", "aa");
    // Each version has exactly one reason to be skipped: no local copy, already on the server, or
    // copied from another object.
    auto group = ovTestUploadGroup(L"/ov/7/g", {{L"local", 5, a}, {L"onserver", 5, a}, {L"copied", 5, a}});
    group->getGlobalMap()[L"local"].setHaveLocalCopy(false);
    group->getGlobalMap()[L"onserver"].setPresentOnServer(true);
    group->getGlobalMap()[L"copied"].setSourceDsId(OvPath(L"/ov/7/other"));
    manager.queueFileUploads(std::move(group));
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
    EXPECT_TRUE(state().finfoUploadMap.empty());
    // Skipped versions must not even cause a channel to be opened.
    EXPECT_EQ(nullptr, runtime.channel(Slot::UPLOAD));
}

// Takes every version it is offered except those named "plain".
class OvTakeAllDiffSync : public OvDiffSyncManager {
public:
    bool isEligible(const OvString& fileKey, const OvFileGroup&) override { return fileKey != L"plain"; }
    // Returning true claims the version, which keeps it out of the ordinary queue. The listener is
    // ignored, so no outcome is ever reported back.
    bool queueDifferentialUpload(const OvFileGroup&, const OvString& fileKey, OvDiffSyncListener*) override
    {
        taken.push_back(fileKey);
        return true;
    }
    std::vector<OvString> taken;
};

TEST_F(OvSyncUploadTest, ADifferentialUploadTakesOnlyItsVersionAndTheOthersAreStillQueued)
{
    OvTakeAllDiffSync diff;
    // The installed manager is global and diff is a local, so the previous one is put back before
    // the first assertion; an ASSERT that returns early would otherwise leave a dangling pointer
    // installed.
    OvDiffSyncManager* previous = OvDiffSyncManager::install(&diff);
    const OvString a = files.add("a", "aa");
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"delta", 5, a}, {L"plain", 5, a}}));
    OvDiffSyncManager::install(previous);

    EXPECT_EQ(std::vector<OvString>{L"delta"}, diff.taken);
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_EQ(L"/ov/7/g:plain", upload().uploadKey(0));
}

TEST_F(OvSyncUploadTest, AStoredFileWithIoErrorsIsHeldBackForARetry)
{
    const OvString a = files.add("a", "aa");
    manager.notifyIoError(a);
    // The second error matters for the delay: two errors give 2 squared, the 4 seconds expected
    // below.
    manager.notifyIoError(a);
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, a}}));
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
        EXPECT_EQ(1u, state().finfoUploadMap.count(L"/ov/7/g/a"));
        // The version is buffered in the upload map but has no queue entry, so nothing can start
        // it before its retry.
        EXPECT_TRUE(state().liveEntries.empty());
        EXPECT_EQ(4, state().lastRetryDelay) << "2 ^ (count) seconds for two errors";
    }
    OvTestLogCapture log(OvSyncManager::s_plog, 9);
    // Requeueing starts the upload although both errors are still counted; they are cleared only
    // when the upload finishes.
    manager.reQueueFailedUpload(OvPath(L"/ov/7/g"), L"a");
    ASSERT_TRUE(waitForUploads(1)) << ::testing::PrintToString(log.lines());
    answer(0, OvFileTransferChannel::PUSH_OK);
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
    EXPECT_TRUE(state().ioErrors.empty()) << "a finished upload clears the key's errors";
}

TEST_F(OvSyncUploadTest, ConnectionIoErrorEventsReachTheErrorMap)
{
    OvPlatformEventManager::instance()->publish(new OvConnectionIOErrorEvent(L"file:x"));
    // The event arrives on another thread, so the map is polled. The lock is taken afresh in each
    // check and released between checks, which lets the manager record the error.
    ASSERT_TRUE(runtime.pumpUntil([&] {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
        return state().ioErrors.count(L"file:x") == 1;
    }));
}

TEST_F(OvSyncUploadTest, AnUnreadableFileIsUploadedWithoutAHash)
{
    // Nothing was stored under this key, so there is no content to hash. The push must still go
    // out, with an empty hash.
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, L"file:missing"}}));
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_TRUE(upload().uploadHash(0).empty());
}

TEST_F(OvSyncUploadTest, StopForgetsQueuedWorkButKeepsFatalKeys)
{
    const OvString a = files.add("a", "aa"), b = files.add("b", "bb");
    manager.queueFileUploads(ovTestUploadGroup(L"/ov/7/g", {{L"a", 5, a}, {L"b", 1, b}}));
    ASSERT_TRUE(waitForUploads(1));
    // Makes a fatal and frees the channel for b, so the stop finds both a fatal key and unfinished
    // work.
    answer(0, OvFileTransferChannel::PUSH_ACCESS_DENIED);
    manager.clearTransfersOnStop();
    OvTempDir dir;
    {
        OvAuditDump dump;
        ASSERT_TRUE(dump.begin(dir.wfile("audit.xml")));
        dump.beginElement(L"uploads");
        manager.dumpUploads(dump);
        dump.endElement();
    }
    const std::string xml = ovTestReadFile(dir.file("audit.xml"));
    EXPECT_NE(std::string::npos, xml.find("<upload_fatals size=\"1\""));
    EXPECT_NE(std::string::npos, xml.find("path=\"/ov/7/g/a\""));
    // Empty collections write no element at all, so searching for the opening of each tag is
    // enough to show that it was cleared.
    for (const char* gone : {"active=", "<upload_map", "<upload_retries", "<upload_completes", "<upload_queue"})
        EXPECT_EQ(std::string::npos, xml.find(gone)) << gone;
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(runtime.managerLock());
    EXPECT_TRUE(state().finfoUploadMap.empty());
    EXPECT_TRUE(state().liveEntries.empty());
    EXPECT_FALSE(state().isActive());
    // The fatal key outlives the stop, so a version the server refused is not pushed again when
    // syncing resumes.
    EXPECT_EQ(1u, state().fatals.size());
}

} // namespace
