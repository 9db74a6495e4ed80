/*
 * Checks a vector of member objects whose order comes from a rank kept in a membership on each
 * member. The fixture feeds a collection into a result set, takes its "items" vector and marks it
 * loaded, which insert and erase require. A note has to be fed to the set before it can be
 * inserted, so the helpers do both in that order. Results are read back in three places that have
 * to agree: the vector's iterators, the membership on the object the set holds, and the record
 * stored in the volume.
 */
#include "OvRefVector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvCollection.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvResultSetTestUtil.h"
#include "OvTestLogCapture.h"

namespace {

constexpr const wchar_t* kRefCol = L"/ov/7/col";

struct Member {
    uint32_t rank;
    OvString path;
    bool operator==(const Member& o) const { return rank == o.rank && path == o.path; }
};

// A collection held by a result set, with its "items" vector loaded.
class OvRefVectorTest : public ::testing::Test, public OvRsFixtureBase {
protected:
    void SetUp() override
    {
        OvCollection collection;
        collection.setPath(OvPath(kRefCol));
        feed(std::make_unique<OvRecord>(collection.getRecord()));
        // The set builds its own object from the fed record, so the local collection above is only
        // a source; the set's object is the one to work on.
        m_collection = dynamic_cast<OvCollection*>(set().getObject(OvPath(kRefCol)));
        ASSERT_NE(nullptr, m_collection);
        m_items = m_collection->getRefVector(L"items");
        // Without this mark insert and erase throw "ref vector is not opened".
        m_items->markLoaded();
    }

    // A note the set holds, ready to be inserted.
    OvDatastoreObject* note(const OvString& path)
    {
        // The feed is applied before it returns, so the lookup right after it finds the object.
        feed(ovRsNoteRecord(path.c_str(), 1));
        return set().getObject(OvPath(path));
    }
    std::vector<Member> members()
    {
        std::vector<Member> out;
        // The end iterator is taken once, which holds because nothing in the loop changes the
        // vector.
        for (auto it = m_items->begin(), end = m_items->end(); it->compare(*end) != 0; (*it)++)
            out.push_back({it->getRank(), it->getPath().getPath()});
        return out;
    }
    uint32_t rankOf(const OvString& path)
    {
        // The set must hold path, since the result of getObject is used unchecked; an object
        // without the membership gives 0.
        const OvRefVectorMembership* m =
            set().getObject(OvPath(path))->findMembership(OvPath(kRefCol), L"items", false);
        return m ? m->getRank() : 0;
    }
    // Inserts path in front of the member at before (empty: the end).
    void insertBefore(const OvString& path, const OvString& before)
    {
        note(path);
        std::unique_ptr<OvRefVectorIterator> position =
            before.empty() ? m_items->end() : m_items->find(set().getObject(OvPath(before)));
        m_items->insert(*position, OvPath(path), true);
    }

