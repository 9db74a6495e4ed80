// The root folder map's two directions over nested and neighbouring roots.
#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <tuple>
#include <vector>

#include "OvFsLocalExclusionSet.h"
#include "OvFsRootFolderMap.h"

namespace {

const OvDsId kRootA(L"/ov/1/a");
const OvDsId kRootAB(L"/ov/1/ab");
const OvDsId kRootANested(L"/ov/1/anested");

struct RootMapCalls : OvFsRootFolderMap::RemoveFunctor, OvFsRootFolderMap::MoveFunctor {
    void operator()(const OvDsId& root, const OvString& path) override { removed.emplace_back(root.getPath(), path); }
    void operator()(const OvDsId& root, const OvString& from, const OvString& to) override
    {
        moved.emplace_back(root.getPath(), from, to);
    }
    std::vector<std::pair<OvString, OvString>> removed;
    std::vector<std::tuple<OvString, OvString, OvString>> moved;
};

// Roots /A, /A/B and /AB.
class OvFsRootFolderMapTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_map.insert(L"/A", kRootA);
        m_map.insert(L"/A/B", kRootANested);
        m_map.insert(L"/AB", kRootAB);
    }

    OvString trieText()
    {
        std::wostringstream text;
        m_map.dumpText(text);
        return text.str();
    }

    OvFsRootFolderMap m_map;
};

} // namespace

TEST_F(OvFsRootFolderMapTest, AnswersWhichRootHoldsAPath)
{
    struct Case {
        const wchar_t* path;
        bool enclosed;
        const wchar_t* enclosingPath;
        bool inside;
    };
    const Case cases[] = {
        {L"/A/B", true, L"/A", true},     {L"/A", false, L"", true},     {L"/A/B/X", true, L"/A/B", true},
        {L"/A/X", true, L"/A", true},     {L"/AB", false, L"", true},    {L"/ABC", false, L"", false},
        {L"/A/", false, L"", true},       {L"/X", false, L"", false},    {L"/A-x/B", false, L"", false},
    };
    for (const Case& c : cases) {
        OvDsId root;
        OvString rootPath;
        EXPECT_EQ(m_map.findEnclosingRoot(c.path, root, rootPath), c.enclosed) << c.path;
        if (c.enclosed)
            EXPECT_EQ(rootPath, c.enclosingPath) << c.path;
        EXPECT_EQ(m_map.isInsideRoot(c.path), c.inside) << c.path;
    }
    OvString path;
    ASSERT_TRUE(m_map.findPath(kRootANested, path));
    EXPECT_EQ(path, L"/A/B");
    std::list<OvString> under;
    m_map.getRootPathsUnder(L"/", under);
    EXPECT_EQ(under, (std::list<OvString>{L"/A", L"/AB"}));
    under.clear();
    m_map.getRootPathsUnder(L"/A", under);
    EXPECT_EQ(under, (std::list<OvString>{L"/A/B"}));

    auto set = m_map.getExclusionSet(L"/A/");
    EXPECT_TRUE(set->isExcluded(L"/A/B/X"));
    EXPECT_FALSE(set->isExcluded(L"/A/BC"));
    EXPECT_FALSE(set->isExcluded(L"/A"));
}

TEST_F(OvFsRootFolderMapTest, RemoveRootsTakesTheFolderAndWhatIsBelowOnly)
{
    RootMapCalls calls;
    EXPECT_TRUE(m_map.removeRoots(L"/A", calls));
    EXPECT_EQ(calls.removed, (std::vector<std::pair<OvString, OvString>>{{L"/ov/1/a", L"/A"},
                                                                           {L"/ov/1/anested", L"/A/B"}}));
    EXPECT_FALSE(m_map.isInsideRoot(L"/A/B/X"));
    EXPECT_TRUE(m_map.isInsideRoot(L"/AB"));
    OvString path;
    EXPECT_FALSE(m_map.findPath(kRootA, path));
    EXPECT_EQ(trieText(), L"\n  \"/AB\", /ov/1/ab");
    EXPECT_FALSE(m_map.removeRoots(L"/A", calls));
    EXPECT_FALSE(m_map.remove(kRootA));
    EXPECT_TRUE(m_map.remove(kRootAB));
    EXPECT_EQ(trieText(), L"");
}

TEST_F(OvFsRootFolderMapTest, MoveRootsCarriesNestedRoots)
{
    RootMapCalls calls;
    EXPECT_TRUE(m_map.moveRoots(L"/A", L"/X/", calls));
    EXPECT_EQ(calls.moved, (std::vector<std::tuple<OvString, OvString, OvString>>{
                               {L"/ov/1/a", L"/A", L"/X"}, {L"/ov/1/anested", L"/A/B", L"/X/B"}}));
    OvString path;
    ASSERT_TRUE(m_map.findPath(kRootANested, path));
    EXPECT_EQ(path, L"/X/B");
    EXPECT_FALSE(m_map.isInsideRoot(L"/A/B"));
    EXPECT_EQ(trieText(), L"\n  \"/AB\", /ov/1/ab\n  \"/X\", /ov/1/a\n  \"/X/B\", /ov/1/anested");
    EXPECT_FALSE(m_map.moveRoots(L"/A", L"/Y", calls));
}

TEST_F(OvFsRootFolderMapTest, ReinsertingARootElsewhereLeavesNoStaleKey)
{
    m_map.insert(L"/Z", kRootA);
    OvString path;
    ASSERT_TRUE(m_map.findPath(kRootA, path));
    EXPECT_EQ(path, L"/Z");
    OvDsId root;
    OvString rootPath;
    // /A no longer holds a root, so /A/B has no enclosing one.
    EXPECT_FALSE(m_map.findEnclosingRoot(L"/A/B", root, rootPath));
    EXPECT_EQ(trieText(), L"\n  \"/A/B\", /ov/1/anested\n  \"/AB\", /ov/1/ab\n  \"/Z\", /ov/1/a");

    // A path taken over by another root: the former one is unmapped both ways.
    m_map.insert(L"/AB", kRootA);
    EXPECT_FALSE(m_map.findPath(kRootAB, path));
    ASSERT_TRUE(m_map.findEnclosingRoot(L"/AB/x", root, rootPath));
    EXPECT_EQ(root, kRootA);
    EXPECT_EQ(trieText(), L"\n  \"/A/B\", /ov/1/anested\n  \"/AB\", /ov/1/a");
}
