/*
 * Runs queries against a local volume and checks which events their listeners hear, and in what
 * order. A test opens a volume on a memory, Sqlite or BerkeleyDb store, makes a session for a
 * caller, ties a listener and a query to it, then saves or removes records. Open queries deliver
 * apart from the saving call, so checks wait for an expected number of events before comparing
 * whole lists; a change that must be reported is often saved last, to show that nothing unwanted
 * came before it. Sessions and listeners are handed over by pointer and must live until the query
 * is closed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OvCompOp.h"
#include "OvCountdown.h"
#include "OvDatabaseStatus.h"
#include "OvDatastoreObject.h"
#include "OvCounterMetric.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvMetricManager.h"
#include "OvQuery.h"
#include "OvRecordingQueryListener.h"
#include "OvTestLogCapture.h"
#include "OvValue.h"
#include "OvVolumeContract.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

using Events = std::vector<OvString>;

int64_t recordChid(const OvRecord& record)
{
    // Set before the read, so the result is defined even if the field read writes nothing.
    int64_t chid = 0;
    record.getInt64Field("ch", chid);
    return chid;
}

// What one listener should have heard, in order.
struct ListenerCase {
    const char* name;
    // A reference, so the listener has to outlive the table of cases built around it.
    OvRecordingQueryListener& listener;
    // Its length is also the number of events to wait for, so the leading "complete" must be
    // included.
    Events expected;
};

// Waits for as many events as are expected, then compares the full list, so a missing, extra or
// misplaced event fails. An extra event that arrives after the comparison goes unseen: callers
// should make the last expected event come from the last change. A failed wait ends this helper
// but not the test that called it.
void expectEvents(const std::vector<ListenerCase>& cases)
{
    for (const ListenerCase& c : cases) {
        ASSERT_TRUE(c.listener.waitFor(c.expected.size())) << c.name;
        EXPECT_EQ(c.expected, c.listener.events()) << c.name;
    }
}

class OvLocalVolumeQueryTest : public ::testing::Test {
protected:
    // Takes the record by value and returns that same copy after the save, so a caller can read
    // what the volume stamped on it, as the access revocation test does with the change id. The
    // check is a non-fatal one because gtest's fatal assertions need a function that returns void.
    // The superuser is the default so that tests can fill buckets other than the owner's.
    OvRecord save(OvLocalVolume& volume, OvRecord record, const OvAuthToken& as = ovSuperToken())
    {
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.saveRecord(as, record, 0));
        return record;
    }

    OvTempDir dir;
    // The ordinary caller of these tests: it may read and write bucket 7 and is refused queries
    // that span all buckets.
    OvAuthToken owner = ovVolumeTestToken();
};

// Three overlapping queries watch one record, one bucket and all buckets, so the same four changes
// must give three different event lists. The bucket query scans first; the other two skip the scan
// and start with "complete" alone.
TEST_F(OvLocalVolumeQueryTest, OpenQueryDeliversExistingRecordsThenCommittedChangesOfItsPathOnly)
{
    auto volume = ovOpenTestVolume(OvTestDbKind::Memory, dir);
    save(*volume, ovContractObject(L"/ov/7/a"));
    save(*volume, ovContractObject(L"/ov/7/b"));
    save(*volume, ovContractObject(L"/ov/8/x"));

    OvVolumeQuerySession ownerSession(*volume, owner);
    // The query over /ov spans buckets, which an ordinary user is refused, so it needs a superuser
    // session.
    OvVolumeQuerySession superSession(*volume, ovSuperToken());
    OvRecordingQueryListener inBucket(&ownerSession);
    OvRecordingQueryListener oneRecord(&ownerSession);
    OvRecordingQueryListener everywhere(&superSession);
    OvQuery bucketQuery(&ownerSession, OvPath(OvString(L"/ov/7")), 0);
    OvQuery recordQuery(&ownerSession, OvPath(OvString(L"/ov/7/c")), 0);
    OvQuery allQuery(&superSession, OvPath(OvString(L"/ov")), 0);
    bucketQuery.open(&inBucket, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES, false);
    // Existing records and the end of them were queued before open returned.
    EXPECT_EQ((Events{L"update /ov/7/a", L"update /ov/7/b", L"complete"}), (inBucket.waitFor(3), inBucket.events()));
    // The path need not exist yet: /ov/7/c is saved further down, and the query reports it then.
    recordQuery.open(&oneRecord, OvQuery::NOTIFY_LIVE_NO_SCAN, false);
    allQuery.open(&everywhere, OvQuery::NOTIFY_LIVE_NO_SCAN | OvQuery::NOTIFY_DELETED_CHANGES, false);
    EXPECT_EQ(3u, volume->openQueryCount());

    // This save concerns all three queries. The next, in bucket 8, concerns only the query over
    // everything, and the last two concern that one and the bucket query.
    save(*volume, ovContractObject(L"/ov/7/c"));
    save(*volume, ovContractObject(L"/ov/8/y"));
    save(*volume, ovContractObject(L"/ov/7/a", L"second"));
    // Heard as "remove" by the two queries whose mask has NOTIFY_DELETED_CHANGES and whose path
    // covers the record.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->removeRecord(ovSuperToken(), OvDsId(L"/ov/7/b"), 0, 0));

    // Three events from the scan, then the save of c, the second save of a and the removal of b
    // make 6. The save in bucket 8 must not be among them.
    ASSERT_TRUE(inBucket.waitFor(6));
    EXPECT_EQ((Events{L"update /ov/7/a", L"update /ov/7/b", L"complete", L"update /ov/7/c", L"update /ov/7/a",
                      L"remove /ov/7/b"}),
              inBucket.events());
    ASSERT_TRUE(oneRecord.waitFor(2));
    EXPECT_EQ((Events{L"complete", L"update /ov/7/c"}), oneRecord.events());
    // One "complete" and all four changes make 5; the records that were there before the open are
    // not reported without a scan.
    ASSERT_TRUE(everywhere.waitFor(5));
    EXPECT_EQ((Events{L"complete", L"update /ov/7/c", L"update /ov/8/y", L"update /ov/7/a", L"remove /ov/7/b"}),
              everywhere.events());

    // Closing takes the query out of the registry: later saves miss it.
    bucketQuery.close();
    EXPECT_EQ(2u, volume->openQueryCount());
    // The query is already out of the registry, so closing it again by way of the volume finds
    // nothing.
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, volume->closeQuery(owner, bucketQuery));
    save(*volume, ovContractObject(L"/ov/7/d"));
    // The wait is on the query that is still open. Once it has the save of d as its sixth event,
    // that save has been handed out, and the closed query's count can be checked: it stays at 6.
    ASSERT_TRUE(everywhere.waitFor(6));
    EXPECT_EQ(6u, inBucket.events().size());
    recordQuery.close();
    allQuery.close();
    EXPECT_EQ(0u, volume->openQueryCount());
}

TEST_F(OvLocalVolumeQueryTest, ListenerThatTakesItsTimeDoesNotStallSaves)
{
    auto volume = ovOpenTestVolume(OvTestDbKind::Memory, dir);
    OvVolumeQuerySession session(*volume, owner);
    OvRecordingQueryListener listener(&session);
    // Holds one count, so a single countDown lets the blocked listener go on.
    OvCountdown release(1);
    // Set before the open, since events may arrive from then on. "complete" passes at once and the
    // first update blocks. If the updates were delivered on the saving thread, the first save
    // would wait for a release that comes only after the loop, and the test would hang.
    listener.m_onCallback = [&](const OvString& event) {
        if (event != L"complete")
            release.wait();
    };
    OvQuery query(&session, OvPath(OvString(L"/ov/7")), 0);
    query.open(&listener, OvQuery::NOTIFY_LIVE_NO_SCAN, false);
    // The listener holds its first update until every save has returned.
    for (int i = 0; i < 5; ++i)
        save(*volume, ovContractObject(L"/ov/7/s" + std::to_wstring(i)), owner);
    release.countDown();
    // One "complete" and five updates. The four saves made while the listener was blocked must
    // have been kept and must come in save order.
    ASSERT_TRUE(listener.waitFor(6));
    EXPECT_EQ((Events{L"complete", L"update /ov/7/s0", L"update /ov/7/s1", L"update /ov/7/s2", L"update /ov/7/s3",
                      L"update /ov/7/s4"}),
              listener.events());
    query.close();
}

// A query with a test must compare a record before and after a save: leaving the set of matches is
// an event, while never having been in it is not.
TEST_F(OvLocalVolumeQueryTest, RecordThatStopsMatchingIsReportedWithTheFailedTestNotice)
{
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir);
    OvVolumeQuerySession session(*volume, owner);
    OvRecordingQueryListener listener(&session);
    OvQuery query(&session, OvPath(OvString(L"/ov/7")), 0);
    // Matches records of the base object type whose "v" equals "match". The operator is handed
    // over as a unique_ptr, so the query owns it.
    query.addTypeTestSpec(OvDatastoreObject::getObjectType(),
                          std::make_unique<OvEqualOp>("v", OvValue(OvString(L"match")), false), -1, 0);
    // The volume is still empty, so the scan finds nothing and "complete" is the first event.
    query.open(&listener, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_FAIL_TEST_SPEC, false);

    save(*volume, ovContractObject(L"/ov/7/r", L"match"), owner);
    // The stored version matched and the new one does not, which gives "fail" and not "update".
    save(*volume, ovContractObject(L"/ov/7/r", L"other"), owner);
    save(*volume, ovContractObject(L"/ov/7/s", L"other"), owner); // never matched: nothing
    // Saved last as a marker: had the save of s caused an event, it would stand before this one
    // and the comparison would fail.
    save(*volume, ovContractObject(L"/ov/7/t", L"match"), owner);
    ASSERT_TRUE(listener.waitFor(4));
    EXPECT_EQ((Events{L"complete", L"update /ov/7/r", L"fail /ov/7/r", L"update /ov/7/t"}), listener.events());
    query.close();
}

// Both queries carry the same path and test and differ in NOTIFY_FAILS_ONLY, so a difference
// between the two lists comes from that flag.
TEST_F(OvLocalVolumeQueryTest, QueryAskingOnlyForFailsIsNotSentTheSavesThatStillMatch)
{
    // Beside a query that takes every match, one that watches only for
    // records leaving it: it is sent the two that leave and nothing of the
    // saves that match, so none of them waits in its listener's queue.
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir);
    OvVolumeQuerySession session(*volume, owner);
    OvRecordingQueryListener every(&session);
    OvRecordingQueryListener failsOnly(&session);
    OvQuery everyQuery(&session, OvPath(OvString(L"/ov/7")), 0);
    OvQuery failsQuery(&session, OvPath(OvString(L"/ov/7")), 0);
    // The operator is moved into the query, so each query gets an instance of its own.
    for (OvQuery* query : {&everyQuery, &failsQuery})
        query->addTypeTestSpec(OvDatastoreObject::getObjectType(),
                               std::make_unique<OvEqualOp>("v", OvValue(OvString(L"match")), false), -1, 0);
    everyQuery.open(&every, OvQuery::NOTIFY_LIVE_NO_SCAN | OvQuery::NOTIFY_FAIL_TEST_SPEC, false);
    failsQuery.open(&failsOnly,
                    OvQuery::NOTIFY_LIVE_NO_SCAN | OvQuery::NOTIFY_FAIL_TEST_SPEC | OvQuery::NOTIFY_FAILS_ONLY,
                    false);

    save(*volume, ovContractObject(L"/ov/7/r", L"match"), owner);
    // A second save that still matches is another "update" for the full query and nothing for the
    // other.
    save(*volume, ovContractObject(L"/ov/7/r", L"match"), owner);
    save(*volume, ovContractObject(L"/ov/7/r", L"other"), owner);
    save(*volume, ovContractObject(L"/ov/7/s", L"other"), owner); // never matched: nothing
    save(*volume, ovContractObject(L"/ov/7/t", L"match"), owner);
    // Ends the run with a fail, which both queries must report, so both lists close on the same
    // save.
    save(*volume, ovContractObject(L"/ov/7/t", L"other"), owner);
    // Each listener's events come in commit order: once the last save's is
    // there, every earlier one is too.
    ASSERT_TRUE(every.waitFor(6));
    ASSERT_TRUE(failsOnly.waitFor(3));
    EXPECT_EQ((Events{L"complete", L"update /ov/7/r", L"update /ov/7/r", L"fail /ov/7/r", L"update /ov/7/t",
                      L"fail /ov/7/t"}),
              every.events());
    EXPECT_EQ((Events{L"complete", L"fail /ov/7/r", L"fail /ov/7/t"}), failsOnly.events());
    everyQuery.close();
    failsQuery.close();
}

// Four queries differ in one respect each: no filter, a test on "v", a change id floor, and
// another bucket. The page alternates matching and other values and has rising change ids, so each
// filter must pick its own subset in page order.
TEST_F(OvLocalVolumeQueryTest, BatchOfDownloadedRecordsReachesEachOpenQueryItMatchesOnceAndInOrder)
{
    // A download's page: records stamped elsewhere, saved as one batch with
    // the sync flag, each read once for all the open queries.
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir);
    OvVolumeQuerySession session(*volume, owner);
    OvRecordingQueryListener all(&session);
    OvRecordingQueryListener matching(&session);
    OvRecordingQueryListener aboveFloor(&session);
    // Another user's bucket, which only a superuser reads.
    OvVolumeQuerySession superSession(*volume, ovSuperToken());
    OvRecordingQueryListener otherBucket(&superSession);
    OvQuery allQuery(&session, OvPath(OvString(L"/ov/7")), 0);
    OvQuery matchingQuery(&session, OvPath(OvString(L"/ov/7")), 0);
    matchingQuery.addTypeTestSpec(OvDatastoreObject::getObjectType(),
                                  std::make_unique<OvEqualOp>("v", OvValue(OvString(L"match")), false), -1, 0);
    OvQuery floorQuery(&session, OvPath(OvString(L"/ov/7")), 0);
    // The floor itself is let in for live updates: the page is stamped from 100 to 111, so r6 with
    // 106 is the first record to be reported.
    floorQuery.setChidMin(106, false);
    OvQuery otherQuery(&superSession, OvPath(OvString(L"/ov/8")), 0);
    const uint32_t mask = OvQuery::NOTIFY_LIVE_NO_SCAN | OvQuery::NOTIFY_DELETED_CHANGES;
    allQuery.open(&all, mask, false);
    matchingQuery.open(&matching, mask, false);
    floorQuery.open(&aboveFloor, mask, false);
    otherQuery.open(&otherBucket, mask, false);

    // Builds a bucket 7 record that already has its change id. The floor expectations rely on the
    // sync save keeping that id and not stamping a new one.
    auto stamped = [](const OvString& name, int64_t chid, const wchar_t* v) {
        OvRecord record = ovContractObject(L"/ov/7/" + name, v);
        record.setInt64Field("ch", chid);
        return record;
    };
    std::vector<OvRecord> page;
    // r0 gets 100 and "match", r1 gets 101 and "other", and so on up to r11 with 111 and "other".
    for (int i = 0; i < 12; ++i)
        page.push_back(stamped(L"r" + std::to_wstring(i), 100 + i, i % 2 ? L"other" : L"match"));
    // Collected only once the page is full: a push_back that made the vector grow would move the
    // records and leave earlier pointers dangling.
    std::vector<OvRecord*> pointers;
    for (OvRecord& record : page)
        pointers.push_back(&record);
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecords(ovSuperToken(), pointers, OvVolume::FLAG_SYNC));
    // A removal keeps the record's change id: below the floor, the floor
    // query does not hear of it.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->removeRecord(ovSuperToken(), OvDsId(L"/ov/7/r0"), 0, 0));
    // r11 has change id 111, above the floor of 106, so the floor query does hear of this removal.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->removeRecord(ovSuperToken(), OvDsId(L"/ov/7/r11"), 0, 0));
    // Last: once each query has it, nothing else is on the way.
    OvRecord marker = stamped(L"last", 300, L"match");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(ovSuperToken(), marker, OvVolume::FLAG_SYNC));
    // Gives the bucket 8 query an event of its own. If a bucket 7 change had leaked to it, that
    // would stand before this one in its list.
    OvRecord elsewhere = ovContractObject(L"/ov/8/last", L"match");
    elsewhere.setInt64Field("ch", 301);
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(ovSuperToken(), elsewhere, OvVolume::FLAG_SYNC));

    Events expectAll{L"complete"};
    Events expectMatching{L"complete"};
    Events expectFloor{L"complete"};
    // The expected lists are built with the same rules as the filters: an even index matches the
    // test, and an index of 6 or more means a change id of at least 106.
    for (int i = 0; i < 12; ++i) {
        const OvString event = L"update /ov/7/r" + std::to_wstring(i);
        expectAll.push_back(event);
        if (i % 2 == 0)
            expectMatching.push_back(event);
        if (i >= 6)
            expectFloor.push_back(event);
    }
    // Both removals go to both lists at first; the one that the test excludes is taken out again
    // below.
    for (Events* events : {&expectAll, &expectMatching})
        events->insert(events->end(), {L"remove /ov/7/r0", L"remove /ov/7/r11"});
    expectFloor.push_back(L"remove /ov/7/r11");
    for (Events* events : {&expectAll, &expectMatching, &expectFloor})
        events->push_back(L"update /ov/7/last");
    // r11 is "other": removed, it no longer matches the test either.
    expectMatching.erase(std::find(expectMatching.begin(), expectMatching.end(), OvString(L"remove /ov/7/r11")));

    // The lengths are 16 for the unfiltered query (complete, 12 updates, 2 removals, marker), 9
    // for the matching one (6 updates, 1 removal), 9 for the floor (6 updates, 1 removal) and 2
    // for the other bucket.
    expectEvents({
        {"all", all, expectAll},
        {"matching", matching, expectMatching},
        {"above the floor", aboveFloor, expectFloor},
        {"other bucket", otherBucket, Events{L"complete", L"update /ov/8/last"}},
    });
    for (OvQuery* query : {&allQuery, &matchingQuery, &floorQuery, &otherQuery})
        query->close();
}

// The events must show the order within a batch, the path a record finally has, and nothing of a
// batch that was rolled back.
TEST_F(OvLocalVolumeQueryTest, BatchSavesReachOpenQueriesAtTheirStoredPathsAndARefusedBatchReachesNone)
{
    // The hand-over takes the path the save parsed: new records and updates
    // in batches, a bucket root that gets its identifier in the save, and a
    // batch refused after its first record was written.
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir);
    OvVolumeQuerySession session(*volume, owner);
    OvRecordingQueryListener inBucket(&session);
    OvRecordingQueryListener oneRecord(&session);
    OvQuery bucketQuery(&session, OvPath(OvString(L"/ov/7")), 0);
    OvQuery recordQuery(&session, OvPath(OvString(L"/ov/7/b")), 0);
    // Registered apart from the bucket's queries: over every bucket.
    OvVolumeQuerySession superSession(*volume, ovSuperToken());
    OvRecordingQueryListener everywhere(&superSession);
    OvQuery allQuery(&superSession, OvPath(OvString(L"/ov")), 0);
    const uint32_t mask = OvQuery::NOTIFY_LIVE_NO_SCAN | OvQuery::NOTIFY_DELETED_CHANGES;
    bucketQuery.open(&inBucket, mask, false);
    recordQuery.open(&oneRecord, mask, false);
    allQuery.open(&everywhere, mask, false);

    OvRecord a = ovContractObject(L"/ov/7/a", L"1");
    OvRecord b = ovContractObject(L"/ov/7/b", L"1");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecords(owner, {&a, &b}, 0));
    a.setStringField("v", L"2");
    b.setStringField("v", L"2");
    // The records are passed in the opposite order to the first batch, so the expected events tell
    // batch order from path order.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecords(owner, {&b, &a}, 0));
    OvRecord third = ovContractObject(L"/ov/7/c", L"1");
    // Copied from b after its saves, so it names a record that is already stored.
    OvRecord retyped = b;
    // Gives the stored path another type, which the save refuses. As third stands before it in the
    // batch, the refusal comes when /ov/7/c has already been written.
    retyped.setObjectType(OvObjectType(L"OvContactGroup.OvDatastoreObject"));
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume->saveRecords(owner, {&third, &retyped}, 0));
    OvRecord root = ovContractObject(L"/ov/7", L"1");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(owner, root, 0));
    // Read back after the save, as the volume replaces the bare bucket path with one that has an
    // identifier. The event must carry this path, not the one passed in.
    const OvString rootPath = OvDatastoreObject::getRecordPath(root).getPath();
    ASSERT_NE(OvString(L"/ov/7"), rootPath);

    // Six events: "complete", a and b from the first batch, b and a from the second, then the
    // root. An event for /ov/7/c here would mean that the refused batch had been handed over.
    const Events wholeBucket{L"complete",       L"update /ov/7/a", L"update /ov/7/b",
                             L"update /ov/7/b", L"update /ov/7/a", L"update " + rootPath};
    // The first two cases' last event comes after every other save's.
    expectEvents({
        {"bucket", inBucket, wholeBucket},
        {"every bucket", everywhere, wholeBucket},
        {"one record", oneRecord, {L"complete", L"update /ov/7/b", L"update /ov/7/b"}},
    });
    for (OvQuery* query : {&bucketQuery, &recordQuery, &allQuery})
        query->close();
}

// The same revocation is seen from floors at and just below its change id, once by an executed
// query and then by open queries, because the two treat a floor equal to that id differently.
TEST_F(OvLocalVolumeQueryTest, AccessRevokedAtTheFloorReachesExecutionsButNotLaterChanges)
{
    // Server volume: it stamps change ids, and floors are allowed there.
    auto volume = ovOpenTestVolume(OvTestDbKind::Memory, dir, 7, true);
    // Two collections: user 7's access to the members of one is withdrawn, while the other stays
    // readable and later supplies a visible change.
    save(*volume, ovMemberRecord(L"/ov/8/coll", {}, L"OvCollection"));
    save(*volume, ovMemberRecord(L"/ov/8/open", {}, L"OvCollection"));
    // User 7 could read the members of coll once, and no longer; open stays
    // readable.
    const OvRecord acl =
        save(*volume, ovAclRecord(OvAcl::getUserPrincipal(8, 7),
                                  {{L"/ov/8/coll", L"items", 0, OvAcl::kMaskRead},
                                   {L"/ov/8/open", L"items", OvAcl::kMaskRead, OvAcl::kMaskRead}}));
    // The access list's own change id is the moment of the revocation, and the floors below are
    // set relative to it.
    const int64_t floor = recordChid(acl);
    // Saved after the access list and a member of coll only, so user 7 cannot read it and can only
    // be told that access was revoked.
    save(*volume, ovMemberRecord(L"/ov/8/doc", {L"/ov/8/coll"}));

    OvVolumeQuerySession session(*volume, owner);
    struct Case {
        int64_t floor;
        uint32_t mask;
        Events expected;
    };
    // The event carries the change id of the access list, not that of the document: with an access
    // list stamped 4 it would read "revoked /ov/8/doc 4".
    const OvString revoked = L"revoked /ov/8/doc " + std::to_wstring(floor);
    // Executed: a revocation at the floor counts.
    {
        OvRecordingQueryListener listener(&session);
        OvQuery query(&session, OvPath(OvString(L"/ov/8")), 0);
        query.setChidMin(floor, false);
        // Runs to its end before it returns, so the events are compared without waiting.
        query.execute(&listener, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_ACCESS_REVOKED_2);
        EXPECT_EQ((Events{revoked, L"complete"}), listener.events());
    }
    // Changes: only a revocation strictly above the floor.
    const std::vector<Case> cases = {
        {floor, OvQuery::NOTIFY_LIVE_NO_SCAN | OvQuery::NOTIFY_ACCESS_REVOKED, {L"complete", L"update /ov/8/page"}},
        {floor - 1, OvQuery::NOTIFY_LIVE_NO_SCAN | OvQuery::NOTIFY_ACCESS_REVOKED,
         {L"complete", revoked, L"update /ov/8/page"}},
        {floor - 1, OvQuery::NOTIFY_LIVE_NO_SCAN, {L"complete", L"update /ov/8/page"}},
    };
    // Held by pointer because open is given the listener's address, which must stay the same while
    // the vector grows. The queries are declared after the listeners and so are destroyed before
    // them.
    std::vector<std::unique_ptr<OvRecordingQueryListener>> listeners;
    std::vector<std::unique_ptr<OvQuery>> queries;
    for (const Case& c : cases) {
        listeners.push_back(std::make_unique<OvRecordingQueryListener>(&session));
        queries.push_back(std::make_unique<OvQuery>(&session, OvPath(OvString(L"/ov/8")), 0));
        queries.back()->setChidMin(c.floor, false);
        queries.back()->open(listeners.back().get(), c.mask, false);
    }
    // Saving the unreadable document again is the change that can bring the revoked event.
    save(*volume, ovMemberRecord(L"/ov/8/doc", {L"/ov/8/coll"}));
    // Readable through the open collection, so all three cases end with it; in the two without a
    // revoked event it shows that none was sent.
    save(*volume, ovMemberRecord(L"/ov/8/page", {L"/ov/8/open"}));
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(listeners[i]->waitFor(cases[i].expected.size())) << i;
        EXPECT_EQ(cases[i].expected, listeners[i]->events()) << "case " << i;
        queries[i]->close();
    }
}

// Covers the counting call and the volume's direct refusals. The refused queries have no session,
// since they are passed straight to the volume together with a token.
TEST_F(OvLocalVolumeQueryTest, ExecuteCountsAndRefusals)
{
    auto volume = ovOpenTestVolume(OvTestDbKind::BerkeleyDb, dir);
    for (const wchar_t* path : {L"/ov/7/a", L"/ov/7/b", L"/ov/8/c"})
        save(*volume, ovContractObject(path));
    OvVolumeQuerySession session(*volume, owner);
    OvQuery query(&session, OvPath(OvString(L"/ov/7")), 0);
    // Starts at a value that no count can have, so a call that leaves it untouched is noticed. The
    // expected 2 leaves out the record in bucket 8.
    int32_t count = -1;
    EXPECT_EQ(0, query.getResultCount(count));
    EXPECT_EQ(2, count);

    uint32_t unused = 0;
    // /ov names no single bucket, so an ordinary user is refused both the count and the execution.
    OvQuery noBucket(nullptr, OvPath(OvString(L"/ov")), 0);
    EXPECT_EQ(OvVolume::VOL_STATUS_PERMISSION_DENIED, volume->getQueryResultCount(owner, noBucket, unused));
    EXPECT_EQ(OvVolume::VOL_STATUS_PERMISSION_DENIED, volume->executeQuery(owner, noBucket));
    // A client never runs a query with a floor: local records have no
    // service change id yet.
    OvQuery floored(nullptr, OvPath(OvString(L"/ov/7")), 0);
    floored.setChidMin(5, false);
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume->executeQuery(owner, floored));
}

TEST_F(OvLocalVolumeQueryTest, StoredRecordThatCannotBeReadIsSkippedAndTheRestDelivered)
{
    // Stored as the database holds it (saves refuse such a record now): a
    // record without its deleted mark. Every query over its bucket used to
    // fail on it.
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
    save(*volume, ovContractObject(L"/ov/7/a"));
    save(*volume, ovContractObject(L"/ov/7/c"));
    // The deleted field is left out on purpose; the other fields are set by hand, as no save of
    // the volume fills them in.
    OvRecord broken;
    broken.setObjectType(OvDatastoreObject::getObjectType());
    broken.setPathField("p", OvPath(L"/ov/7/b"));
    broken.setInt64Field("ch", 1);
    broken.setStringField("dn", L"object");
    // Written straight to the database, past the checks of the volume's own save. Its path sorts
    // between a and c, so the scan must go on after it to deliver c.
    ASSERT_EQ(OV_DB_SUCCESS, volume->getDatabase()->saveRecord(OvPath(L"/ov/7/b"), broken, nullptr));

    // Must exist before the queries run, because the message is logged during their scans.
    OvTestLogCapture log(OvLocalVolume::s_plog, 5);
    // Run for the owner and for the superuser, so that a caller who bypasses access checks is
    // covered as well.
    for (const OvAuthToken& as : {owner, ovSuperToken()}) {
        OvVolumeQuerySession session(*volume, as);
        OvRecordingQueryListener listener(&session);
        OvQuery query(&session, OvPath(OvString(L"/ov/7")), 0);
        query.open(&listener, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES, false);
        // Two readable records and "complete". The skipped record produces no event, not even an
        // error.
        ASSERT_TRUE(listener.waitFor(3));
        EXPECT_EQ((Events{L"update /ov/7/a", L"update /ov/7/c", L"complete"}), listener.events());
        query.close();
    }
    EXPECT_TRUE(log.contains(L"skipping stored record at /ov/7/b"));
}

TEST_F(OvLocalVolumeQueryTest, OpenedAndClosedQueriesAreCountedPerAgentInTheVolumesPublishedMetrics)
{
    auto volume = ovOpenTestVolume(OvTestDbKind::Memory, dir);
    // The same user under another agent name, so a difference between the counters comes from the
    // agent alone.
    OvAuthToken other = owner;
    other.setAgentName(L"sync");
    OvVolumeQuerySession ownerSession(*volume, owner);
    OvVolumeQuerySession otherSession(*volume, other);
    OvRecordingQueryListener first(&ownerSession);
    OvRecordingQueryListener second(&ownerSession);
    OvRecordingQueryListener third(&otherSession);
    OvQuery a(&ownerSession, OvPath(OvString(L"/ov/7")), 0);
    OvQuery b(&ownerSession, OvPath(OvString(L"/ov/7/x")), 0);
    OvQuery c(&otherSession, OvPath(OvString(L"/ov/7")), 0);
    a.open(&first, OvQuery::NOTIFY_LIVE_NO_SCAN, false);
    b.open(&second, OvQuery::NOTIFY_LIVE_NO_SCAN, false);
    c.open(&third, OvQuery::NOTIFY_LIVE_NO_SCAN, false);
    // One close for the owner's agent. The queries b and c stay open until the counters have been
    // checked, since their closes would be counted too.
    a.close();
    // A close of a query that is not open still counts as a close asked for.
    OvQuery never(&otherSession, OvPath(OvString(L"/ov/7")), 0);
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, volume->closeQuery(other, never));

    struct Case {
        const wchar_t* path;
        uint64_t count;
    };
    // A call counts at its agent, at its operation and at the volume. Opens are 2 + 1 = 3, closes
    // are 1 for the owner's agent and 1 for "sync", which makes 2, and the volume's total is 3 + 2
    // = 5.
    const std::vector<Case> cases = {
        {L"/volume/7/open_query/volume test", 2},
        {L"/volume/7/open_query/sync", 1},
        {L"/volume/7/open_query", 3},
        {L"/volume/7/close_query/volume test", 1},
        {L"/volume/7/close_query/sync", 1},
        {L"/volume/7/close_query", 2},
        {L"/volume/7", 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(ovToOsString(k.path));
        OvCounterMetric* counter = volume->getMetrics().findCounter(OvPath(OvString(k.path)));
        ASSERT_TRUE(counter);
        EXPECT_EQ(k.count, counter->getValue());
    }
    EXPECT_FALSE(volume->getMetrics().findCounter(OvPath(OvString(L"/volume")))) << "the stop path is not counted";

    // Published with every other provider, for the metrics endpoint.
    bool published = false;
    // Compares addresses, so it must be this volume's own metrics object that is registered, not
    // one with equal contents.
    OvMetricManager::instance().forEachProvider(
        [&](OvMetricProvider& provider) { published = published || &provider == &volume->getMetrics(); });
    EXPECT_TRUE(published);

    // A volume that is not open refuses the query and counts nothing.
    volume->close();
    OvQuery late(&ownerSession, OvPath(OvString(L"/ov/7")), 0);
    OvRecordingQueryListener lateListener(&ownerSession);
    late.open(&lateListener, OvQuery::NOTIFY_LIVE_NO_SCAN, false);
    // Still the 2 opens of a and b; a counted refusal would have made it 3.
    EXPECT_EQ(2u, volume->getMetrics().findCounter(OvPath(OvString(L"/volume/7/open_query/volume test")))->getValue());
    b.close();
    c.close();
}

// Each caller's results hold exactly the records it may read: the access
// lists of the bucket and each record's own read flag (0x04), which binds the
// owner too. A count is the length of the same caller's execution.
TEST_F(OvLocalVolumeQueryTest, ResultsAndCountsHonourEachRecordsReadFlagAndTheAccessLists)
{
    auto volume = ovOpenTestVolume(OvTestDbKind::Memory, dir);
    save(*volume, ovMemberRecord(L"/ov/8/shared", {}));
    // This record and the next are both members of shared and differ in their flags: noread has
    // 0x08 and lacks the read bit 0x04.
    save(*volume, ovMemberRecord(L"/ov/8/open", {L"/ov/8/shared"}));
    save(*volume, ovMemberRecord(L"/ov/8/noread", {L"/ov/8/shared"}, L"OvDatastoreObject", 0x08));
    save(*volume, ovMemberRecord(L"/ov/8/private", {}));
    // Grants user 7 reading of the items of shared, which does not include shared itself.
    save(*volume, ovAclRecord(OvAcl::getUserPrincipal(8, 7), {{L"/ov/8/shared", L"items", OvAcl::kMaskRead, 1}}));

    struct Case {
        const char* who;
        OvAuthToken token;
        // Compared as it stands with the sorted results, so the entries have to be written in sort
        // order.
        std::vector<OvString> executed; // sorted
    };
    // The superuser gets all five records, the access list included. The owner loses noread and
    // gets 4, the reader gets just the one readable member, and the stranger gets an empty result
    // and no error.
    const std::vector<Case> cases = {
        {"superuser", ovSuperToken(),
         {OvAcl::getUserPrincipal(8, 7).getPath(), L"/ov/8/noread", L"/ov/8/open", L"/ov/8/private",
          L"/ov/8/shared"}},
        {"owner", ovVolumeTestToken(8),
         {OvAcl::getUserPrincipal(8, 7).getPath(), L"/ov/8/open", L"/ov/8/private", L"/ov/8/shared"}},
        {"reader through the list", ovVolumeTestToken(7), {L"/ov/8/open"}},
        {"stranger", ovVolumeTestToken(9), {}},
    };
    for (const Case& c : cases) {
        OvVolumeQuerySession session(*volume, c.token);
        OvRecordingQueryListener listener(&session);
        OvQuery query(&session, OvPath(OvString(L"/ov/8")), 0);
        query.execute(&listener, OvQuery::NOTIFY_LIVE);
        // execute returns once every result has reached the listener.
        std::vector<OvString> got;
        // Drops the verb and keeps the path: "update /ov/8/open" becomes "/ov/8/open". The closing
        // "complete" has no path and is left out.
        for (const OvString& event : listener.events())
            if (event != L"complete")
                got.push_back(event.substr(event.find(L' ') + 1));
        // The order of the scan is not under test here, only the set of records.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(c.executed, got) << c.who;

        // A fresh query for the same caller and path, so the count does not lean on the execution
        // above.
        OvQuery counted(&session, OvPath(OvString(L"/ov/8")), 0);
        int32_t count = -1;
        EXPECT_EQ(0, counted.getResultCount(count)) << c.who;
        EXPECT_EQ(static_cast<int32_t>(c.executed.size()), count) << c.who;
    }

    // Changes reach an open query under the same rule. The unreadable record
    // is saved first: by the time the readable one arrives, it would have too.
    struct Watcher {
        const char* who;
        OvAuthToken token;
        Events expected;
    };
    // For the owner and the reader the list jumps from "complete" to open2; an event for noread2
    // would come between them.
    const std::vector<Watcher> watchers = {
        {"superuser", ovSuperToken(), {L"complete", L"update /ov/8/noread2", L"update /ov/8/open2"}},
        {"owner", ovVolumeTestToken(8), {L"complete", L"update /ov/8/open2"}},
        {"reader through the list", ovVolumeTestToken(7), {L"complete", L"update /ov/8/open2"}},
    };
    // Sessions, listeners and queries are kept in this order because each refers to those before
    // it; destruction runs the other way, queries first.
    std::vector<std::unique_ptr<OvVolumeQuerySession>> sessions;
    std::vector<std::unique_ptr<OvRecordingQueryListener>> listeners;
    std::vector<std::unique_ptr<OvQuery>> queries;
    for (const Watcher& w : watchers) {
        sessions.push_back(std::make_unique<OvVolumeQuerySession>(*volume, w.token));
        listeners.push_back(std::make_unique<OvRecordingQueryListener>(sessions.back().get()));
        queries.push_back(std::make_unique<OvQuery>(sessions.back().get(), OvPath(OvString(L"/ov/8")), 0));
        queries.back()->open(listeners.back().get(), OvQuery::NOTIFY_LIVE_NO_SCAN, false);
    }
    save(*volume, ovMemberRecord(L"/ov/8/noread2", {L"/ov/8/shared"}, L"OvDatastoreObject", 0x08));
    save(*volume, ovMemberRecord(L"/ov/8/open2", {L"/ov/8/shared"}));
    for (size_t i = 0; i < watchers.size(); ++i) {
        ASSERT_TRUE(listeners[i]->waitFor(watchers[i].expected.size())) << watchers[i].who;
        EXPECT_EQ(watchers[i].expected, listeners[i]->events()) << watchers[i].who;
        queries[i]->close();
    }
}

// A standing query is offered every change of its buckets while the change
// commits: one the volume refuses must not stay registered, whatever its mask.
TEST_F(OvLocalVolumeQueryTest, AnOpenThatIsRefusedLeavesNothingRegistered)
{
    auto volume = ovOpenTestVolume(OvTestDbKind::Memory, dir);
    save(*volume, ovContractObject(L"/ov/7/a"));
    OvVolumeQuerySession session(*volume, owner);
    // Tried with and without a scan, as the refusal must not depend on there being a scan that
    // could fail.
    for (uint32_t mask : {OvQuery::NOTIFY_LIVE, OvQuery::NOTIFY_LIVE_NO_SCAN}) {
        OvRecordingQueryListener listener(&session);
        // The root path covers all buckets, which this ordinary user may not query.
        OvQuery everything(&session, OvPath(OvString(L"/")), 0);
        EXPECT_NE(0, everything.open(&listener, mask, false)) << mask;
        EXPECT_EQ(0u, volume->openQueryCount()) << mask;
        // The refusal reaches the caller twice: as a non-zero result of open and as a single
        // "error" event, with no "complete".
        ASSERT_TRUE(listener.waitFor(1)) << mask;
        EXPECT_EQ((Events{L"error"}), listener.events()) << mask;
        everything.close();
    }
    // The bucket's own query still opens.
    OvRecordingQueryListener listener(&session);
    OvQuery mine(&session, OvPath(OvString(L"/ov/7")), 0);
    EXPECT_EQ(0, mine.open(&listener, OvQuery::NOTIFY_LIVE, false));
    // Exactly 1: neither the refused opens nor the closes after them left an entry behind.
    EXPECT_EQ(1u, volume->openQueryCount());
    mine.close();
}

} // namespace
