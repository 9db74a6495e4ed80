// Recursive membership on a Berkeley DB database: walks up chains of
// collections through the parent map, follows removals, ends on cycles, and
// stays sound while queries and saves change the map from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "OvBdbDatabase.h"
#include "OvBdbIndexTestUtil.h"
#include "OvBdbRecursiveMembershipQueryTester.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecursiveChildSpec.h"
#include "OvTestOp.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

// Names are placed below the working ds id of bucket 7, so p(L"A") is that base path followed by
// "/A".
OvString p(const wchar_t* name) { return ovTestBucketPath(7, name); }

// Each test starts with its own empty directory and an open database that supports recursive
// membership. The helpers either store records or question the parent map directly.
class OvBdbRecursiveMembershipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = ovTestIndexDb(dir.path(), false, L"members.bdb");
        // Has to come before open(): on an open database this call throws, as
        // SupportIsSwitchedOnBeforeOpening checks.
        db->enableRecursiveMembershipQueries();
        db->open();
    }

    // A failed ASSERT in here returns from save() only. The calling test is marked failed but runs
    // on.
    void save(const OvTestDsRecord& r)
    {
        OvRecord record = r.build();
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(r.path), record, nullptr));
    }

    // A plain member of collection.
    OvTestDsRecord member(const wchar_t* name, const OvString& collection)
    {
        // Builds the facts only; nothing is stored until the caller passes them to save(). The
        // type stays the default one, so the record is no collection.
        OvTestDsRecord r;
        r.path = p(name);
        r.member = {collection};
        return r;
    }

    // The record is built from its facts, so it need not be stored. A new tester is made for each
    // call, so what one call leaves for the next is held by the database, where parentsOf() can
    // read it.
    bool descends(const OvTestDsRecord& r, const OvString& ancestor)
    {
        OvBdbRecursiveMembershipQueryTester tester(*db);
        return tester.isDescendentOf(r.build(), OvPath(ancestor));
    }

    // known separates two empty answers: true with no parents means the map has an entry saying
    // there are none, false means it has no entry for the path.
    std::vector<OvString> parentsOf(const OvString& path, bool& known)
    {
        std::vector<OvPath> parents;
        known = db->getCachedParents(OvPath(path), parents);
        std::vector<OvString> out;
        for (const OvPath& parent : parents)
            out.push_back(parent.getPath());
        return out;
    }

    // Declared before db so that it is destroyed after it: the database goes while its directory
    // still exists.
    OvTempDir dir;
    std::unique_ptr<OvBdbDatabase> db;
};

