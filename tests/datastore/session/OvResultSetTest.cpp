/*
 * Checks how a result set turns incoming records into live objects and listener callbacks. Records
 * mostly enter through the set's query listener by way of feed, which applies them on the calling
 * thread; a recording listener writes each callback as a line, and the tests compare those lines.
 * A second theme is the hold: after a successful save or removal, the set holds back updates for
 * that path until the awaited state or notification arrives. The remaining cases cover vector
 * events, merging an object with waitForObject, and iteration while the set changes.
 */
#include "OvResultSet.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OvCollection.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvManualTaskHelper.h"
#include "OvManualTaskManager.h"
#include "OvQuery.h"
#include "OvRefVector.h"
#include "OvResultSetTestUtil.h"
#include "OvTestLogCapture.h"

namespace {

using Lines = std::vector<std::string>;

OvLogger* resultSetLog() { return ovGetLogger(L"datastore.result_set"); }

// Gtest builds a new fixture for each test, and with it a new volume, session and set.
// Table-driven tests create an OvRsFixtureBase per row instead, so no hold or listener carries
// over from one row to the next.
class OvResultSetTest : public ::testing::Test, public OvRsFixtureBase {
};

TEST_F(OvResultSetTest, SuppressesStaleEchoesOfItsOwnSaveUntilTheSavedStateArrives)
{
    OvRsRecordingListener listener;
    set().addListener(&listener);
    const OvPath a(L"/ov/7/a");
    feed(ovRsNoteRecord(L"/ov/7/a", 9));
    OvDatastoreObject* held = set().getObject(a);
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(&set(), held->getResultSet());

    // The copy is owned by the caller and separate from the held object, so edits to it stay out
    // of the set's object until a record with them is fed back.
    std::unique_ptr<OvDatastoreObject> copy = set().copyObject(a);
    ASSERT_TRUE(copy);
    EXPECT_NE(held, copy.get());
    EXPECT_EQ(&set(), copy->getResultSet());
    copy->setDn(L"edited");
    ASSERT_EQ(0, set().saveObject(*copy));
    EXPECT_EQ(10, copy->getRsch()); // the volume's stamp reached the saved object

    {
        OvTestLogCapture log(resultSetLog(), 8);
        feed(ovRsNoteRecord(L"/ov/7/a", 9)); // an echo older than the save
        EXPECT_TRUE(log.contains(L"suppressing update of "));
        EXPECT_TRUE(log.contains(L" chid is9 waiting for 10"));
    }
    EXPECT_EQ(OvString(L"note"), held->getDn());

    std::unique_ptr<OvRecord> saved = set().getRecordCopy(a);
    ASSERT_TRUE(saved);
    // takeRecord gives the record carrying the stamp 10 that the hold waits for; copy is not used
    // after this.
    std::unique_ptr<OvRecord> echo = std::make_unique<OvRecord>(*copy->takeRecord());
    feed(std::move(echo)); // the saved state itself: applied, hold cleared
    EXPECT_EQ(OvString(L"edited"), held->getDn());
    // An rsch of 4 is older than 10 and still applied: fed records are compared only while the set
    // waits, otherwise the last one fed wins.
    feed(ovRsNoteRecord(L"/ov/7/a", 4)); // nothing awaited any more
    EXPECT_EQ(held, set().getObject(a)) << "updates reload the same object";
    EXPECT_EQ(OvString(L"note"), held->getDn());

    // Three lines for four feeds: the suppressed echo reached no listener.
    EXPECT_EQ((Lines{"added /ov/7/a more=0", "updated /ov/7/a more=0", "updated /ov/7/a more=0"}), listener.lines());
    for (OvDatastoreObject* o : listener.objects())
        EXPECT_EQ(held, o);
}

TEST_F(OvResultSetTest, OwnSavesEchoedByAnOpenQueryReachListenersOnceEach)
{
    OvRecord stored = *ovRsNoteRecord(L"/ov/7/a", 0);
    ASSERT_EQ(0, session().saveRecord(stored, 0));
    OvQuery query(&session(), OvPath(L"/ov/7"), 0);
    query.addTypeTestSpec(OvTestNote::type(), nullptr, -1, 0);
    // Two callbacks are expected from opening: the added note and the end of the first results.
    OvRsRecordingListener listener(2);
    set().addListener(&listener);
    query.open(set().getQueryListener(), OvQuery::NOTIFY_LIVE, false);
    ASSERT_TRUE(ovWaitLatch(listener.events()));

    // Set back to one before the save, since the live notification may come on another thread and
    // arrive before saveObject returns.
    listener.events().setCount(1);
    std::unique_ptr<OvDatastoreObject> copy = set().copyObject(OvPath(L"/ov/7/a"));
    copy->setDn(L"blocking");
    ASSERT_EQ(0, set().saveObject(*copy));
    ASSERT_TRUE(ovWaitLatch(listener.events()));

    listener.events().setCount(1);
    std::unique_ptr<OvRecord> record = set().getRecordCopy(OvPath(L"/ov/7/a"));
    record->setStringField("dn", OvString(L"queued"));
    set().saveRecordAsync(*record);
    ASSERT_TRUE(ovWaitLatch(listener.events()));

    // One updated line per save: the change must not be reported once for the save and again for
    // its echo.
    EXPECT_EQ((Lines{"added /ov/7/a more=0", "complete", "updated /ov/7/a more=0", "updated /ov/7/a more=0"}),
              listener.lines());
    EXPECT_EQ(OvString(L"queued"), set().getObject(OvPath(L"/ov/7/a"))->getDn());
    // Closed by hand while the listener still exists; locals are destroyed in reverse order, so
    // the listener goes before the query.
    query.close();
}

TEST_F(OvResultSetTest, SaveRecordAnswersItsResponseListenerAndHoldsOnlyAfterSuccess)
{
    struct Case {
        const char* name;
        OvVolumeStatus failWith;
        uint32_t status;
        const wchar_t* responsePath; // of the record in the response
        const char* laterUpdate;     // what an update with rsch 1 then does
    };
    // The same record with rsch 1 arrives after either save. After success the set waits for the
    // newer stamp and drops it, so no line appears; after the failure with status 3 nothing is
    // awaited and it is applied.
    const std::vector<Case> cases = {
        {"saved", 0, 0, L"/ov/7/a", nullptr},
        {"failed", 3, 3, L"", "updated /ov/7/a more=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvRsFixtureBase f;
        f.feed(ovRsNoteRecord(L"/ov/7/a", 1));
        // Added after the first feed, so the added line is not recorded.
        OvRsRecordingListener listener;
        f.set().addListener(&listener);
        OvRecordingResponseListener response(&f.manager());
        f.volume().failWith(c.failWith);
        OvRecord record = *ovRsNoteRecord(L"/ov/7/a", 1);
        EXPECT_EQ(static_cast<int32_t>(c.status), f.set().saveRecord(record, &response, 0));
        ASSERT_TRUE(ovWaitLatch(response.done()));
        ASSERT_EQ(1u, response.responses().size());
        EXPECT_EQ(c.status, response.responses()[0].status);
        EXPECT_EQ(OvString(c.responsePath), response.responses()[0].path);
        f.feed(ovRsNoteRecord(L"/ov/7/a", 1));
        EXPECT_EQ(c.laterUpdate ? Lines{c.laterUpdate} : Lines{}, listener.lines());
    }
}

// Calls a hook after every removal it carried out, before returning, as a
// volume whose notification overtakes the caller does.
class OvHookedRemoveVolume : public OvTestMemVolume {
public:
    using OvTestMemVolume::OvTestMemVolume;
    using OvTestMemVolume::removeRecord;
    // The base class removes first, so the hook runs only when the record is gone, on the caller's
    // thread and inside its call. Other overloads stay reachable through the using-declaration
    // above.
    OvVolumeStatus removeRecord(const OvAuthToken& token, const OvDsId& path, uint32_t flags,
                                uint32_t deletionFlags) override
    {
        const OvVolumeStatus status = OvTestMemVolume::removeRecord(token, path, flags, deletionFlags);
        if (status == VOL_STATUS_OK && afterRemove)
            afterRemove(path);
        return status;
    }
    std::function<void(const OvDsId&)> afterRemove;
};

TEST(OvResultSetRemovalTest, RemovalHoldsUpdatesOnlyUntilItsNotificationAndFailuresHoldNothing)
{
    struct Case {
        const char* name;
        bool store;                // the record exists in the volume
        OvVolumeStatus failWith;   // the volume fails the removal
        bool notifyBeforeReturn;   // the removal notification overtakes removeObject
        int32_t status;
        Lines lines; // after the removal: an update, then a removal notification, then an update
    };
    // After the removal the rows feed rsch 5, a removal notification with more=1, then rsch 6. In
    // the first row 5 is swallowed by the hold, the notification removes the object, and 6 adds it
    // anew. Rows two and three hold nothing, so 5 shows up as an update. In the last row the
    // notification already came during the removal with more=0 and is not sent again, so 5 adds
    // and 6 updates.
    const std::vector<Case> cases = {
        {"removed: held until the notification", true, 0, false, 0,
         {"removed /ov/7/a more=1", "added /ov/7/a more=0"}},
        {"volume failure: nothing held", true, 3, false, 3,
         {"updated /ov/7/a more=0", "removed /ov/7/a more=1", "added /ov/7/a more=0"}},
        {"not found: nothing held", false, 0, false, 1,
         {"updated /ov/7/a more=0", "removed /ov/7/a more=1", "added /ov/7/a more=0"}},
        {"notification first: not held afterwards", true, 0, true, 0,
         {"removed /ov/7/a more=0", "added /ov/7/a more=0", "updated /ov/7/a more=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the fixture, which keeps a bare pointer to it, so it is destroyed after
        // the fixture.
        OvHookedRemoveVolume volume(1);
        OvRsFixtureBase f(&volume);
        OvRsRecordingListener listener;
        f.set().addListener(&listener);
        OvRecord record = *ovRsNoteRecord(L"/ov/7/a", 0);
        if (c.store) {
            ASSERT_EQ(0, f.session().saveRecord(record, 0));
        }
        f.feed(std::make_unique<OvRecord>(record));
        if (c.notifyBeforeReturn)
            volume.afterRemove = [&](const OvDsId&) { f.feedRemove(L"/ov/7/a"); };
        // Set only now, so that storing the record above is not made to fail.
        volume.failWith(c.failWith);
        listener.clear();

        EXPECT_EQ(c.status, f.set().removeObject(OvPath(L"/ov/7/a")));
        volume.failWith(0);
        f.feed(ovRsNoteRecord(L"/ov/7/a", 5));
        if (!c.notifyBeforeReturn)
            f.feedRemove(L"/ov/7/a", true);
        f.feed(ovRsNoteRecord(L"/ov/7/a", 6));
        EXPECT_EQ(c.lines, listener.lines());
    }
}

TEST_F(OvResultSetTest, RemovalsAndFailedTestsReportObjectRemovedWithTheirMoreComingFlag)
{
    OvRsRecordingListener listener;
    set().addListener(&listener);
    feed(ovRsNoteRecord(L"/ov/7/a", 1), true);
    feed(ovRsNoteRecord(L"/ov/7/b", 1), false);
    set().getQueryListener()->handleRemove(ovRsNoteRecord(L"/ov/7/a", 0), true);
    set().getQueryListener()->handleFailTestSpec(ovRsNoteRecord(L"/ov/7/b", 2), nullptr);
    {
        OvTestLogCapture log(resultSetLog(), 8);
        feedRemove(L"/ov/7/nothing");
        EXPECT_TRUE(log.contains(L"updateStateForRemovedObj called for object not in map /ov/7/nothing"));
    }
    set().getQueryListener()->updatesComplete();
    // A failed test spec carries no flag of its own and is reported with more=0, and the unknown
    // path /ov/7/nothing adds no line.
    EXPECT_EQ((Lines{"added /ov/7/a more=1", "added /ov/7/b more=0", "removed /ov/7/a more=1",
                     "removed /ov/7/b more=0", "complete"}),
              listener.lines());
    EXPECT_EQ(nullptr, set().getObject(OvPath(L"/ov/7/a")));
    EXPECT_EQ(nullptr, set().getObject(OvPath(L"/ov/7/b")));
}

class OvThrowingListener : public OvResultSetListener {
public:
    void objectAdded(OvDatastoreObject*, bool) override
    {
        OV_THROW_L(resultSetLog(), OvDatastoreException(L"listener failed"));
    }
};

TEST_F(OvResultSetTest, AThrowingListenerDoesNotStopTheOthersAndRemovalDropsEveryRegistration)
{
    // Registered ahead of the two recorders, so they get their callback only if the set contains
    // the exception and carries on.
    OvThrowingListener thrower;
    OvRsRecordingListener first;
    OvRsRecordingListener twice;
    set().addListener(&thrower);
    set().addListener(&first);
    set().addListener(&twice);
    set().addListener(&twice);
    {
        OvTestLogCapture log(resultSetLog(), 1);
        feed(ovRsNoteRecord(L"/ov/7/a", 1));
        EXPECT_TRUE(log.contains(L"Unhandled Exception thrown by callback: OvDatastoreException: listener failed"));
    }
    EXPECT_EQ((Lines{"added /ov/7/a more=0"}), first.lines());
    // Two registrations mean two calls per event.
    EXPECT_EQ((Lines{"added /ov/7/a more=0", "added /ov/7/a more=0"}), twice.lines());

    set().removeListener(&twice);
    set().removeListener(&thrower);
    feed(ovRsNoteRecord(L"/ov/7/b", 1));
    // Still the two lines from a: one removeListener call dropped both registrations.
    EXPECT_EQ(2u, twice.lines().size());
    EXPECT_EQ(2u, first.lines().size());
}

TEST_F(OvResultSetTest, ACollectionArrivingWithALoadedVectorReplaysItsMembersPhaseByPhase)
{
    const wchar_t* col = L"/ov/7/col";
    // A client's copy of the collection loads the vector before the set
    // holds the collection itself.
    OvCollection standIn;
    standIn.setPath(OvPath(col));
    standIn.setResultSet(&set());
    // The mark is not tied to this object: the set later builds another one for the same path, and
    // its vector counts as loaded when it arrives.
    standIn.getRefVector(L"items")->markLoaded();

    OvRsRecordingListener listener;
    set().addListener(&listener);
    // Fed out of rank order, so the replay below shows sorting and not order of arrival.
    feed(ovRsNoteRecord(L"/ov/7/m2", 1, {{col, L"items", 2048, false}}));
    feed(ovRsNoteRecord(L"/ov/7/m1", 1, {{col, L"items", 1024, false}}));
    feed(ovRsNoteRecord(L"/ov/7/m3", 1, {{col, L"items", 3072, false}}));
    EXPECT_EQ(3u, listener.lines().size()) << "no vector events without the owner object";
    listener.clear();

    OvCollection collection;
    collection.setPath(OvPath(col));
    collection.setDn(L"col");
    feed(std::make_unique<OvRecord>(collection.getRecord()));
    Lines expected = {"added /ov/7/col more=0"};
    // Each phase runs through all members before the next begins, with more=0 on the last member
    // of a phase. A replayed member is reported as an addition, change=1, with old and new rank
    // equal.
    for (const char* phase : {"pre", "change", "post"}) {
        expected.push_back(std::string(phase) + " /ov/7/m1 change=1 new=1024 old=1024 more=1");
        expected.push_back(std::string(phase) + " /ov/7/m2 change=1 new=2048 old=2048 more=1");
        expected.push_back(std::string(phase) + " /ov/7/m3 change=1 new=3072 old=3072 more=0");
    }
    EXPECT_EQ(expected, listener.lines());
}

TEST_F(OvResultSetTest, MembershipChangesOfMembersAreReportedAndReorderTheVector)
{
    const wchar_t* col = L"/ov/7/col";
    OvCollection collection;
    collection.setPath(OvPath(col));
    feed(std::make_unique<OvRecord>(collection.getRecord()));
    auto* held = dynamic_cast<OvCollection*>(set().getObject(OvPath(col)));
    ASSERT_NE(nullptr, held);
    OvRefVector* items = held->getRefVector(L"items");
    items->markLoaded();

    OvRsRecordingListener listener;
    set().addListener(&listener);
    feed(ovRsNoteRecord(L"/ov/7/m1", 1, {{col, L"items", 1024, false}}));
    feed(ovRsNoteRecord(L"/ov/7/m2", 1, {{col, L"items", 2048, false}}));
    feed(ovRsNoteRecord(L"/ov/7/m1", 2, {{col, L"items", 3072, false}}));
    // Takes the membership away; the note itself stays in the set and is reported as updated.
    feed(ovRsNoteRecord(L"/ov/7/m2", 2, {{col, L"items", 2048, true}}));

    // The object event precedes its vector events. The change value is 1 for a new member, 3 for
    // m1 moving from 1024 to 3072, and 2 for m2 leaving, where both ranks are the 2048 it had.
    Lines expected = {"added /ov/7/m1 more=0"};
    for (const char* phase : {"pre", "change", "post"})
        expected.push_back(std::string(phase) + " /ov/7/m1 change=1 new=1024 old=1024 more=0");
    expected.push_back("added /ov/7/m2 more=0");
    for (const char* phase : {"pre", "change", "post"})
        expected.push_back(std::string(phase) + " /ov/7/m2 change=1 new=2048 old=2048 more=0");
    expected.push_back("updated /ov/7/m1 more=0");
    for (const char* phase : {"pre", "change", "post"})
        expected.push_back(std::string(phase) + " /ov/7/m1 change=3 new=3072 old=1024 more=0");
    expected.push_back("updated /ov/7/m2 more=0");
    for (const char* phase : {"pre", "change", "post"})
        expected.push_back(std::string(phase) + " /ov/7/m2 change=2 new=2048 old=2048 more=0");
    EXPECT_EQ(expected, listener.lines());

    feed(ovRsNoteRecord(L"/ov/7/m2", 3, {{col, L"items", 1024, false}}));
    std::vector<OvString> order;
    for (auto it = items->begin(), end = items->end(); it->compare(*end) != 0; (*it)++)
        order.push_back((**it)->getPath().getPath());
    EXPECT_EQ((std::vector<OvString>{L"/ov/7/m2", L"/ov/7/m1"}), order);
}

TEST_F(OvResultSetTest, WaitForObjectKeepsTheNewerStateAndReturnsTheSetsObject)
{
    struct Case {
        const char* name;
        bool held;   // the set holds the path already (rsch 5, dn "held")
        int64_t rsch; // of the object merged (dn "merged")
        const wchar_t* dn;
        const char* event;
    };
    // The held object has rsch 5, and only a larger one replaces its state: 3 and 5 are dropped, 8
    // is loaded into the held object. With nothing held, the merged object is taken over as it is.
    const std::vector<Case> cases = {
        {"older", true, 3, L"held", nullptr},
        {"as old", true, 5, L"held", nullptr},
        {"newer", true, 8, L"merged", "updated /ov/7/a more=0"},
        {"absent", false, 1, L"merged", "added /ov/7/a more=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvRsFixtureBase f;
        OvDatastoreObject* before = nullptr;
        if (c.held) {
            std::unique_ptr<OvRecord> record = ovRsNoteRecord(L"/ov/7/a", 5);
            record->setStringField("dn", OvString(L"held"));
            f.feed(std::move(record));
            before = f.set().getObject(OvPath(L"/ov/7/a"));
        }
        OvRsRecordingListener listener;
        f.set().addListener(&listener);
        std::unique_ptr<OvDatastoreObject> merged = OvDatastoreObject::createFromRecord(ovRsNoteRecord(L"/ov/7/a", c.rsch));
        merged->setDn(L"merged");
        OvDatastoreObject* raw = merged.get();
        OvDatastoreObject* result = f.set().waitForObject(std::move(merged));
        ASSERT_NE(nullptr, result);
        EXPECT_EQ(result, f.set().getObject(OvPath(L"/ov/7/a")));
        EXPECT_EQ(OvString(c.dn), result->getDn());
        if (before)
            EXPECT_EQ(before, result);
        else
            EXPECT_EQ(raw, result) << "an absent path keeps the merged object itself";
        EXPECT_EQ(c.event ? Lines{c.event} : Lines{}, listener.lines());
    }
}

// Counts down when the manual manager's queue becomes non-empty.
class OvLatchHelper : public OvManualTaskHelper {
public:
    bool isNotificationThread() override { return false; }
    void notificationsPending() override { queued.countDown(); }
    OvCountdown queued{1};
};

TEST(OvResultSetWaitTest, DestroyingTheSetWakesACallerWaitingForAMerge)
{
    // Nothing drains this manager, so the merge stays queued and the caller
    // waits until the set goes.
    OvLatchHelper helper;
    OvManualTaskManager manual(&helper);
    OvTestMemVolume volume(1);
    OvDatastoreSession session(&volume, &manual);
    auto set = std::make_unique<OvResultSet>(&session);

    // A non-null marker that is never dereferenced; it shows that nullptr was really returned and
    // not just left over.
    OvDatastoreObject* result = reinterpret_cast<OvDatastoreObject*>(1);
    OvCountdown returned(1);
    std::thread waiter([&] {
        result = set->waitForObject(OvDatastoreObject::createFromRecord(ovRsNoteRecord(L"/ov/7/a", 1)));
        returned.countDown();
    });
    ASSERT_TRUE(ovWaitLatch(helper.queued)) << "the merge was queued: the caller is waiting";
    // The deadline is absolute, now plus 100 ms. Running into it is the expected result: the
    // caller is still blocked.
    EXPECT_FALSE(returned.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(0, 100000)));
    // The only thing left that can end the wait, as the merge is never run.
    set.reset();
    EXPECT_TRUE(ovWaitLatch(returned, 5));
    // Joining also makes the thread's write to result visible here.
    waiter.join();
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(0u, manual.getQueueCount()) << "the queued merge went with the caller's group";
}

TEST_F(OvResultSetTest, IterationSurvivesRemovalOfTheCurrentObject)
{
    for (const wchar_t* path : {L"/ov/7/a", L"/ov/7/b", L"/ov/7/c", L"/ov/7/d"})
        feed(ovRsNoteRecord(path, 1));
    feedRemove(L"/ov/7/b"); // an entry without an object is passed over
    OvRsIterator it(set());
    OvDatastoreObject* object = nullptr;
    std::vector<OvString> seen;
    ASSERT_TRUE(it.next(object));
    seen.push_back(object->getPath().getPath());
    // a is the iterator's current position; losing it must not end or restart the walk.
    feedRemove(L"/ov/7/a");
    // Sorts between the removed b and c, so the walk still meets it.
    feed(ovRsNoteRecord(L"/ov/7/bb", 1)); // added behind the current position
    while (it.next(object))
        seen.push_back(object->getPath().getPath());
    EXPECT_EQ((std::vector<OvString>{L"/ov/7/a", L"/ov/7/bb", L"/ov/7/c", L"/ov/7/d"}), seen);
    EXPECT_FALSE(it.next(object));
}

} // namespace
