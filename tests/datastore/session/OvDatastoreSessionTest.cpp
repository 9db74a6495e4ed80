/*
 * Runs sessions against in-memory volumes, following a call from path resolution through the
 * mapping of its bucket to a volume and on to the reply. Blocking calls return a status, while
 * asynchronous ones answer a listener and may first queue a lookup when the bucket is not mapped
 * yet. A gate in the user lookup holds such a lookup in place, which lets the tests look at the
 * state in between without relying on timing. Call counters on the volumes and the lookup show
 * where a request went and whether it went anywhere at all.
 */
#include "OvDatastoreSession.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvLogManager.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvResultAggregator.h"
#include "OvSessionTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvTestOp.h"
#include "OvTestTokens.h"
#include "OvThreadTaskManager.h"

namespace {

// The display name is fixed to "note", which the queued save test relies on to tell the stored
// record from a later change.
OvRecord noteRecord(const wchar_t* path)
{
    OvTestNote note;
    note.setPath(OvPath(path));
    note.setDn(L"note");
    return note.getRecord();
}

class OvDatastoreSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = std::make_unique<OvThreadTaskManager>(L"session_test", nullptr);
        // With a single thread the maxRunning check further down would prove little, because tasks
        // on this manager could not overlap anyway.
        m_manager->setNumThreads(2);
        m_manager->start();
        m_layout = std::make_unique<OvTestVolumeLayout>();
    }
    // Runs once the test body has returned, so sessions local to a test are destroyed before the
    // volumes and the manager whose raw pointer they were given.
    void TearDown() override
    {
        m_layout.reset();
        m_manager.reset();
    }

    OvTaskManager* manager() { return m_manager.get(); }
    OvTestUserLookup& lookup() { return m_layout->lookup; }
    OvTestMemVolume& userVolume() { return *m_layout->userVolume; }
    OvTestMemVolume& rootVolume() { return *m_layout->rootVolume; }

    std::unique_ptr<OvThreadTaskManager> m_manager;
    std::unique_ptr<OvTestVolumeLayout> m_layout;
};

TEST_F(OvDatastoreSessionTest, ResolvesRelativePathsOnTheDefaultPathAndKeepsAbsoluteOnes)
{
    const OvPath bucket7(L"/ov/7");
    OvDatastoreSession session(manager(), &bucket7);
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    // A relative path is appended to the default path, an absolute one is kept even when it lies
    // in another bucket, and an empty one gives the default path itself.
    for (const Case& c : std::vector<Case>{{L"a/b", L"/ov/7/a/b"}, {L"/ov/8/x", L"/ov/8/x"}, {L"", L"/ov/7"}}) {
        EXPECT_EQ(OvString(c.out), session.resolvePath(OvPath(c.in)).getPath()) << c.in;
    }
    OvDatastoreSession noDefault(manager());
    // Without a default path, a relative path is taken from the root.
    EXPECT_EQ(OvString(L"/a/b"), noDefault.resolvePath(OvPath(L"a/b")).getPath());
}

TEST_F(OvDatastoreSessionTest, BlockingOperationsRoundTripOnTheVolumeOfTheBucket)
{
    const OvPath bucket7(L"/ov/7");
    OvDatastoreSession session(manager(), &bucket7);
    session.open(ovTestUserToken(7), 42);

    // Saved without a path: lands at the default path, which the record and
    // the reloaded object then carry with the change id the volume stamped.
    OvTestNote note;
    note.setDn(L"first");
    EXPECT_EQ(0, session.saveObject(note, 0));
    EXPECT_EQ(OvString(L"/ov/7"), note.getPath().getPath());
    EXPECT_GT(note.getChid(), 0);
    EXPECT_EQ(42, userVolume().lastSessionNumber());

    OvRecord second = noteRecord(L"/ov/7/second");
    EXPECT_EQ(0, session.saveRecord(second, 0));

    std::unique_ptr<OvDatastoreObject> object;
    ASSERT_EQ(0, session.getObject(object, OvPath(L"second")));
    ASSERT_TRUE(object);
    // The caller only gets a base pointer, so the cast checks that the object was rebuilt as the
    // type named in its record.
    EXPECT_NE(nullptr, dynamic_cast<OvTestNote*>(object.get()));
    EXPECT_EQ(OvString(L"/ov/7/second"), object->getPath().getPath());

    std::unique_ptr<OvRecord> counter;
    // The first call creates the counter at the start value 10 without adding the step, and the
    // second adds 5, hence 15 and not 20.
    EXPECT_EQ(0, session.incrCounter(counter, OvPath(L"ctr"), 10, 5));
    EXPECT_EQ(0, session.incrCounter(counter, OvPath(L"ctr"), 10, 5));
    int64_t count = 0;
    ASSERT_TRUE(counter);
    counter->getInt64Field("count", count);
    EXPECT_EQ(15, count);

    OvDsId reserved;
    EXPECT_EQ(0, session.reserveDsId(7, reserved));
    EXPECT_EQ(7, reserved.getBucket());
    EXPECT_GT(session.getBucketChangeId(7), 0);

    EXPECT_EQ(0, session.removeRecord(OvPath(L"second"), 0, 0));
    std::unique_ptr<OvRecord> gone;
    // Status 1 means there is no such record. It is distinct from 3, which the session itself
    // returns when it cannot reach a volume.
    EXPECT_EQ(1, session.getRecord(gone, OvPath(L"second")));
    EXPECT_FALSE(gone);
    EXPECT_EQ(1, lookup().lookups()); // the bucket was mapped once, then remembered
    EXPECT_EQ(0, rootVolume().calls());
}

