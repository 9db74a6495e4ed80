// Recursive membership answered alike by every store a client volume may
// keep: Berkeley DB (its parent map), SQLite and the memory database (the
// stored collections, read as the walk reaches them). The same tree is
// asked the same questions through the tester a volume keeps and through a
// query's scan, before and after collections move.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OvBdbDatabase.h"
#include "OvBdbIndexTestUtil.h"
#include "OvBdbRecursiveMembershipQueryTester.h"
#include "OvDatabase.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvMemDatabase.h"
#include "OvQuery.h"
#include "OvRecursiveChildSpec.h"
#include "OvRecursiveMembershipQueryTester.h"
#include "OvSqliteDatabase.h"
#include "OvTestOp.h"
#include "OvTempDir.h"

namespace {

enum class MembershipStore { BerkeleyDb, Sqlite, Memory };

std::string membershipStoreName(const ::testing::TestParamInfo<MembershipStore>& info)
{
    switch (info.param) {
    case MembershipStore::BerkeleyDb:
        return "BerkeleyDb";
    case MembershipStore::Sqlite:
        return "Sqlite";
    case MembershipStore::Memory:
        return "Memory";
    }
    return "Unknown";
}

OvString mp(const OvString& name) { return ovTestBucketPath(7, name); }

class OvRecursiveMembershipStoresTest : public ::testing::TestWithParam<MembershipStore> {
protected:
    void SetUp() override
    {
        switch (GetParam()) {
        case MembershipStore::BerkeleyDb: {
            auto bdb = ovTestIndexDb(m_dir.path(), false, L"members.bdb");
            bdb->enableRecursiveMembershipQueries();
            bdb->open();
            m_tester = std::make_unique<OvBdbRecursiveMembershipQueryTester>(*bdb);
            m_db = std::move(bdb);
            break;
        }
        case MembershipStore::Sqlite:
            m_db = std::make_unique<OvSqliteDatabase>(OvPath(m_dir.wpath()), OvString(L"members.sqlite"));
            break;
        case MembershipStore::Memory:
            m_db = std::make_unique<OvMemDatabase>();
            break;
        }
        if (!m_tester) {
            m_db->open();
            m_tester = m_db->createMembershipTester();
        }
        ASSERT_TRUE(m_tester);
    }

    void TearDown() override
    {
        m_tester.reset();
        m_db->close();
    }

    void save(const OvTestDsRecord& r)
    {
        OvRecord record = r.build();
        ASSERT_EQ(OV_DB_SUCCESS, m_db->saveRecord(OvPath(r.path), record, nullptr)) << r.path;
    }

    // What the volume's tester answers for the stored record at name.
    bool descends(const OvString& name, const OvString& ancestor)
    {
        OvRecord record;
        EXPECT_EQ(OV_DB_SUCCESS, m_db->getRecord(OvPath(mp(name)), record, nullptr)) << name;
        return m_tester->isDescendentOf(record, OvPath(mp(ancestor)));
    }

    // The names a query's scan finds below ancestor.
    std::set<OvString> below(const OvString& ancestor)
    {
        OvQuery query;
        query.setPath(OvDsIdManager::instance().getBaseDsId());
        query.addTestSpec(OvDatastoreObject::getObjectType(), nullptr,
                          std::make_unique<OvRecursiveChildSpec>(OvDsId(mp(ancestor))), "", true, -1, 0);
        OvCollectingListener listener;
        EXPECT_EQ(OV_DB_SUCCESS, m_db->executeQuery(query, listener));
        std::set<OvString> names;
        const OvString prefix = mp(L"");
        for (const OvString& path : listener.paths)
            names.insert(path.substr(prefix.size() + 1));
        return names;
    }

    // root ─┬─ a ── aa ── file_aa
    //       └─ b ─────── file_b
    // both (in aa and in b), x ⇄ y (a cycle below root), lost (in a
    // collection that was never stored), dead (in a deleted collection
    // that still names root).
    void buildTree()
    {
        save(ovTestCollection(mp(L"root"), {}));
        save(ovTestCollection(mp(L"a"), {mp(L"root")}));
        save(ovTestCollection(mp(L"aa"), {mp(L"a")}));
        save(ovTestCollection(mp(L"b"), {mp(L"root")}));
        saveMember(L"file_aa", {L"aa"});
        saveMember(L"file_b", {L"b"});
        saveMember(L"both", {L"aa", L"b"});
        save(ovTestCollection(mp(L"x"), {mp(L"y")}));
        save(ovTestCollection(mp(L"y"), {mp(L"x"), mp(L"root")}));
        saveMember(L"in_x", {L"x"});
        saveMember(L"lost", {L"never_saved"});
        OvTestDsRecord deadCollection = ovTestCollection(mp(L"dead_collection"), {mp(L"root")});
        deadCollection.deleted = true;
        save(deadCollection);
        saveMember(L"dead", {L"dead_collection"});
    }

    // A plain record that is a member of the named collections.
    void saveMember(const OvString& name, const std::vector<OvString>& collections)
    {
        OvTestDsRecord file;
        file.path = mp(name);
        for (const OvString& collection : collections)
            file.member.push_back(mp(collection));
        save(file);
    }

