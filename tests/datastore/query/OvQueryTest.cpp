/*
 * Tests OvQuery from three sides. The match tests mostly hand records straight to testRecord,
 * which needs neither session nor threads. The delivery and state tests run a query on
 * OvFakeQuerySession, which holds stored records and announces changes, while an
 * OvRecordingQueryListener notes the callbacks for comparison in order. The serialisation tests
 * write a query to a record, read it back and compare. Path, floor and specs can be set only while
 * a query is closed, and close drops the session, so a further run needs setSession first.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvChildSpec.h"
#include "OvCompOp.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFakeQuerySession.h"
#include "OvLog.h"
#include "OvObjectManager.h"
#include "OvQuery.h"
#include "OvQueryTestUtil.h"
#include "OvRecordingQueryListener.h"
#include "OvRecursiveChildSpec.h"
#include "OvRecursiveMembershipQueryTester.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"
#include "OvUtf8.h"
#include "OvThreadTaskManager.h"

namespace {

// Type names run from the most derived class to the base, so a spec on OvDatastoreObject accepts
// this type, while a spec on this type rejects a plain OvDatastoreObject record.
const wchar_t* const kFolderType = L"OvTestFolder.OvDatastoreObject";

OvObjectType datastoreType() { return OvObjectType(L"OvDatastoreObject"); }

// For tests whose callbacks arrive on task threads. With three threads, unlike one, the thread
// count alone does not keep callbacks in order, so the ordered event lists check that too.
class OvQueryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = std::make_unique<OvThreadTaskManager>(L"query_test", nullptr);
        m_manager->setNumThreads(3);
        m_manager->start();
    }
    void TearDown() override { m_manager->stop(); }

    std::unique_ptr<OvThreadTaskManager> m_manager;
};

// --------------------------------------------------------------- testRecord

TEST(OvQueryMatch, LifeStateFloorAndPathTable)
{
    // Read together, the rows give the mask bits: 1 or 0x80 lets live records in, 2 lets deleted
    // ones in as notifications, and 4 lets them in on execution too. So mask 3 drops a deleted
    // record in a scan, while 0x107, which contains 4, takes it. The floor is inclusive: change id
    // 5 passes and 4 fails. Paths match by whole components, so /ov/55/a lies outside /ov/5.
    struct Case {
        const char* what;
        uint32_t mask;
        bool forNotification;
        bool deleted;
        bool withChid;
        int64_t chid;
        bool ignoreFloor;
        const wchar_t* type;
        const wchar_t* path;
        bool expected;
    } cases[] = {
        {"live, mask 3", 3, false, false, true, 10, false, kFolderType, L"/ov/5/a", true},
        {"deleted, mask 3, notification", 3, true, true, true, 10, false, kFolderType, L"/ov/5/a", true},
        {"deleted, mask 3, execution", 3, false, true, true, 10, false, kFolderType, L"/ov/5/a", false},
        {"deleted, mask 0x107, notification", 0x107, true, true, true, 10, false, kFolderType, L"/ov/5/a", true},
        {"deleted, mask 0x107, execution", 0x107, false, true, true, 10, false, kFolderType, L"/ov/5/a", true},
        {"live, mask 0x80", 0x80, false, false, true, 10, false, kFolderType, L"/ov/5/a", true},
        {"live, mask 2", 2, true, false, true, 10, false, kFolderType, L"/ov/5/a", false},
        {"live, mask 4", 4, false, false, true, 10, false, kFolderType, L"/ov/5/a", false},
        {"deleted, mask 0x180", 0x180, true, true, true, 10, false, kFolderType, L"/ov/5/a", false},
        {"change id at the floor", 3, false, false, true, 5, false, kFolderType, L"/ov/5/a", true},
        {"change id one below the floor", 3, false, false, true, 4, false, kFolderType, L"/ov/5/a", false},
        {"below the floor, floor ignored", 3, false, false, true, 4, true, kFolderType, L"/ov/5/a", true},
        {"no change id", 3, false, false, false, 0, false, kFolderType, L"/ov/5/a", true},
        {"the query path itself", 3, false, false, true, 10, false, kFolderType, L"/ov/5", true},
        {"outside the query path", 3, false, false, true, 10, false, kFolderType, L"/ov/6/a", false},
        {"a sibling sharing the prefix", 3, false, false, true, 10, false, kFolderType, L"/ov/55/a", false},
        {"not a datastore object: path not tested", 3, false, false, true, 10, false, L"OvMediaType", L"/ov/6/a", true},
    };
    for (const Case& c : cases) {
        OvQuery query(nullptr, OvPath(L"/ov/5"), 5);
        // The constructor already took floor 5; it is passed again because this call carries the
        // ignore flag.
        query.setChidMin(5, c.ignoreFloor);
        // No listener is needed: the call gives the query its mask, which decides the life states
        // testRecord accepts.
        query.bindListener(nullptr, c.mask, false);
        OvRecord record;
        record.setObjectType(OvObjectType(c.type));
        record.setPathField("p", OvPath(c.path));
        record.setBoolField("d", c.deleted);
        // A record without ch is not held to the floor, whereas writing 0 would put it below 5 and
        // fail it.
        if (c.withChid)
            record.setInt64Field("ch", c.chid);
        EXPECT_EQ(c.expected, OvQuery::testRecord(record, query, nullptr, c.forNotification, nullptr)) << c.what;
    }
}

TEST(OvQueryMatch, WindowsCountRecordsAgainstEachSpecInTurn)
{
    OvQuery query(nullptr, OvPath(L"/ov/5"), 0);
    query.bindListener(nullptr, 3, false);
    query.addTypeTestSpec(datastoreType(), nullptr, 1, 2); // skips two, then takes one
    query.addTypeTestSpec(datastoreType(), nullptr, -1, 0);
    std::vector<int32_t> counts;
    query.initCounts(counts);
    ASSERT_EQ(2u, counts.size());
    // The first spec is used up at 2 + 1 = 3. Records 0 and 1 are skipped by it and go on to the
    // second spec, so both counters move. Record 2 is taken by the first spec, and the second
    // stays at 2. From record 3 on the first spec is past its window but still counts, and the
    // second takes the record, giving 4, 3 and then 5, 4.
    const std::vector<std::vector<int32_t>> expected = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const OvRecord r = ovDatastoreRecord(kFolderType, (L"/ov/5/r" + std::to_wstring(i)).c_str(), 1, false);
        EXPECT_TRUE(OvQuery::testRecord(r, query, &counts, false, nullptr));
        EXPECT_EQ(expected[i], counts) << "after record " << i;
        EXPECT_FALSE(query.allSpecsFull(counts)) << "an unlimited spec is never full";
    }
    OvQuery none(nullptr, OvPath(L"/ov/5"), 0);
    // With no specs there is nothing to fill, so such a query must not pass for full and end a
    // scan early.
    EXPECT_FALSE(none.allSpecsFull({}));
}

TEST(OvQueryMatch, ExecutorStopsWhenEverySpecIsFull)
{
    OvFakeQuerySession session(nullptr);
    for (int i = 0; i < 6; ++i)
        session.store(ovDatastoreRecord(kFolderType, (L"/ov/5/r" + std::to_wstring(i)).c_str(), 1, false));
    OvQuery query(&session, OvPath(L"/ov/5"), 0);
    query.bindListener(nullptr, 3, false);
    query.addTypeTestSpec(datastoreType(), nullptr, 2, 1); // the second and third
    std::vector<OvString> paths;
    // r0 is counted but skipped, and r1 and r2 fall in the window. The counter then stands at 1 +
    // 2 = 3 and the single spec is full, so r3 to r5 add nothing.
    for (const OvRecord& r : session.matches(query)) {
        OvPath p;
        r.getPathField("p", p);
        paths.push_back(p.getPath());
    }
    EXPECT_EQ((std::vector<OvString>{L"/ov/5/r1", L"/ov/5/r2"}), paths);
}

TEST(OvQueryMatch, SpecTestsTypeMembershipAndOperator)
{
    OvQuery query(nullptr, OvPath(L"/ov/5"), 0);
    query.bindListener(nullptr, 3, false);
    // Type, operator and membership must all hold. The query takes ownership of the operator and
    // the member spec; the closing -1 and 0 mean no limit and nothing skipped.
    query.addTestSpec(OvObjectType(L"OvTestFolder.OvDatastoreObject"),
                      std::make_unique<OvGreaterThanOp>("size", OvValue(100), false),
                      std::make_unique<OvChildSpec>(OvDsId(L"/ov/5/abc"), L"share_list"), "", true, -1, 0);
    // Each failing row breaks one condition and meets the other two, so a check that was left out
    // would be noticed.
    struct Case {
        const char* what;
        const wchar_t* type;
        int size;
        bool member;
        bool expected;
    } cases[] = {
        {"all three pass", kFolderType, 200, true, true},
        {"base type only", L"OvDatastoreObject", 200, true, false},
        {"derived type passes", L"OvTestPhoto.OvTestFolder.OvDatastoreObject", 200, true, true},
        {"not a member", kFolderType, 200, false, false},
        {"operator fails", kFolderType, 50, true, false},
    };
    for (const Case& c : cases) {
        OvRecord r = ovDatastoreRecord(c.type, L"/ov/5/x", 1, false);
        r.setIntField("size", c.size);
        if (c.member)
            ovAddMemberships(r, {{L"/ov/5/abc", L"share_list", false, false}});
        EXPECT_EQ(c.expected, OvQuery::testRecord(r, query, nullptr, true, nullptr)) << c.what;
    }
}

// Parents from a table, counting how often the walk asks.
class TableTester : public OvRecursiveMembershipQueryTester {
public:
    // Maps a collection to the collections it is itself in. A path without an entry has no parents
    // and ends that branch of the walk.
    std::map<OvPath, std::vector<OvPath>> parents;
    int lookups = 0;
    bool isDescendentOf(const OvRecord& record, const OvPath& ancestor) override
    {
        // readParents takes the starting collections from the record's own memberships;
        // searchAncestors then asks the lambda for the parents of collections further up. Only
        // these lambda calls are counted.
        return searchAncestors(readParents(record), ancestor, [this](const OvPath& p) {
            ++lookups;
            auto it = parents.find(p);
            return it == parents.end() ? std::vector<OvPath>() : it->second;
        });
    }
};

TEST(OvQueryMatch, RecursiveChildSpecNeedsATesterAndSurvivesMembershipCycles)
{
    OvQuery query(nullptr, OvPath(L"/ov/5"), 0);
    query.bindListener(nullptr, 3, false);
    query.addTestSpec(datastoreType(), nullptr, std::make_unique<OvRecursiveChildSpec>(OvDsId(L"/ov/5/top")), "",
                      true, -1, 0);
    OvRecord inA = ovDatastoreRecord(kFolderType, L"/ov/5/x", 1, false);
    // The second membership is flagged as removed, so the walk must not start from gone even when
    // gone leads to top.
    ovAddMemberships(inA, {{L"/ov/5/a", L"items", false, false}, {L"/ov/5/gone", L"items", true, true}});

    // Without a tester the question cannot be answered, and the query throws rather than reporting
    // no match.
    EXPECT_EQ(OvString(L"recursive membership tester not provided for query with recursive child spec"),
              ovTestMessageOf<OvQueryException>([&] { OvQuery::testRecord(inA, query, nullptr, true, nullptr); }));

    // In the cycle with an exit, x is in a, a in b, b in both a and c, and c in top. The way back
    // to a must be skipped and c still followed. In the self membership row a is its own parent,
    // and the walk has to end without finding top.
    struct Case {
        const char* what;
        std::map<OvPath, std::vector<OvPath>> parents;
        bool expected;
    } cases[] = {
        {"chain a in b in top", {{L"/ov/5/a", {L"/ov/5/b"}}, {L"/ov/5/b", {L"/ov/5/top"}}}, true},
        {"no route", {{L"/ov/5/a", {L"/ov/5/b"}}}, false},
        {"only through a removed membership", {{L"/ov/5/gone", {L"/ov/5/top"}}}, false},
        {"cycle a in b, b in a", {{L"/ov/5/a", {L"/ov/5/b"}}, {L"/ov/5/b", {L"/ov/5/a"}}}, false},
        {"cycle with an exit", {{L"/ov/5/a", {L"/ov/5/b"}}, {L"/ov/5/b", {L"/ov/5/a", L"/ov/5/c"}},
                                {L"/ov/5/c", {L"/ov/5/top"}}}, true},
        {"self membership", {{L"/ov/5/a", {L"/ov/5/a"}}}, false},
    };
    for (const Case& c : cases) {
        TableTester tester;
        tester.parents = c.parents;
        EXPECT_EQ(c.expected, OvQuery::testRecord(inA, query, nullptr, true, &tester)) << c.what;
        // The extra 1 allows for a path with no table entry: in the row with no route, a has one
        // and b has none, so two lookups meet a table of one. A walk circling in a cycle would
        // exceed the bound.
        EXPECT_LE(tester.lookups, static_cast<int>(c.parents.size()) + 1) << c.what << ": each collection once";
    }
}

// --------------------------------------------------------------- delivery

// Which records a query delivers, and when, by notify mask: the initial scan
// of open, the scan of execute, and the change notifications that follow.
TEST_F(OvQueryFixture, DeliveryByNotifyMaskAndFloor)
{
    struct Case {
        uint32_t mask;
        std::vector<OvString> onOpen;
        std::vector<OvString> onExecute;
        std::vector<OvString> onChanges;
    };
    // Seen as bits, 1 delivers live records in scans and as changes. 2 reports removals and on its
    // own gives an empty scan. 4 adds the deleted b to scans, where it arrives as an update. 0x80
    // delivers live records on execute and as changes, but not in the initial scan of open. 0x100
    // reports h when it stops matching, and 0x20 silences the change to i that the caller flags.
    const std::vector<Case> cases = {
        {3, {L"update /ov/5/a", L"complete"}, {L"update /ov/5/a", L"complete"},
         {L"update /ov/5/e", L"remove /ov/5/a", L"update /ov/5/i"}},
        {1, {L"update /ov/5/a", L"complete"}, {L"update /ov/5/a", L"complete"}, {L"update /ov/5/e", L"update /ov/5/i"}},
        {2, {L"complete"}, {L"complete"}, {L"remove /ov/5/a"}},
        {7, {L"update /ov/5/a", L"update /ov/5/b", L"complete"}, {L"update /ov/5/a", L"update /ov/5/b", L"complete"},
         {L"update /ov/5/e", L"remove /ov/5/a", L"update /ov/5/i"}},
        {0x80, {L"complete"}, {L"update /ov/5/a", L"complete"}, {L"update /ov/5/e", L"update /ov/5/i"}},
        {0x107, {L"update /ov/5/a", L"update /ov/5/b", L"complete"},
         {L"update /ov/5/a", L"update /ov/5/b", L"complete"},
         {L"update /ov/5/e", L"remove /ov/5/a", L"fail /ov/5/h", L"update /ov/5/i"}},
        {0x180, {L"complete"}, {L"update /ov/5/a", L"complete"},
         {L"update /ov/5/e", L"fail /ov/5/h", L"update /ov/5/i"}},
        {0x23, {L"update /ov/5/a", L"complete"}, {L"update /ov/5/a", L"complete"},
         {L"update /ov/5/e", L"remove /ov/5/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        OvFakeQuerySession session(m_manager.get());
        session.store(ovDatastoreRecord(kFolderType, L"/ov/5/a", 10, false));
        session.store(ovDatastoreRecord(kFolderType, L"/ov/5/b", 10, true));
        session.store(ovDatastoreRecord(kFolderType, L"/ov/5/c", 4, false)); // below the floor
        session.store(ovDatastoreRecord(kFolderType, L"/ov/6/d", 10, false)); // outside the path
        // The version of h before its change; not in the store, so that
        // only the change itself can report it.
        const OvRecord oldH = ovDatastoreRecord(kFolderType, L"/ov/5/h", 11, false);

        // The operator's default, true, lets records without a color pass, so the blue h is the
        // one record that fails on it. The two runs below get a query each.
        auto makeQuery = [&] {
            auto q = std::make_unique<OvQuery>(&session, OvPath(L"/ov/5"), 5);
            q->addTypeTestSpec(datastoreType(), std::make_unique<OvNotEqualOp>("color", OvValue(L"blue"), true), -1,
                               0);
            return q;
        };

        // execute first, on the store as it stands
        OvRecordingQueryListener executed(&session);
        // execute has delivered everything when it returns, so the events are read without
        // waiting.
        makeQuery()->execute(&executed, c.mask);
        EXPECT_EQ(c.onExecute, executed.events());

        OvRecordingQueryListener listener(&session);
        auto query = makeQuery();
        query->open(&listener, c.mask, false);
        // The initial scan has to be through before the first change is sent, because the
        // comparison below depends on order.
        ASSERT_TRUE(listener.waitFor(c.onOpen.size()));

        session.notifyChange(ovDatastoreRecord(kFolderType, L"/ov/5/e", 12, false), nullptr);
        session.notifyChange(ovDatastoreRecord(kFolderType, L"/ov/5/g", 3, false), nullptr); // below the floor
        // a is now deleted: masks containing 2 see a remove, while 1, 0x80 and 0x180 see nothing.
        session.notifyChange(ovDatastoreRecord(kFolderType, L"/ov/5/a", 13, true), nullptr);
        OvRecord blueH = ovDatastoreRecord(kFolderType, L"/ov/5/h", 14, false);
        blueH.setStringField("color", OvString(L"blue"));
        // The old version had no color and matched; the new one is blue and does not. Passing both
        // lets the query see that h dropped out, rather than never having matched.
        session.notifyChange(blueH, &oldH);
        session.notifyChange(ovDatastoreRecord(kFolderType, L"/ov/5/i", 15, false), nullptr, true); // flagged by caller
        session.notifyChange(ovDatastoreRecord(kFolderType, L"/ov/6/x", 20, false), nullptr);
        // Serves as an end marker: once error has arrived, a change without an event is known to
        // have been dropped and not merely to be late.
        query->notifyError(); // ordered after everything before it
        std::vector<OvString> expected = c.onOpen;
        expected.insert(expected.end(), c.onChanges.begin(), c.onChanges.end());
        expected.push_back(L"error");
        ASSERT_TRUE(listener.waitFor(expected.size()));
        EXPECT_EQ(expected, listener.events());
        query->close();
        EXPECT_EQ(0u, session.openCount());
    }
}

// --------------------------------------------------------------- state

TEST_F(OvQueryFixture, ConfigurationOnlyWhileClosedAndRunsOnlyFromClosed)
{
    OvFakeQuerySession session(m_manager.get());
    OvRecordingQueryListener listener(&session);
    OvQuery query(&session, OvPath(L"/ov/5"), 0);
    query.open(&listener, 3, false);
    EXPECT_EQ(OvQuery::STATE_OPEN, query.getState());

    // The calls are kept as functions so that each can run inside ovTestMessageOf, which hands
    // back the exception's text for comparison.
    struct Case {
        const char* what;
        std::function<void()> call;
        const wchar_t* message;
    } cases[] = {
        {"setPath", [&] { query.setPath(OvPath(L"/ov/7")); }, L"Cannot change path while query is not closed."},
        {"setChidMin", [&] { query.setChidMin(9, false); }, L"Cannot change change id while query is not closed."},
        {"setSession", [&] { query.setSession(nullptr); }, L"Cannot change session while query is not closed."},
        {"addTestSpec", [&] { query.addTypeTestSpec(datastoreType(), nullptr, -1, 0); },
         L"Cannot change tests while query is not closed."},
        {"open", [&] { query.open(&listener, 3, false); }, L"Cannot execute query when is not closed."},
        {"execute", [&] { query.execute(&listener, 3); }, L"Cannot execute query when is not closed."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OvString(c.message), ovTestMessageOf<OvQueryException>(c.call)) << c.what;
    // The refused calls must have left the query as it was, with its old path and no spec.
    EXPECT_EQ(OvPath(L"/ov/5"), query.getPath());
    EXPECT_EQ(0u, query.getTestSpecCount());
    query.setHints(L"qhints_client_chid"); // allowed in any state
    query.setId(42);
    EXPECT_EQ(OvString(L"qhints_client_chid"), query.getHints());

    query.close();
    EXPECT_EQ(OvQuery::STATE_CLOSED, query.getState());
    // Closing forgets the session, the listener and the mask along with the state.
    EXPECT_EQ(nullptr, query.getSession());
    EXPECT_EQ(nullptr, query.getListener());
    EXPECT_EQ(0u, query.getNotifyMask());
    query.close(); // harmless
    // The second close found the query closed and did not reach the session, so one close is
    // counted.
    EXPECT_EQ(1, session.m_closes);

    // A closed query has forgotten its session: runs need setSession first.
    EXPECT_THROW(query.open(&listener, 3, false), OvQueryException);
    // A run refused for want of a session must not leave the query open, or the setSession below
    // would throw.
    EXPECT_EQ(OvQuery::STATE_CLOSED, query.getState());
    int32_t count = 0;
    // Without a session the status is 3 and the output becomes -1, so the initial 0 cannot be
    // mistaken for an empty result.
    EXPECT_EQ(3, query.getResultCount(count));
    EXPECT_EQ(-1, count);
    query.setSession(&session);
    query.setPath(OvPath(L"/ov/7"));
    query.open(&listener, 3, false);
    query.close();
}

TEST(OvQueryState, ResultCountFailureIsLoggedAndReturned)
{
    OvFakeQuerySession session(nullptr);
    session.store(ovDatastoreRecord(kFolderType, L"/ov/5/a", 1, false));
    OvQuery query(&session, OvPath(L"/ov/5"), 0);
    query.bindListener(nullptr, 3, false);
    int32_t count = 0;
    EXPECT_EQ(0, query.getResultCount(count));
    EXPECT_EQ(1, count);
    // From here the fake session answers counts with status 3, which getResultCount must both log
    // and pass back unchanged.
    session.m_countStatus = 3;
    // Starts after the successful count, so the single message expected below belongs to the
    // failing one.
    OvTestLogCapture capture(ovGetLogger(L"datastore.query"), 5);
    EXPECT_EQ(3, query.getResultCount(count));
    ASSERT_EQ(1u, capture.messages().size());
    const OvString line = capture.messages()[0];
    EXPECT_NE(OvString::npos, line.find(L"OvQuery.cpp:"));
    EXPECT_NE(OvString::npos, line.find(L"query result count failed with status 3"));
}

TEST(OvQueryState, ThrowsCarryTheDatastoreTypeName)
{
    OvQuery query(nullptr, OvPath(L"/ov/5"), 0);
    // The new state comes first and the expected one second. This marks the query open without any
    // session, which is enough to make setPath throw.
    query.testAndSetState(OvQuery::STATE_OPEN, OvQuery::STATE_CLOSED);
    try {
        query.setPath(OvPath(L"/ov/7"));
        FAIL() << "no throw";
    } catch (const OvQueryException& e) {
        EXPECT_EQ(OvString(L"OvDatastoreException"), e.getTypeName());
    }
    query.testAndSetState(OvQuery::STATE_CLOSED, OvQuery::STATE_OPEN);
}

// --------------------------------------------------------------- serialisation

std::unique_ptr<OvQuery> sampleQuery()
{
    // Uses distinct values for the settings, so that one lost or swapped on its way through a
    // record shows up. The first spec fills in every part; the second has no operator, order field
    // or window.
    auto q = std::make_unique<OvQuery>(nullptr, OvPath(L"/ov/5/abc"), 77);
    q->setChidMin(77, true);
    q->setId(9);
    q->setName(L"downloads");
    q->setHints(L"qhints_bdb_file_sync");
    q->addTestSpec(OvObjectType(L"OvTestFolder.OvDatastoreObject"),
                   std::make_unique<OvGreaterThanOp>("size", OvValue(100), false),
                   std::make_unique<OvChildSpec>(OvDsId(L"/ov/5/abc"), L"share_list"), "sp", true, 10, 2);
    q->addTestSpec(datastoreType(), nullptr, std::make_unique<OvRecursiveChildSpec>(OvDsId(L"/ov/5/top")), "",
                   false, -1, 0);
    q->bindListener(nullptr, 0x107, false);
    return q;
}

TEST(OvQuerySerialisation, SavesSpecsAsAListAndCopiesThroughARecord)
{
    auto query = sampleQuery();
    OvRecord record;
    query->save(record);
    EXPECT_EQ(OvString(L"OvQuery"), record.getObjectType().getText());
    OvRecord specs(nullptr);
    ASSERT_EQ(OvRecord::kFieldRead, record.getRecordField("test_specs", specs));
    // Specs are stored under their index padded to ten digits, and a null entry closes the list:
    // two specs give keys 0 and 1 plus the null at 2, three fields in all.
    EXPECT_EQ(OvValue::TYPE_RECORD, specs.findField("0000000000").getType());
    EXPECT_EQ(OvValue::TYPE_RECORD, specs.findField("0000000001").getType());
    ASSERT_TRUE(specs.findField("0000000002").isValid());
    EXPECT_EQ(OvValue::TYPE_NULL, specs.findField("0000000002").getType());
    EXPECT_EQ(3u, specs.getUsedCount());

    // First spec: every field; second: no order field, order_ascend written
    // because it differs from its default true.
    OvRecord first(nullptr), second(nullptr);
    specs.getRecordField("0000000000", first);
    specs.getRecordField("0000000001", second);
    OvString type;
    first.getStringField("type", type);
    EXPECT_EQ(OvString(L"OvTestFolder.OvDatastoreObject"), type);
    EXPECT_FALSE(first.findField("order_ascend").isValid());
    EXPECT_TRUE(first.findField("order_by_fld").isValid());
    EXPECT_FALSE(second.findField("order_by_fld").isValid());
    EXPECT_TRUE(second.findField("order_ascend").isValid());
    // A spec without an operator still writes testop, as null, instead of leaving it out.
    EXPECT_EQ(OvValue::TYPE_NULL, second.findField("testop").getType());

    // The copy takes over the settings and the mask but not the run: it starts closed, with
    // neither session nor listener.
    OvQuery copy(*query);
    EXPECT_EQ(OvQuery::STATE_CLOSED, copy.getState());
    EXPECT_EQ(nullptr, copy.getSession());
    EXPECT_EQ(nullptr, copy.getListener());
    EXPECT_EQ(0x107u, copy.getNotifyMask());
    EXPECT_EQ(77, copy.getChidMin());
    EXPECT_TRUE(copy.getIgnoreChidMin());
    EXPECT_EQ(9u, copy.getId());
    EXPECT_EQ(OvString(L"downloads"), copy.getName());
    EXPECT_EQ(OvString(L"qhints_bdb_file_sync"), copy.getHints());
    EXPECT_EQ(OvPath(L"/ov/5/abc"), copy.getPath());
    OvQuery::TestSpecIterator it(copy);
    const OvQuery::TestSpec* spec = nullptr;
    ASSERT_TRUE(it.next(spec));
    EXPECT_EQ(10, spec->getResMax());
    EXPECT_EQ(2, spec->getResFirst());
    EXPECT_EQ(std::string("sp"), spec->getOrderByField());
    EXPECT_TRUE(spec->getOrderAscend());
    // The casts check that the concrete classes came through, not merely that some operator and
    // member spec exist.
    ASSERT_NE(nullptr, dynamic_cast<const OvGreaterThanOp*>(spec->getTestOp()));
    ASSERT_NE(nullptr, dynamic_cast<const OvChildSpec*>(spec->getMemberSpec()));
    ASSERT_TRUE(it.next(spec));
    EXPECT_FALSE(spec->getOrderAscend());
    EXPECT_NE(nullptr, dynamic_cast<const OvRecursiveChildSpec*>(spec->getMemberSpec()));
    EXPECT_FALSE(it.next(spec));

    OvRecord again;
    copy.save(again);
    EXPECT_TRUE(again.isEqual(record));
    query->bindListener(nullptr, 0, false);
}

TEST(OvQuerySerialisation, EmptyNameAndHintsAreLeftOutAndAGapEndsTheSpecList)
{
    OvQuery plain(nullptr);
    plain.addTypeTestSpec(datastoreType(), nullptr, -1, 0);
    OvRecord record;
    plain.save(record);
    EXPECT_FALSE(record.findField("name").isValid());
    EXPECT_FALSE(record.findField("hints").isValid());

    // Entries 0 and 2 without 1: only the first is kept.
    OvRecord specs(nullptr);
    record.getRecordField("test_specs", specs);
    OvRecord entry(nullptr);
    specs.getRecordField("0000000000", entry);
    // Loading counts up from 0 and stops at the first key it does not find, so with entry 1 absent
    // it never gets to entry 2.
    OvRecord gapped;
    gapped.getOrAddField("0000000000").setRecord(entry, OvRecordField::FLAG_KEEP);
    gapped.getOrAddField("0000000002").setRecord(entry, OvRecordField::FLAG_KEEP);
    record.getOrAddField("test_specs").setRecord(gapped, OvRecordField::FLAG_KEEP);
    std::unique_ptr<OvObject> loaded(OvObjectManager::instance().createObject(record));
    auto* query = dynamic_cast<OvQuery*>(loaded.get());
    ASSERT_NE(nullptr, query);
    EXPECT_EQ(1u, query->getTestSpecCount());
    EXPECT_EQ(OvString(), query->getName());
}

TEST(OvQuerySerialisation, MissingRequiredFieldsFailTheLoad)
{
    OvRecord full;
    sampleQuery()->save(full);
    // name and hints are missing from this list because they are optional: a plain query is saved
    // without them and still loads.
    for (const char* field : {"notify_mask", "chid_min", "ignore_chid_min", "test_specs", "path", "id"}) {
        OvRecord r;
        r.setObjectType(OvObjectType(L"OvQuery"));
        for (auto it = full.fieldsBegin(); it != full.fieldsEnd(); ++it) {
            const OvRecordField f = *it;
            if (std::string(f.getName()) == field)
                continue;
            // Nested records such as test_specs are copied with setRecord and plain values with
            // setValueField; getRecord returning false tells the loop that a field is a plain
            // value.
            OvRecord sub(nullptr);
            OvValue v;
            if (f.getRecord(sub))
                r.getOrAddField(f.getName()).setRecord(sub, OvRecordField::FLAG_KEEP);
            else if (f.getValue(v))
                r.setValueField(f.getName(), v);
        }
        // The load throws at the absent field and names it; status 2 is the result for a field
        // that is not there.
        EXPECT_EQ(OvString(L"exchange of ") + utf8ToWide(field) + L" failed with status 2",
                  ovTestMessageOf<OvRecordException>([&] { OvQuery q(nullptr); q.load(r); }));
    }
}

} // namespace