    // Both pointers lead into what the set holds and end with it, so they are unusable once m_set
    // is reset.
    OvCollection* m_collection = nullptr;
    OvRefVector* m_items = nullptr;
};

TEST_F(OvRefVectorTest, RanksSpreadByAppendingSplitGapsAndReRankTheCheapestRunWhenAGapIsExhausted)
{
    struct Step {
        const wchar_t* path;
        const wchar_t* before; // empty: append
        uint32_t rank;
    };
    // An append adds 1024 to the last rank; an insert takes the middle of its neighbours' ranks.
    // For c01 that is (1024 + 2048) / 2 = 1536, for c02 (1536 + 2048) / 2 = 1792. Each insert in
    // front of b halves the gap, so after ten of them c10 sits at 2047 and nothing is free below
    // 2048.
    const std::vector<Step> steps = {
        {L"/ov/7/a", L"", 1024},         {L"/ov/7/b", L"", 2048},         {L"/ov/7/c01", L"/ov/7/b", 1536},
        {L"/ov/7/c02", L"/ov/7/b", 1792}, {L"/ov/7/c03", L"/ov/7/b", 1920}, {L"/ov/7/c04", L"/ov/7/b", 1984},
        {L"/ov/7/c05", L"/ov/7/b", 2016}, {L"/ov/7/c06", L"/ov/7/b", 2032}, {L"/ov/7/c07", L"/ov/7/b", 2040},
        {L"/ov/7/c08", L"/ov/7/b", 2044}, {L"/ov/7/c09", L"/ov/7/b", 2046}, {L"/ov/7/c10", L"/ov/7/b", 2047},
        // No rank is free before b (2048, after 2047): b alone moves into the
        // room before the end, and the new member takes 2047 + 1024.
        {L"/ov/7/c11", L"/ov/7/b", 3071},
    };
    for (const Step& s : steps) {
        insertBefore(s.path, s.before);
        EXPECT_EQ(s.rank, rankOf(s.path)) << OvString(s.path);
    }
    EXPECT_EQ(0xFFFFFFFEu, rankOf(L"/ov/7/b"));
    std::vector<Member> expected = {{1024, L"/ov/7/a"}};
    // steps[1] is b, which has moved behind the c members, so the loop starts at 2 and b is added
    // last: 13 entries in all.
    for (size_t i = 2; i < steps.size(); ++i)
        expected.push_back({steps[i].rank, steps[i].path});
    expected.push_back({0xFFFFFFFE, L"/ov/7/b"});
    EXPECT_EQ(expected, members());
    EXPECT_EQ(expected.size(), m_items->size());

    // What was saved carries the ranks too.
    std::unique_ptr<OvDatastoreObject> stored;
    ASSERT_EQ(0, session().getObject(stored, OvPath(L"/ov/7/b")));
    const OvRefVectorMembership* m = stored->findMembership(OvPath(kRefCol), L"items", false);
    ASSERT_NE(nullptr, m);
    // b was inserted at 2048 and later only used as an anchor, so finding the new rank in the
    // volume shows that re-ranked neighbours are saved too.
    EXPECT_EQ(0xFFFFFFFEu, m->getRank());
}

TEST_F(OvRefVectorTest, ManyInsertsAtOnePlaceKeepRanksStrictlyOrdered)
{
    // Each round picks a place and inserts there again and again, so gaps
    // run out and runs are re-ranked, often among densely ranked members.
    std::mt19937 random(20240611);
    // The expected order, kept as a plain list of paths next to the vector.
    std::vector<OvString> model;
    int next = 0;
    auto name = [&] { return L"/ov/7/n" + std::to_wstring(next++); };
    for (int i = 0; i < 2; ++i) {
        const OvString path = name();
        insertBefore(path, L"");
        model.push_back(path);
    }
    // Every insert saves the members it re-ranks, which the sanitizers make
    // slow; their builds run fewer rounds, each still exhausting its gaps.
#if defined(OV_SANITIZER_BUILD)
    constexpr int kRounds = 8;
#else
    constexpr int kRounds = 24;
#endif
    for (int round = 0; round < kRounds; ++round) {
        // The upper bound is inclusive: drawing model.size() means appending, shown by an empty
        // anchor.
        const size_t at = std::uniform_int_distribution<size_t>(0, model.size())(random);
        // A copy, because inserting into model moves its elements.
        const OvString anchor = at == model.size() ? OvString() : model[at];
        // A gap of 1024 is used up after ten inserts in front of the same member, and even the
        // smallest count goes past that.
        const int count = std::uniform_int_distribution<int>(20, 160)(random);
        for (int i = 0; i < count; ++i) {
            const OvString path = name();
            insertBefore(path, anchor);
            // The new member sits right in front of the anchor.
            std::unique_ptr<OvRefVectorIterator> it = m_items->find(set().getObject(OvPath(path)));
            ASSERT_FALSE(it->isEnd()) << path;
            (*it)++;
            if (anchor.empty()) {
                ASSERT_TRUE(it->isEnd()) << path;
            } else {
                ASSERT_EQ(anchor, it->getPath().getPath()) << path;
            }
            // No path is empty, so an empty anchor is not found and the insert goes to the end, as
            // in the vector.
            const auto pos = std::find(model.begin(), model.end(), anchor);
            model.insert(pos, path);
        }
        const std::vector<Member> now = members();
        ASSERT_EQ(model.size(), now.size());
        for (size_t i = 0; i < now.size(); ++i) {
            ASSERT_EQ(model[i], now[i].path) << "round " << round << " index " << i;
            if (i > 0) {
                // Strictly less: two members sharing a rank count as a failure.
                ASSERT_LT(now[i - 1].rank, now[i].rank) << "round " << round << " index " << i;
            }
            ASSERT_EQ(now[i].rank, rankOf(now[i].path)) << "the held object carries its vector rank";
        }
    }
}

TEST_F(OvRefVectorTest, ADenseRunIsWidenedUntilItsMembersAndTheNewOneFit)
{
    // Members packed at 5000..5199, the new one going in front of 5100: the
    // estimates, each measured from a fixed base, promise room that a run of
    // packed neighbours does not have.
    std::vector<OvString> packed;
    for (uint32_t r = 5000; r < 5200; ++r) {
        const OvString path = L"/ov/7/p" + std::to_wstring(r);
        // The vector is loaded, so a record that arrives with a membership joins it at the given
        // rank, without any rank being chosen for it.
        feed(ovRsNoteRecord(path.c_str(), 1, {{kRefCol, L"items", r, false}}));
        packed.push_back(path);
    }
    insertBefore(L"/ov/7/new", L"/ov/7/p5100");
    // Index 100 is p5100, as the list starts at p5000; 5099 and 5100 leave no rank between them.
    packed.insert(packed.begin() + 100, L"/ov/7/new");
    const std::vector<Member> now = members();
    ASSERT_EQ(packed.size(), now.size());
    // The exact ranks are left open here; only the order has to be right.
    for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(packed[i], now[i].path) << i;
        if (i > 0) {
            EXPECT_LT(now[i - 1].rank, now[i].rank) << i;
        }
    }
}