// A in B in C: the record in A lies below C; once B is removed it does not.
TEST_F(OvBdbRecursiveMembershipTest, ChainOfCollectionsAndRemovalOfTheMiddle)
{
    save(ovTestCollection(p(L"C"), {}));
    save(ovTestCollection(p(L"B"), {p(L"C")}));
    save(ovTestCollection(p(L"A"), {p(L"B")}));
    const OvTestDsRecord r = member(L"r", p(L"A"));
    save(r);

    // The walk starts from the membership r itself carries, in A, and climbs from there: A gives
    // B, B gives C.
    EXPECT_TRUE(descends(r, p(L"A")));
    EXPECT_TRUE(descends(r, p(L"B")));
    EXPECT_TRUE(descends(r, p(L"C")));
    EXPECT_FALSE(descends(r, p(L"r")));
    bool known = false;
    EXPECT_EQ(std::vector<OvString>{p(L"B")}, parentsOf(p(L"A"), known));
    EXPECT_TRUE(known);
    EXPECT_EQ(std::vector<OvString>{p(L"C")}, parentsOf(p(L"B"), known));
    EXPECT_TRUE(known);
    // Only known matters here, so the returned parents are dropped.
    parentsOf(p(L"r"), known);
    EXPECT_FALSE(known) << "the tested record itself is not entered";

    // Through a query: every record below C.
    OvQuery query;
    query.setPath(OvDsIdManager::instance().getBaseDsId());
    query.addTestSpec(OvDatastoreObject::getObjectType(), nullptr,
                      std::make_unique<OvRecursiveChildSpec>(OvDsId(p(L"C"))), "", true, -1, 0);
    // C does not count as lying below itself, so three paths come back. The comparison covers
    // their delivery order too.
    EXPECT_EQ((std::vector<OvString>{p(L"A"), p(L"B"), p(L"r")}), ovTestRunQuery(*db, query));

    // A's stored record still names B as its parent. The walk from r now reaches A and B and ends
    // there, since B no longer leads to C.
    ASSERT_EQ(OV_DB_SUCCESS, db->remove(OvPath(p(L"B")), nullptr));
    EXPECT_TRUE(parentsOf(p(L"B"), known).empty());
    EXPECT_TRUE(known) << "a removed collection is known to have no parent";
    EXPECT_FALSE(descends(r, p(L"C")));
    EXPECT_TRUE(descends(r, p(L"A")));
    OvQuery belowC, belowA;
    for (auto* q : {&belowC, &belowA})
        q->setPath(OvDsIdManager::instance().getBaseDsId());
    belowC.addTestSpec(OvDatastoreObject::getObjectType(), nullptr,
                       std::make_unique<OvRecursiveChildSpec>(OvDsId(p(L"C"))), "", true, -1, 0);
    belowA.addTestSpec(OvDatastoreObject::getObjectType(), nullptr,
                       std::make_unique<OvRecursiveChildSpec>(OvDsId(p(L"A"))), "", true, -1, 0);
    // Empty because A, not just r, has lost its way up to C.
    EXPECT_TRUE(ovTestRunQuery(*db, belowC).empty());
    EXPECT_EQ(std::vector<OvString>{p(L"r")}, ovTestRunQuery(*db, belowA));
}

// A re-saved collection replaces what the map knew of it.
TEST_F(OvBdbRecursiveMembershipTest, SavingACollectionAgainMovesItsSubtree)
{
    save(ovTestCollection(p(L"C"), {}));
    save(ovTestCollection(p(L"D"), {}));
    save(ovTestCollection(p(L"A"), {p(L"C")}));
    const OvTestDsRecord r = member(L"r", p(L"A"));
    save(r);
    // Walks through A before it is saved again, so an entry for A left over from this walk would
    // make the next check fail.
    EXPECT_TRUE(descends(r, p(L"C")));
    // Only A is saved again. r keeps its membership in A and follows it to D.
    save(ovTestCollection(p(L"A"), {p(L"D")}));
    EXPECT_FALSE(descends(r, p(L"C")));
    EXPECT_TRUE(descends(r, p(L"D")));
}

TEST_F(OvBdbRecursiveMembershipTest, RemovedMembershipsAreNoParents)
{
    save(ovTestCollection(p(L"C"), {}));
    OvTestDsRecord a = ovTestCollection(p(L"A"), {});
    // build() adds this membership and then removes it.
    a.removedMember = {p(L"C")};
    save(a);
    // Never saved: here the removed membership is on the tested record itself, while the last
    // check meets one a step higher, on A.
    OvTestDsRecord directlyRemoved;
    directlyRemoved.path = p(L"s");
    directlyRemoved.removedMember = {p(L"C")};
    EXPECT_FALSE(descends(directlyRemoved, p(L"C")));
    EXPECT_FALSE(descends(member(L"r", p(L"A")), p(L"C")));
}

// X in Y and Y in X: the walk ends, whether the ancestor is on the cycle or not.
TEST_F(OvBdbRecursiveMembershipTest, MembershipCycleEnds)
{
    save(ovTestCollection(p(L"X"), {p(L"Y")}));
    save(ovTestCollection(p(L"Y"), {p(L"X")}));
    save(ovTestCollection(p(L"Z"), {}));
    const OvTestDsRecord s = member(L"s", p(L"X"));
    // Found on the way round: s is in X, and X is in Y.
    EXPECT_TRUE(descends(s, p(L"Y")));
    // Here the walk goes X, Y and back to X without meeting Z, so it must notice the repeat to
    // end. Z is stored; "nowhere" in the next check is not.
    EXPECT_FALSE(descends(s, p(L"Z")));
    EXPECT_FALSE(descends(s, p(L"nowhere")));
}