TEST_F(OvDatastoreSessionTest, BlockingOperationsFailWithThreeWhenNoVolumeHoldsThePath)
{
    OvDatastoreSession session(manager());
    session.open(ovTestUserToken(1), 1);
    struct Case {
        const wchar_t* path;
        const char* why;
    };
    const std::vector<Case> cases = {
        {L"/ov/11/x", "no user record"},
        {L"/ov/9/x", "the user's volume is not mounted"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps a message logged by the previous case from satisfying
        // the check.
        OvTestLogCapture log(OvDatastoreSession::s_plog, 9);
        std::unique_ptr<OvRecord> record;
        EXPECT_EQ(3, session.getRecord(record, OvPath(c.path))) << c.why;
        EXPECT_EQ(3, session.removeRecord(OvPath(c.path), 0, 0)) << c.why;
        OvRecord r = noteRecord(c.path);
        EXPECT_EQ(3, session.saveRecord(r, 0)) << c.why;
        EXPECT_TRUE(log.contains(L"Volume Exception caught in session")) << c.why;
    }
    // This call returns a change id and not a status, so a failed mapping is reported through a
    // reserved value.
    EXPECT_EQ(OvVolume::kUnknownChangeId, session.getBucketChangeId(11));
    // The mapping fails before a volume is chosen, so neither volume may see a call.
    EXPECT_EQ(0, userVolume().calls());
    EXPECT_EQ(0, rootVolume().calls());

    // A volume's own failure status passes through unchanged.
    userVolume().failWith(OvVolume::VOL_STATUS_PERMISSION_DENIED);
    std::unique_ptr<OvRecord> record;
    // The token belongs to user 1, yet the request fails with the user volume's status: the bucket
    // in the path picks the volume, not the user of the session.
    EXPECT_EQ(2, session.getRecord(record, OvPath(L"/ov/7/x")));
}

TEST_F(OvDatastoreSessionTest, SaveRecordsGoToTheVolumeOfTheFirstRecord)
{
    OvDatastoreSession session(manager());
    session.open(ovTestUserToken(7), 3);
    {
        OvTestLogCapture log(OvDatastoreSession::s_plog, 9);
        // With no first record there is nothing to choose a volume by, so the call fails before
        // reaching one.
        EXPECT_EQ(3, session.saveRecords({}, 0));
        EXPECT_TRUE(log.contains(L"saveRecords: empty record vector"));
    }
    EXPECT_EQ(0, userVolume().calls() + rootVolume().calls());

    OvRecord a = noteRecord(L"/ov/7/a");
    OvRecord b = noteRecord(L"/ov/1/b"); // root bucket: another volume
    OvRecord c = noteRecord(L"/ov/8/c");
    // The record a picks the user volume for the whole batch. Saved alone, b would go to the root
    // volume, but here it must stay with the others and keep its place in the order.
    EXPECT_EQ(0, session.saveRecords({&a, &b, &c}, 0));
    const std::vector<OvDsId> batch = userVolume().lastBatch();
    ASSERT_EQ(3u, batch.size());
    EXPECT_EQ(OvString(L"/ov/1/b"), batch[1].getPath());
    EXPECT_EQ(0, rootVolume().calls());
    EXPECT_GT(OvDatastoreObject::getRecordChid(b), 0); // replaced by its stored form
}

TEST_F(OvDatastoreSessionTest, QueriesNeedABucketOrTheRootPath)
{
    OvDatastoreSession session(manager());
    session.open(ovTestUserToken(1), 1);

    OvQuery bad(&session, OvPath(L"/x"), 0);
    bad.setName(L"q1");
    {
        OvTestLogCapture log(OvDatastoreSession::s_plog, 9);
        EXPECT_EQ(3, session.executeQuery(bad));
        EXPECT_TRUE(log.contains(L"query \"q1\" on invalid bucket id at path \"/x\""));
        EXPECT_EQ(3, session.openQuery(bad));
    }
    EXPECT_EQ(0, rootVolume().calls());

    // The root path has no bucket either, but it is the accepted exception and goes to the root
    // volume. The count of 1 is this query alone, as the refused ones made no call.
    OvQuery root(&session, OvPath(L"/"), 0);
    EXPECT_EQ(0, session.executeQuery(root));
    EXPECT_EQ(1, rootVolume().calls());
}

TEST_F(OvDatastoreSessionTest, OpenQueriesAreRefusedWhenClosedAndClosedWithTheSession)
{
    OvDatastoreSession session(manager());
    OvQuery query(&session, OvPath(L"/ov/7"), 0);
    {
        OvTestLogCapture log(OvDatastoreSession::s_plog, 9);
        EXPECT_EQ(3, session.openQuery(query));
        EXPECT_TRUE(log.contains(L"openQuery: session not open"));
    }

    session.open(ovTestUserToken(7), 1);
    OvResultAggregator<OvDatastoreObject> first(&session);
    OvResultAggregator<OvDatastoreObject> second(&session);
    query.open(&first, OvQuery::NOTIFY_LIVE, false);
    // A second query on another bucket of the same volume, so that closing the session has to walk
    // through more than one open query.
    OvQuery other(&session, OvPath(L"/ov/8"), 0);
    other.open(&second, OvQuery::NOTIFY_LIVE, false);
    EXPECT_EQ(2u, userVolume().openQueryCount());
    EXPECT_EQ(OvQuery::STATE_OPEN, query.getState());

    // Closing has to be seen on both sides: the volume lets go of its open queries, and each query
    // object changes its own state.
    session.close();
    EXPECT_EQ(0u, userVolume().openQueryCount());
    EXPECT_EQ(OvQuery::STATE_CLOSED, query.getState());
    EXPECT_EQ(OvQuery::STATE_CLOSED, other.getState());
    EXPECT_FALSE(session.isOpen());
}

TEST_F(OvDatastoreSessionTest, ExecutedQueryThroughAnAggregatorReturnsExactlyTheSavedObjects)
{
    OvDatastoreSession session(manager());
    session.open(ovTestUserToken(7), 1);
    // Filled in ascending path order, because the results are sorted before the comparison and are
    // not expected in any particular order.
    std::vector<OvString> saved;
    for (const wchar_t* path : {L"/ov/7/n1", L"/ov/7/n2", L"/ov/7/n3"}) {
        OvRecord record = noteRecord(path);
        ASSERT_EQ(0, session.saveRecord(record, 0));
        saved.push_back(path);
    }
    OvDatastoreObject plain; // same bucket, not a note
    plain.setPath(OvPath(L"/ov/7/plain"));
    plain.setDn(L"plain");
    ASSERT_EQ(0, session.saveObject(plain, 0));
    OvRecord elsewhere = noteRecord(L"/ov/8/n4"); // a note outside the query path
    ASSERT_EQ(0, session.saveRecord(elsewhere, 0));

    OvQuery query(&session, OvPath(L"/ov/7"), 0);
    // The type test keeps the plain object out, while the query path keeps out the note in bucket
    // 8.
    query.addTypeTestSpec(OvTestNote::type(), nullptr, -1, 0);
    OvResultAggregator<OvTestNote> aggregator(&session);
    query.execute(&aggregator, 3);

    std::vector<OvString> found;
    for (const auto& note : aggregator.getResults())
        found.push_back(note->getPath().getPath());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(saved, found);

    // Counted on a closed query without a path: the session's default path
    // becomes the query's.
    session.setDefaultPath(OvPath(L"/ov/7"));
    OvQuery unplaced(&session);
    unplaced.addTypeTestSpec(OvTestNote::type(), nullptr, -1, 0);
    // Starts at -1 so that a count the call never wrote cannot pass for a result.
    int32_t count = -1;
    EXPECT_EQ(0, unplaced.getResultCount(count));
    EXPECT_EQ(3, count);
    EXPECT_EQ(OvString(L"/ov/7"), unplaced.getPath().getPath());

    // Executed with a path relative to the default path: the session puts the
    // absolute path in place while the query runs.
    session.setDefaultPath(OvPath(L"/ov"));
    OvQuery relative(&session, OvPath(L"7"), 0);
    relative.addTypeTestSpec(OvTestNote::type(), nullptr, -1, 0);
    OvResultAggregator<OvTestNote> relativeResults(&session);
    relative.execute(&relativeResults, 3);
    EXPECT_EQ(saved.size(), relativeResults.getResults().size());
    EXPECT_EQ(OvString(L"/ov/7"), relative.getPath().getPath());
}

TEST_F(OvDatastoreSessionTest, AsynchronousCallsOnAnUnmappedBucketAnswerAfterTheLookup)
{
    OvDatastoreSession session(manager());
    session.open(ovTestUserToken(7), 1);
    OvRecord stored = noteRecord(L"/ov/7/doc");
    {
        // Stored straight on the volume, so the bucket stays unmapped.
        OvAuthToken token;
        ASSERT_EQ(0u, userVolume().saveRecord(token, stored, 0));
    }
    // The direct save above already counted as a call on the volume, so later checks compare with
    // this number and not with zero.
    const int callsBefore = userVolume().calls();

    OvRecordingResponseListener listener(manager());
    // The gate has to be closed before the call; otherwise the lookup could finish and the reply
    // arrive before the checks on the state in between.
    lookup().closeGate();
    {
        OvTestLogCapture log(OvDatastoreSession::s_plog, 9);
        session.getRecordAsync(&listener, OvPath(L"/ov/7/doc"));
        EXPECT_TRUE(log.contains(L"volume not mapped for path /ov/7/doc - scheduling async lookup"));
    }
    // The call returned while its lookup is held: nothing reached the volume.
    ASSERT_TRUE(ovWaitLatch(lookup().entered()));
    EXPECT_EQ(callsBefore, userVolume().calls());
    EXPECT_TRUE(listener.responses().empty());

    lookup().openGate();
    ASSERT_TRUE(ovWaitLatch(listener.done()));
    const auto responses = listener.responses();
    // One call gives one reply, even though the request passed through the lookup queue first.
    ASSERT_EQ(1u, responses.size());
    EXPECT_EQ("get", responses[0].kind);
    EXPECT_EQ(0u, responses[0].status);
    EXPECT_EQ(OvString(L"/ov/7/doc"), responses[0].path);
    EXPECT_EQ(&userVolume(), listener.getRequestSource());

    // Now mapped: the next call is issued at once, without another lookup.
    OvRecordingResponseListener again(manager());
    session.getRecordAsync(&again, OvPath(L"/ov/7/doc"));
    ASSERT_TRUE(ovWaitLatch(again.done()));
    EXPECT_EQ(1, lookup().lookups());
}

TEST_F(OvDatastoreSessionTest, AsynchronousCallsAnswerThreeWhenTheBucketCannotBeMapped)
{
    OvDatastoreSession session(manager());
    session.open(ovTestUserToken(7), 1);
    struct Case {
        const wchar_t* path;
        const char* why;
    };
    for (const Case& c : std::vector<Case>{{L"/ov/11/x", "no user"}, {L"/ov/9/x", "unmounted volume"}}) {
        // The listener expects four replies, one for each kind of call below, and its latch is
        // released only when all have arrived.
        OvRecordingResponseListener listener(manager(), 4);
        OvRecord record = noteRecord(c.path);
        session.getRecordAsync(&listener, OvPath(c.path));
        session.saveRecordAsync(record, &listener, 0);
        session.removeRecordAsync(OvPath(c.path), &listener, 0, 0);
        session.incrCounterAsync(&listener, OvPath(c.path), 1, 1);
        ASSERT_TRUE(ovWaitLatch(listener.done())) << c.why;
        std::vector<std::string> kinds;
        for (const auto& r : listener.responses()) {
            EXPECT_EQ(3u, r.status) << c.why << " " << r.kind;
            // A failed request carries no record, so the path in its reply stays empty and the
            // caller has to recognise it by kind.
            EXPECT_TRUE(r.path.empty()) << c.why;
            kinds.push_back(r.kind);
        }
        // Sorted because the four replies may come in any order; what matters is that each kind
        // answers exactly once.
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ((std::vector<std::string>{"get", "incr", "remove", "save"}), kinds) << c.why;
    }
    EXPECT_EQ(0, userVolume().calls());
}

TEST_F(OvDatastoreSessionTest, AsynchronousCallsOnAMappedVolumeReportEveryKind)
{
    OvDatastoreSession session(manager());
    session.open(ovTestUserToken(1), 1);
    OvRecordingResponseListener saved(manager());
    OvRecord record = noteRecord(L"/ov/1/doc"); // root bucket: mapped from the start
    session.saveRecordAsync(record, &saved, 0);
    ASSERT_TRUE(ovWaitLatch(saved.done()));
    EXPECT_EQ(0u, saved.responses()[0].status);
    EXPECT_EQ(OvString(L"/ov/1/doc"), saved.responses()[0].path);

    // Both replies go to one listener and are read in call order: the first creates the counter at
    // 5, the second adds 2 and reports 7.
    OvRecordingResponseListener counted(manager(), 2);
    session.incrCounterAsync(&counted, OvPath(L"/ov/1/ctr"), 5, 2);
    session.incrCounterAsync(&counted, OvPath(L"/ov/1/ctr"), 5, 2);
    ASSERT_TRUE(ovWaitLatch(counted.done()));
    const auto counts = counted.responses();
    ASSERT_EQ(2u, counts.size());
    EXPECT_EQ("incr", counts[0].kind);
    EXPECT_EQ(5, counts[0].count);
    EXPECT_EQ(7, counts[1].count);

    OvRecordingResponseListener removed(manager());
    session.removeRecordAsync(OvPath(L"/ov/1/doc"), &removed, 0, 0);
    ASSERT_TRUE(ovWaitLatch(removed.done()));
    EXPECT_EQ(0u, removed.responses()[0].status);
    // The root bucket never needs a user lookup, so even the first call on it goes straight to the
    // volume.
    EXPECT_EQ(0, lookup().lookups());
}

TEST_F(OvDatastoreSessionTest, LookupQueuedOnASessionClosedBeforeItRunsIsAnsweredWithThree)
{
    OvDatastoreSession busy(manager());
    busy.open(ovTestUserToken(7), 1);
    OvDatastoreSession closing(manager());
    closing.open(ovTestUserToken(8), 2);

    // The one lookup worker is held by busy's lookup, so closing's waits.
    lookup().closeGate();
    OvRecordingResponseListener held(manager());
    busy.getRecordAsync(&held, OvPath(L"/ov/7/x"));
    ASSERT_TRUE(ovWaitLatch(lookup().entered()));

    // Two different kinds of call are queued, as each has to be answered through its own listener
    // method when the session closes.
    OvRecordingResponseListener dropped(manager(), 2);
    OvRecord record = noteRecord(L"/ov/8/x");
    closing.getRecordAsync(&dropped, OvPath(L"/ov/8/x"));
    closing.saveRecordAsync(record, &dropped, 0);
    closing.close();

    // The gate is still closed here, so these replies can only come from dropping the queued
    // requests, not from a lookup that finished.
    ASSERT_TRUE(ovWaitLatch(dropped.done()));
    for (const auto& r : dropped.responses())
        EXPECT_EQ(3u, r.status) << r.kind;
    lookup().openGate();
    ASSERT_TRUE(ovWaitLatch(held.done()));
    EXPECT_EQ(1u, held.responses()[0].status); // reached the volume: no such record
    EXPECT_EQ(1, lookup().lookups());          // the dropped requests never looked up

    // A session never opened has no lookup worker at all: answered at once.
    OvDatastoreSession never(manager());
    OvRecordingResponseListener unopened(manager());
    never.getRecordAsync(&unopened, OvPath(L"/ov/8/y"));
    ASSERT_TRUE(ovWaitLatch(unopened.done()));
    EXPECT_EQ(3u, unopened.responses()[0].status);
}

TEST_F(OvDatastoreSessionTest, QueuedSaveKeepsItsOwnCopyOfTheRecord)
{
    OvDatastoreSession session(manager());
    session.open(ovTestUserToken(7), 1);
    OvRecordingResponseListener listener(manager());
    // Holding the lookup keeps the save waiting in the queue while the caller's record is changed
    // and then freed.
    lookup().closeGate();
    {
        auto record = std::make_unique<OvRecord>(noteRecord(L"/ov/7/copy"));
        session.saveRecordAsync(*record, &listener, 0);
        record->setStringField("dn", OvString(L"changed after the call"));
    } // and freed
    lookup().openGate();
    ASSERT_TRUE(ovWaitLatch(listener.done()));
    EXPECT_EQ(0u, listener.responses()[0].status);

    std::unique_ptr<OvDatastoreObject> stored;
    ASSERT_EQ(0, session.getObject(stored, OvPath(L"/ov/7/copy")));
    // Had the session kept a pointer to the caller's record, the changed name or freed memory
    // would have reached the volume instead of "note".
    EXPECT_EQ(OvString(L"note"), stored->getDn());
}

TEST_F(OvDatastoreSessionTest, LookupsOfSeveralSessionsRunOneAfterAnother)
{
    std::vector<std::unique_ptr<OvDatastoreSession>> sessions;
    std::vector<std::unique_ptr<OvRecordingResponseListener>> listeners;
    lookup().closeGate();
    // Each session gets its own bucket, so no lookup can be spared by a mapping another one
    // already made. Bucket 11 has no user, but the attempt still counts as a lookup.
    for (int32_t bucket : {7, 8, 11}) {
        sessions.push_back(std::make_unique<OvDatastoreSession>(manager()));
        sessions.back()->open(ovTestUserToken(bucket), bucket);
        listeners.push_back(std::make_unique<OvRecordingResponseListener>(manager()));
        OvDsId path;
        OvDsIdManager::instance().getWorkingDsId(bucket, path);
        sessions.back()->getRecordAsync(listeners.back().get(), path);
    }
    ASSERT_TRUE(ovWaitLatch(lookup().entered()));
    // All three requests have been issued by now, so opening the gate gives the waiting lookups
    // every chance to overlap.
    lookup().openGate();
    for (auto& l : listeners)
        ASSERT_TRUE(ovWaitLatch(l->done()));
    EXPECT_EQ(3, lookup().lookups());
    // The limit of one holds across sessions, not just within each of them.
    EXPECT_EQ(1, lookup().maxRunning());
    EXPECT_EQ(3u, listeners[2]->responses()[0].status); // no user 11
}

TEST_F(OvDatastoreSessionTest, ReopeningReplacesTokenAndSessionNumber)
{
    OvDatastoreSession session(manager());
    session.open(ovTestUserToken(7), 41);
    std::unique_ptr<OvRecord> record;
    // The status is ignored because nothing was stored at this path; the call only serves to carry
    // the session number to the volume.
    session.getRecord(record, OvPath(L"/ov/7/a"));
    EXPECT_EQ(41, userVolume().lastSessionNumber());

    session.close();
    session.open(ovTestUserToken(8), 43);
    session.getRecord(record, OvPath(L"/ov/8/a"));
    EXPECT_EQ(43, userVolume().lastSessionNumber());
    // Reopening must swap the token as well as the number, or later requests would run under the
    // earlier user.
    EXPECT_EQ(8u, session.getAuthToken().getUserId());

    // Without a number: one drawn from 0..32767, which the volume receives.
    OvDatastoreSession drawn(manager());
    drawn.open(ovTestUserToken(7));
    drawn.getRecord(record, OvPath(L"/ov/7/a"));
    EXPECT_GE(userVolume().lastSessionNumber(), 0);
    EXPECT_LE(userVolume().lastSessionNumber(), 32767);
    EXPECT_EQ(drawn.getAuthToken().getSessionNumber(), userVolume().lastSessionNumber());
}

TEST_F(OvDatastoreSessionTest, PinnedSessionUsesItsVolumeForEveryPath)
{
    // Declared before the session, which keeps a plain pointer to it, so the volume is destroyed
    // last.
    OvTestMemVolume pinned(50);
    OvDatastoreSession session(&pinned, manager());
    session.open(ovTestUserToken(1), 1);
    OvRecord record = noteRecord(L"/ov/11/x"); // a bucket no volume manager could map
    EXPECT_EQ(0, session.saveRecord(record, 0));
    EXPECT_EQ(1, pinned.calls());
    EXPECT_EQ(0, lookup().lookups());

    // The same path that was just saved now fails with 3, as bucket 11 has no user and the pinned
    // volume is no longer consulted.
    session.setVolume(nullptr); // unpinned: the manager decides again
    std::unique_ptr<OvRecord> out;
    EXPECT_EQ(3, session.getRecord(out, OvPath(L"/ov/11/x")));
}

} // namespace