TEST_F(OvRefVectorTest, MisuseThrowsOrLogsAndChangesNothing)
{
    OvDatastoreObject* a = note(L"/ov/7/a");
    m_items->pushBack(a);
    OvLogger* vectorLog = ovGetLogger(L"datastore.ref_vector");

    OvCollection loose; // in no result set
    loose.setPath(OvPath(L"/ov/7/loose"));
    OvCollection pathless;
    pathless.setResultSet(&set());
    // A vector of the held collection that is never marked loaded.
    OvRefVector* unopened = m_collection->getRefVector(L"unopened");
    OvRefVectorIterator empty;

    struct Case {
        const char* name;
        std::function<void()> call;
        const wchar_t* message;
    };
    const std::vector<Case> throwing = {
        {"no result set", [&] { loose.getRefVector(L"items")->size(); }, L"ref vector is not bound to a result set"},
        {"no owner path", [&] { pathless.getRefVector(L"items")->size(); }, L"ref vector owner path is invalid"},
        {"insert before loading", [&] { unopened->insert(*unopened->end(), OvPath(L"/ov/7/a"), true); },
         L"ref vector is not opened"},
        {"erase before loading", [&] { unopened->erase(*unopened->begin(), true); }, L"ref vector is not opened"},
        {"empty iterator", [&] { empty++; }, L"The iterator is invalid"},
        {"empty iterator compared", [&] { empty.compare(*m_items->end()); }, L"The iterator is invalid"},
    };
    // Throwing also writes a line to this logger; one capture spans the whole loop.
    OvTestLogCapture quiet(ovGetLogger(L"datastore.result_set"), 5);
    for (const Case& c : throwing) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const OvRefVectorException& e) {
            EXPECT_EQ(OvString(c.message), e.getMessage()) << c.name;
        }
        EXPECT_TRUE(quiet.contains(L"THROW: OvRefVectorException: " + OvString(c.message))) << c.name;
    }
    // The failed calls must not leave a vector marked as loaded.
    EXPECT_FALSE(loose.getRefVector(L"items")->isLoaded());
    EXPECT_FALSE(unopened->isLoaded());

    // These misuses do not throw: the call logs to the vector's own logger and returns.
    const std::vector<Case> logged = {
        {"erase end", [&] { m_items->erase(*m_items->end(), true); }, L"attempt to erase end"},
        {"find of an object the set does not hold",
         [&] {
             OvTestNote stranger;
             stranger.setPath(OvPath(L"/ov/7/stranger"));
             EXPECT_TRUE(m_items->find(&stranger)->isEnd());
         },
         L"find called with object that is not in the result set"},
        {"insert of an object the set does not hold",
         [&] { m_items->insert(*m_items->end(), OvPath(L"/ov/7/stranger"), true); },
         L"insert called with object that is not in the result set"},
    };
    for (const Case& c : logged) {
        OvTestLogCapture log(vectorLog, 5);
        c.call();
        EXPECT_TRUE(log.contains(c.message)) << c.name;
        // The extra parentheses keep the macro from splitting its argument at the commas inside
        // the braces.
        EXPECT_EQ((std::vector<Member>{{1024, L"/ov/7/a"}}), members()) << c.name;
    }
}