// No record is ever saved at "gone". Looking for its parents still leaves an entry, an empty one.
TEST_F(OvBdbRecursiveMembershipTest, MissingParentsAreRememberedAsNone)
{
    const OvTestDsRecord r = member(L"r", p(L"gone"));
    EXPECT_FALSE(descends(r, p(L"C")));
    bool known = false;
    EXPECT_TRUE(parentsOf(p(L"gone"), known).empty());
    EXPECT_TRUE(known);
}

TEST_F(OvBdbRecursiveMembershipTest, SupportIsSwitchedOnBeforeOpening)
{
    OvTestLogCapture capture(ovGetLogger(L"datastore.bdb.database"), 5);
    try {
        db->enableRecursiveMembershipQueries();
        // FAIL() records the failure and returns from the test, so the handler below sees only
        // what the database threw.
        FAIL() << "enabled on an open database";
    } catch (const OvBdbException& e) {
        EXPECT_EQ(L"recursive membership queries must be enabled *before* opening database", e.getMessage());
    }
    // Created without enableRecursiveMembershipQueries() and never opened; the tester's
    // constructor already refuses it.
    auto plain = ovTestIndexDb(dir.path(), false, L"plain.bdb");
    try {
        OvBdbRecursiveMembershipQueryTester tester(*plain);
        FAIL() << "tester on a database without support";
    } catch (const OvBdbException& e) {
        EXPECT_EQ(L"Initializing OvBdbRecursiveMembershipQueryTester with database that does not support recursive "
                  L"membership queries",
                  e.getMessage());
    }
}

// Queries fill the map under the shared lock while saves rewrite it: the map
// keeps its own guard, so every answer stays one of the two true ones.
TEST_F(OvBdbRecursiveMembershipTest, ConcurrentQueriesAndSavesShareTheMap)
{
    save(ovTestCollection(p(L"C"), {}));
    save(ovTestCollection(p(L"D"), {}));
    // Twenty collections directly below C and, next, one record in each: at most 40 paths can lie
    // below C.
    for (int i = 0; i < 20; ++i)
        save(ovTestCollection(p((L"A" + std::to_wstring(i)).c_str()), {p(L"C")}));
    for (int i = 0; i < 20; ++i)
        save(member((L"r" + std::to_wstring(i)).c_str(), p((L"A" + std::to_wstring(i)).c_str())));

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                OvQuery query;
                query.setPath(OvDsIdManager::instance().getBaseDsId());
                query.addTestSpec(OvDatastoreObject::getObjectType(), nullptr,
                                  std::make_unique<OvRecursiveChildSpec>(OvDsId(p(L"C"))), "", true, -1, 0);
                OvCollectingListener listener;
                db->executeQuery(query, listener);
                // A query may run while some collections are below C and others below D, so any
                // count up to 40 can be right. More would mean a path was delivered twice or did
                // not belong.
                if (listener.paths.size() > 40)
                    ++bad;
            }
        });
    }
    // Even rounds move the collections to D and odd rounds back to C. Round 9 is the last, so all
    // end below C; an odd number of rounds would break the final count.
    for (int round = 0; round < 10; ++round)
        for (int i = 0; i < 20; ++i)
            save(ovTestCollection(p((L"A" + std::to_wstring(i)).c_str()), {p(round % 2 ? L"C" : L"D")}));
    // Readers look at stop between queries, so each join waits for a query under way. They use
    // locals of this test by reference and must be joined before it returns.
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(0, bad.load());
    // The last round left every A below C.
    OvQuery query;
    query.setPath(OvDsIdManager::instance().getBaseDsId());
    query.addTestSpec(OvDatastoreObject::getObjectType(), nullptr,
                      std::make_unique<OvRecursiveChildSpec>(OvDsId(p(L"C"))), "", true, -1, 0);
    // The 20 collections and their 20 records, counted once no other thread is running queries.
    EXPECT_EQ(40u, ovTestRunQuery(*db, query).size());
}

} // namespace