    OvTempDir m_dir;
    std::unique_ptr<OvDatabase> m_db;
    std::unique_ptr<OvRecursiveMembershipQueryTester> m_tester;
};

TEST_P(OvRecursiveMembershipStoresTest, DescendantsOfATreeWithTwoParentsACycleAndBrokenChains)
{
    buildTree();
    struct Case {
        const wchar_t* record;
        const wchar_t* ancestor;
        bool expected;
    };
    const Case cases[] = {
        {L"file_aa", L"aa", true},              // direct child
        {L"file_aa", L"a", true},               // grandchild
        {L"file_aa", L"root", true},            // three levels up
        {L"file_aa", L"b", false},              // the other branch
        {L"file_b", L"a", false},               // the other branch, the other way
        {L"both", L"a", true},                  // two parents: through the first
        {L"both", L"b", true},                  // ... and through the second
        {L"in_x", L"y", true},                  // on a cycle
        {L"in_x", L"root", true},               // out of a cycle
        {L"in_x", L"a", false},                 // a cycle that never reaches it ends
        {L"lost", L"never_saved", true},        // the missing parent itself is a membership
        {L"lost", L"root", false},              // ... but nothing lies above it
        {L"dead", L"root", false},              // a deleted collection has no parents
        {L"aa", L"aa", false},                  // no collection lies below itself
        {L"root", L"root", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, descends(c.record, c.ancestor)) << c.record << L" below " << c.ancestor;

    // The scan answers as the tester does.
    EXPECT_EQ((std::set<OvString>{L"a", L"aa", L"b", L"file_aa", L"file_b", L"both", L"x", L"y", L"in_x"}),
              below(L"root"));
    EXPECT_EQ((std::set<OvString>{L"aa", L"file_aa", L"both"}), below(L"a"));
    EXPECT_EQ((std::set<OvString>{L"x", L"y", L"in_x"}), below(L"y"));
}

// The tester a volume keeps answers the next test from what is stored now:
// a collection moved, a membership removed, a collection removed.
TEST_P(OvRecursiveMembershipStoresTest, AMoveOrRemovalIsSeenByTheNextTest)
{
    buildTree();
    ASSERT_TRUE(descends(L"file_aa", L"a"));
    ASSERT_EQ((std::set<OvString>{L"aa", L"file_aa", L"both"}), below(L"a"));

    // aa moves from a to b.
    save(ovTestCollection(mp(L"aa"), {mp(L"b")}));
    EXPECT_FALSE(descends(L"file_aa", L"a"));
    EXPECT_TRUE(descends(L"file_aa", L"b"));
    EXPECT_TRUE(descends(L"file_aa", L"root"));
    EXPECT_TRUE(below(L"a").empty());
    EXPECT_EQ((std::set<OvString>{L"aa", L"file_aa", L"file_b", L"both"}), below(L"b"));

    // b leaves root by a removed membership: nothing below b is below root.
    OvTestDsRecord detached = ovTestCollection(mp(L"b"), {});
    detached.removedMember = {mp(L"root")};
    save(detached);
    EXPECT_FALSE(descends(L"file_aa", L"root"));
    EXPECT_TRUE(descends(L"file_aa", L"b"));

    // b back under a, then a removed from the store.
    save(ovTestCollection(mp(L"b"), {mp(L"a")}));
    EXPECT_TRUE(descends(L"file_b", L"root"));
    ASSERT_EQ(OV_DB_SUCCESS, m_db->remove(OvPath(mp(L"a")), nullptr));
    EXPECT_FALSE(descends(L"file_b", L"root"));
    EXPECT_TRUE(descends(L"file_b", L"a")) << "the membership itself still names a";
    EXPECT_EQ((std::set<OvString>{L"x", L"y", L"in_x"}), below(L"root"));
}

TEST_P(OvRecursiveMembershipStoresTest, ARecordThatIsNoDatastoreObjectIsRefused)
{
    OvRecord plain;
    plain.setStringField("name", L"no path");
    EXPECT_ANY_THROW(m_tester->isDescendentOf(plain, OvPath(mp(L"root"))));
}

// The volume's one tester serves its query threads at once while a
// collection moves back and forth between two branches of one root.
TEST_P(OvRecursiveMembershipStoresTest, OneTesterServesSeveralThreadsWhileACollectionMoves)
{
    buildTree();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> tests{0};
    std::vector<std::thread> testers;
    for (int t = 0; t < 3; ++t) {
        testers.emplace_back([&] {
            OvRecord fileAa;
            if (m_db->getRecord(OvPath(mp(L"file_aa")), fileAa, nullptr) != OV_DB_SUCCESS) {
                ++wrong;
                return;
            }
            while (!stop) {
                // aa lies in a or in b, and either way below root; never
                // below x, whose cycle reaches root from the side.
                if (!m_tester->isDescendentOf(fileAa, OvPath(mp(L"root"))) ||
                    m_tester->isDescendentOf(fileAa, OvPath(mp(L"x"))))
                    ++wrong;
                ++tests;
            }
        });
    }
    for (int round = 0; round < 40; ++round)
        save(ovTestCollection(mp(L"aa"), {mp(round % 2 ? L"a" : L"b")}));
    // Spun, not slept: each tester thread has run a few walks.
    while (tests < 20 && wrong == 0)
        std::this_thread::yield();
    stop = true;
    for (std::thread& t : testers)
        t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_TRUE(descends(L"file_aa", L"a"));
    EXPECT_FALSE(descends(L"file_aa", L"b"));
}

INSTANTIATE_TEST_SUITE_P(Stores, OvRecursiveMembershipStoresTest,
                         ::testing::Values(MembershipStore::BerkeleyDb, MembershipStore::Sqlite,
                                           MembershipStore::Memory),
                         membershipStoreName);

} // namespace
