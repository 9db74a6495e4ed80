// The root folder map's two directions over nested and neighbouring roots,
// and its audit dump.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <list>
#include <sstream>
#include <tuple>
#include <vector>

#include "OvAuditDump.h"
#include "OvFileNameHandler.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsRootFolderMap.h"
#include "OvTempDir.h"

namespace {

// Checks a map that ties root ids to folder paths and can be asked by id, by path or by subtree.
// The fixture loads three roots before each of its tests, and a test that changes the map compares
// the printed path side with what findPath() says for an id, so that neither side can keep an
// entry the other has lost. RootMapCalls records what a subtree removal or move reports on the
// way. The dump test builds its own map instead, because it needs folders that exist on disk.
const OvDsId kRootA(L"/ov/1/a");
const OvDsId kRootAB(L"/ov/1/ab");
const OvDsId kRootANested(L"/ov/1/anested");

// One object serves as both callbacks, the overloads differing in their number of arguments. The
// vectors keep the order of the calls, so comparing them checks that an enclosing root is reported
// before the roots below it.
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
        // /AB begins with the same characters as /A but is not below it, so a map that compared
        // bare prefixes would give wrong answers in the tests.
        m_map.insert(L"/AB", kRootAB);
    }

    // Each entry brings its own leading line break, so an empty map prints as an empty string.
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
        // True only when a root lies strictly above the path, while inside also counts a path that
        // is itself a root. /A is therefore inside but not enclosed.
        bool enclosed;
        const wchar_t* enclosingPath;
        bool inside;
    };
    // /A/B is a root itself, yet its answer is /A, whereas /A/B/X gets /A/B, the nearest root
    // above it. A trailing slash makes no difference, and /ABC and /A-x/B share only characters
    // with a root, not a whole component.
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
    // Only the outermost roots are listed: /A/B is left out because /A already covers it. Asked
    // about /A itself, the next call leaves out the folder and returns /A/B.
    EXPECT_EQ(under, (std::list<OvString>{L"/A", L"/AB"}));
    under.clear();
    m_map.getRootPathsUnder(L"/A", under);
    EXPECT_EQ(under, (std::list<OvString>{L"/A/B"}));

    // The set for /A holds the roots nested in it, here /A/B. What lies below that root is
    // excluded, but /A/BC, which merely starts with the same characters, and /A itself are not.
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
    // Nothing is left at or below /A, so the same call now reports false; the id lookup fails as
    // well, because the removal cleared both directions.
    EXPECT_FALSE(m_map.removeRoots(L"/A", calls));
    EXPECT_FALSE(m_map.remove(kRootA));
    EXPECT_TRUE(m_map.remove(kRootAB));
    EXPECT_EQ(trieText(), L"");
}

TEST_F(OvFsRootFolderMapTest, MoveRootsCarriesNestedRoots)
{
    RootMapCalls calls;
    // The slash at the end of the target is dropped before the new paths are built: /A/B becomes
    // /X followed by /B, not /X//B.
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
    // An id has one path at a time, so inserting it again moves it: /A must vanish from the path
    // side, not just be replaced on the id side.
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
    // /Z is gone too, since kRootA left it when it took over /AB.
    EXPECT_EQ(trieText(), L"\n  \"/A/B\", /ov/1/anested\n  \"/AB\", /ov/1/a");
}

TEST(OvFsRootFolderMapDumpTest, DumpListsBothDirectionsAndEachOutermostTreeOnDisk)
{
    OvTempDir t;
    ASSERT_EQ(0, ::mkdir(t.file("Docs").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(t.file("Docs/Sub").c_str(), 0755));
    ovTestWriteFile(t.file("Docs/Sub/Note.txt"), "x");
    // The map is given upper-cased paths while the folders on disk have mixed case, so the dump
    // has to find the real spelling before it can list a tree.
    auto folded = [&](const std::string& below) {
        OvString path = t.wfile(below);
        OvFileNameHandler::toUpperCase(path);
        return path;
    };
    OvFsRootFolderMap map;
    // The ids are handed out so that the two orders differ: by id Docs/Sub comes first, by path
    // Docs does. The expected lines below rely on this to tell the two listings apart.
    map.insert(folded("Docs/Sub"), kRootA);
    map.insert(folded("Docs"), kRootAB);
    map.insert(folded("Gone"), kRootANested);

    const std::string main = t.file("main.xml");
    const std::string dirs = t.file("dirs.xml");
    {
        // Both dump objects are destroyed at the end of this block, before the files are read
        // back.
        OvAuditDump mainDump;
        OvAuditDump dirsDump;
        ASSERT_TRUE(mainDump.begin(ovFromOsString(main)));
        ASSERT_TRUE(dirsDump.begin(ovFromOsString(dirs)));
        map.dump(mainDump, dirsDump);
    }
    const std::string mainText = ovTestReadFile(main);
    const std::string docs = ovToOsString(folded("Docs"));
    const std::string sub = ovToOsString(folded("Docs/Sub"));
    const std::string gone = ovToOsString(folded("Gone"));
    const std::vector<std::string> inOrder = {
        "<roots_map>",
        "<map>",
        "<root dsid=\"/ov/1/a\" path=\"" + sub + "\" />",
        "<root dsid=\"/ov/1/ab\" path=\"" + docs + "\" />",
        "<root dsid=\"/ov/1/anested\" path=\"" + gone + "\" />",
        "<trie>",
        "<root path=\"" + docs + "\" dsid=\"/ov/1/ab\" />",
        "<root path=\"" + sub + "\" dsid=\"/ov/1/a\" />",
        "<root path=\"" + gone + "\" dsid=\"/ov/1/anested\" />",
    };
    // The search resumes behind the previous match, so a line that is present but too early counts
    // as missing.
    size_t at = 0;
    for (const std::string& line : inOrder) {
        const size_t found = mainText.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << mainText;
        at = found + line.size();
    }

    // The nested root is inside its enclosing root's tree, not a tree of its
    // own; a root that cannot be resolved is listed as stored.
    const std::string dirsText = ovTestReadFile(dirs);
    // The closing quote belongs to the search text; without it, a tree for Docs/Sub would satisfy
    // the check for Docs.
    EXPECT_NE(std::string::npos, dirsText.find("<fsroot path=\"" + t.file("Docs") + "\"")) << dirsText;
    EXPECT_EQ(std::string::npos, dirsText.find("<fsroot path=\"" + t.file("Docs/Sub") + "\"")) << dirsText;
    EXPECT_NE(std::string::npos, dirsText.find("Note.txt\" created=")) << dirsText;
    EXPECT_NE(std::string::npos, dirsText.find("<fsroot path=\"" + gone + "\"")) << dirsText;
}