TEST_F(OvRefVectorTest, IteratorsMoveWithinBoundsAndFollowErasedMembersToTheNext)
{
    for (const wchar_t* path : {L"/ov/7/a", L"/ov/7/b", L"/ov/7/c"})
        m_items->pushBack(note(path));
    std::unique_ptr<OvRefVectorIterator> it = m_items->begin();
    std::unique_ptr<OvRefVectorIterator> first = it->clone();
    (*it)--; // not before the first member
    EXPECT_EQ(0, it->compare(*first));
    // Postfix ++ hands back the old position by value, here a, while it moves on to b.
    OvRefVectorIterator was = (*it)++;
    EXPECT_EQ(0, was.compare(*first));
    EXPECT_EQ(OvString(L"/ov/7/b"), (**it)->getPath().getPath());

    std::unique_ptr<OvRefVectorIterator> atB = it->clone();
    m_items->erase(*atB, true);
    EXPECT_EQ(OvString(L"/ov/7/c"), (**atB)->getPath().getPath()) << "the erased member's key leads to the next";
    EXPECT_TRUE(m_items->find(set().getObject(OvPath(L"/ov/7/b")))->isEnd());
    EXPECT_EQ(2u, m_items->size());

    std::unique_ptr<OvRefVectorIterator> end = m_items->end();
    (*atB)++;
    EXPECT_EQ(0, atB->compare(*end));
    (*atB)++; // not past the end
    EXPECT_FALSE(*atB != *end);
    (*atB)--;
    EXPECT_EQ(OvString(L"/ov/7/c"), (**atB)->getPath().getPath());

    std::unique_ptr<OvDatastoreObject> stored;
    ASSERT_EQ(0, session().getObject(stored, OvPath(L"/ov/7/b")));
    EXPECT_EQ(nullptr, stored->findMembership(OvPath(kRefCol), L"items", false)) << "the erase was saved";
}

TEST_F(OvRefVectorTest, ChangesWithoutWaitingAreSavedOnTheSetsOwnManager)
{
    OvDatastoreObject* a = note(L"/ov/7/a");
    m_items->pushBack(a);
    note(L"/ov/7/b");
    // In front of the first member the lower bound is 0, so b gets (0 + 1024) / 2 = 512.
    m_items->insert(*m_items->begin(), OvPath(L"/ov/7/b"), false);
    m_items->erase(*m_items->find(a), false);
    m_set.reset(); // waits for the queued saves

    struct Expect {
        const wchar_t* path;
        bool member;
        uint32_t rank;
    };
    for (const Expect& e : {Expect{L"/ov/7/a", false, 0}, Expect{L"/ov/7/b", true, 512}}) {
        std::unique_ptr<OvDatastoreObject> stored;
        // The session outlives the set, so the volume can still be read.
        ASSERT_EQ(0, session().getObject(stored, OvPath(e.path)));
        const OvRefVectorMembership* m = stored->findMembership(OvPath(kRefCol), L"items", false);
        EXPECT_EQ(e.member, m != nullptr) << OvString(e.path);
        if (m) {
            EXPECT_EQ(e.rank, m->getRank());
        }
    }
}

} // namespace
