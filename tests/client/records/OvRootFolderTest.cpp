// The root folder record: its workspace mappings with their portable forms,
// how the maps and the excluded sub-folders travel in the record, and how a
// record this client cannot read is taken.
#include "OvRootFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OvLocalFields.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvRecordTypesTestUtil.h"
#include "OvTestUserDirs.h"
#include "OvValue.h"

namespace {

const OvDsId kHereWorkspace(L"/ov/5/ws_here");
const OvDsId kThereWorkspace(L"/ov/5/ws_there");

// The nested record of a map field: each key's value, "null" for a null one.
std::map<std::string, std::string> rootFolderMapField(const OvRecord& record, const char* name)
{
    std::map<std::string, std::string> entries;
    OvRecord nested(nullptr);
    if (!record.findField(name).getSubRecord(nested))
        return entries;
    for (uint32_t i = 0; i < nested.getUsedCount(); ++i) {
        const OvRecordField field = nested.getFieldAt(i);
        OvString value;
        entries[field.getName()] = field.getType() == OvValue::TYPE_NULL ? "null"
                                   : field.getString(value)                ? ovToOsString(value)
                                                                           : "?";
    }
    return entries;
}

} // namespace

class OvRootFolderTest : public ::testing::Test {
protected:
    void SetUp() override { dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"); }
    OvString inHome(const std::string& rest) const { return ovFromOsString(dirs.home() + rest); }

    OvTestUserDirs dirs;
};

TEST_F(OvRootFolderTest, AWorkspaceKeepsItsFirstMappingAndAnEmptyPathOnlyJoinsIt)
{
    OvRootFolder root;
    ASSERT_TRUE(root.addToWorkspace(kHereWorkspace, inHome("/Documents/Sync")));
    EXPECT_EQ((OvRootFolder::PathMap{{kHereWorkspace.getPath(), inHome("/Documents/Sync")}}), root.getWorkspaceMap());
    EXPECT_EQ((OvRootFolder::PathMap{{kHereWorkspace.getPath(), L"$Documents$/Sync\n$UserHome$/Documents/Sync"}}),
              root.getPortableMap());

    // Mapped twice: refused, the first path and its portable form stay.
    const OvRootFolder::PathMap local = root.getWorkspaceMap();
    const OvRootFolder::PathMap portable = root.getPortableMap();
    EXPECT_FALSE(root.addToWorkspace(kHereWorkspace, L"/srv/other"));
    EXPECT_EQ(local, root.getWorkspaceMap());
    EXPECT_EQ(portable, root.getPortableMap());

    // No path: a member of the workspace, with no mapping there.
    EXPECT_TRUE(root.addToWorkspace(kThereWorkspace, OvString()));
    EXPECT_EQ(local, root.getWorkspaceMap());
    EXPECT_EQ(portable, root.getPortableMap());
    for (const OvDsId& workspace : {kHereWorkspace, kThereWorkspace}) {
        const OvRefVectorMembership* membership = root.findMembership(workspace, L"rootfolder", false);
        ASSERT_TRUE(membership) << ovToOsString(workspace.getPath());
        EXPECT_FALSE(membership->isSingleEntry());
    }
    OvString path;
    EXPECT_FALSE(root.getMappedPath(kThereWorkspace.getPath(), path));
    EXPECT_FALSE(root.removeFromWorkspace(kThereWorkspace));
    EXPECT_FALSE(root.findMembership(kThereWorkspace, L"rootfolder", false));
}

TEST_F(OvRootFolderTest, MovedMappingsCarryTheirPortableFormOrNone)
{
    OvRootFolder root;
    EXPECT_FALSE(root.updateMappedPath(L"/srv/a", kHereWorkspace));
    ASSERT_TRUE(root.addToWorkspace(kHereWorkspace, L"/srv/a"));
    EXPECT_TRUE(root.getPortableMap().empty());

    ASSERT_TRUE(root.updateMappedPath(inHome("/Documents"), kHereWorkspace));
    EXPECT_EQ(L"$Documents$\n$UserHome$/Documents", root.getPortableMap().at(kHereWorkspace.getPath()));
    ASSERT_TRUE(root.updateMappedPath(L"/srv/b", kHereWorkspace));
    EXPECT_EQ(0u, root.getPortableMap().count(kHereWorkspace.getPath()));
    OvString path;
    ASSERT_TRUE(root.getMappedPath(kHereWorkspace.getPath(), path));
    EXPECT_EQ(L"/srv/b", path);
}

TEST_F(OvRootFolderTest, TheCursorShowsWhereEachComputersFolderWouldLieHere)
{
    OvRootFolder root;
    ASSERT_TRUE(root.addToWorkspace(kThereWorkspace, L"/srv/b"));
    // Another computer's mapping as it arrives: its own paths, and the
    // portable text resolved with this computer's Documents folder.
    OvRecord record = root.getRecord();
    OvRecordField ws = record.getOrAddField("map_ws");
    OvRecord nested(nullptr);
    ASSERT_TRUE(ws.getSubRecord(nested));
    nested.getOrAddField("/ov/5/ws_here").setString(OvString(L"/Users/ann/Documents/Sync"), OvRecordField::FLAG_KEEP);
    OvRecordField ap = record.getOrAddField("map_ap");
    ap.makeRecord();
    ASSERT_TRUE(ap.getSubRecord(nested));
    nested.getOrAddField("/ov/5/ws_here").setString(OvString(L"$Documents$/Sync"), OvRecordField::FLAG_KEEP);
    OvRootFolder loaded;
    loaded.load(ovThroughBytes(record));

    std::unique_ptr<OvRootFolder::MappingCursor> cursor = loaded.createMappingCursor();
    std::vector<std::vector<OvString>> seen;
    while (cursor->next())
        seen.push_back({cursor->getWorkspaceId().getPath(), cursor->getLocalPath(), cursor->getDisplayPath()});
    EXPECT_EQ((std::vector<std::vector<OvString>>{
                  {L"/ov/5/ws_here", L"/Users/ann/Documents/Sync", inHome("/Documents/Sync")},
                  {L"/ov/5/ws_there", L"/srv/b", L""}}),
              seen);
    EXPECT_FALSE(cursor->next());
}

TEST_F(OvRootFolderTest, ADroppedMappingTravelsAsNullAndLoadsAsAbsent)
{
    OvRootFolder root;
    ASSERT_TRUE(root.addToWorkspace(kHereWorkspace, inHome("/Documents/Sync")));
    ASSERT_TRUE(root.addToWorkspace(kThereWorkspace, L"/srv/b"));
    OvRootFolder stored;
    stored.load(ovThroughBytes(root.getRecord()));
    EXPECT_EQ(root.getWorkspaceMap(), stored.getWorkspaceMap());
    EXPECT_EQ(root.getPortableMap(), stored.getPortableMap());

    // Attached as a client holds a stored record, then changed and saved.
    OvRootFolder held;
    held.attachRecord(new OvRecord(ovThroughBytes(root.getRecord())));
    ASSERT_TRUE(held.removeFromWorkspace(kHereWorkspace));
    const OvRecord saved = ovThroughBytes(held.getRecord());
    EXPECT_EQ((std::map<std::string, std::string>{{"/ov/5/ws_here", "null"}, {"/ov/5/ws_there", "/srv/b"}}),
              rootFolderMapField(saved, "map_ws"));
    EXPECT_EQ((std::map<std::string, std::string>{{"/ov/5/ws_here", "null"}}), rootFolderMapField(saved, "map_ap"));

    OvRootFolder reloaded;
    reloaded.load(saved);
    EXPECT_EQ((OvRootFolder::PathMap{{kThereWorkspace.getPath(), L"/srv/b"}}), reloaded.getWorkspaceMap());
    EXPECT_TRUE(reloaded.getPortableMap().empty());

    // Mapped again: the null field takes the path back.
    held.load(saved);
    ASSERT_TRUE(held.addToWorkspace(kHereWorkspace, L"/srv/c"));
    EXPECT_EQ("/srv/c", rootFolderMapField(ovThroughBytes(held.getRecord()), "map_ws")["/ov/5/ws_here"]);
}

// Which mappings this computer made itself is kept in the record, by
// workspace and path, as a field that is this computer's own: it survives a
// save and a load (a restart), belongs to the root it was made for, follows
// a move made here, and goes with the mapping. A record that arrives from a
// peer carries none.
TEST_F(OvRootFolderTest, AMappingCountsAsChosenHereOnlyForItsOwnRootAndAcrossALoad)
{
    const OvString here = kHereWorkspace.getPath();
    const OvString there = kThereWorkspace.getPath();
    OvRootFolder chosen;
    ASSERT_TRUE(chosen.addToWorkspace(kHereWorkspace, L"/srv/a"));
    const OvRecord saved = ovThroughBytes(chosen.getRecord());
    EXPECT_TRUE(saved.findField("map_here").getFlags() & OvRecordField::FLAG_LOCAL);
    OvRootFolder reloaded;
    reloaded.load(saved);
    // Another root's record, mapped the same way by another computer: its
    // map_ws as it arrives, with the peer's own local fields left out.
    OvRootFolder byPeer;
    ASSERT_TRUE(byPeer.addToWorkspace(kHereWorkspace, L"/srv/a"));
    OvRecord arrived = ovThroughBytes(byPeer.getRecord());
    EXPECT_EQ(1u, ovDropLocalFields(arrived));
    OvRootFolder foreign;
    foreign.load(arrived);
    struct Case {
        const char* what;
        const OvRootFolder& root;
        OvString workspace;
        OvString path;
        bool chosenHere;
    };
    for (const Case& c : {Case{"as mapped", chosen, here, L"/srv/a", true},
                          Case{"loaded again", reloaded, here, L"/srv/a", true},
                          Case{"another path", reloaded, here, L"/srv/a/", false},
                          Case{"another workspace", reloaded, there, L"/srv/a", false},
                          Case{"another root at the same folder", foreign, here, L"/srv/a", false}}) {
        EXPECT_EQ(c.chosenHere, c.root.wasMappedHere(c.workspace, c.path)) << c.what;
    }
    OvString path;
    ASSERT_TRUE(foreign.getMappedPath(here, path));
    EXPECT_EQ(L"/srv/a", path);

    // A move made here is chosen here at its new place only; the mapping's
    // removal takes the choice with it.
    ASSERT_TRUE(reloaded.updateMappedPath(L"/srv/b", kHereWorkspace));
    OvRootFolder moved;
    moved.load(ovThroughBytes(reloaded.getRecord()));
    EXPECT_TRUE(moved.wasMappedHere(here, L"/srv/b"));
    EXPECT_FALSE(moved.wasMappedHere(here, L"/srv/a"));
    ASSERT_TRUE(moved.removeFromWorkspace(kHereWorkspace));
    ASSERT_TRUE(moved.addToWorkspace(kThereWorkspace, L"/srv/b"));
    OvRootFolder removed;
    removed.load(ovThroughBytes(moved.getRecord()));
    EXPECT_FALSE(removed.wasMappedHere(here, L"/srv/b"));
    EXPECT_TRUE(removed.wasMappedHere(there, L"/srv/b"));
}

TEST_F(OvRootFolderTest, EmptyMapsAndListsStayOutUntilTheRecordHasThem)
{
    const OvRecord fresh = OvRootFolder().getRecord();
    for (const char* name : {"map_ws", "map_ap", "map_here", "vec_sf"})
        EXPECT_EQ(0u, ovFieldNames(fresh).count(name)) << name;

    OvRootFolder root;
    root.setExcluded(L"a/b", true);
    OvRootFolder held;
    held.attachRecord(new OvRecord(ovThroughBytes(root.getRecord())));
    held.setExcluded(L"a/b", false);
    OvRootFolder reloaded;
    reloaded.setExcluded(L"stale", true);
    const OvRecord saved = ovThroughBytes(held.getRecord());
    ASSERT_EQ(1u, ovFieldNames(saved).count("vec_sf"));
    reloaded.load(saved);
    EXPECT_TRUE(reloaded.getExclusions(false).empty());
}

TEST_F(OvRootFolderTest, UnreadableMapsLoadAsNoMappings)
{
    OvRootFolder root;
    ASSERT_TRUE(root.addToWorkspace(kHereWorkspace, inHome("/Documents/Sync")));
    ASSERT_TRUE(root.addToWorkspace(kThereWorkspace, L"/srv/b"));
    const OvRecord record = root.getRecord();
    OvRecord foreignEntry = record;
    OvRecord nested(nullptr);
    ASSERT_TRUE(foreignEntry.findField("map_ws").getSubRecord(nested));
    nested.getOrAddField("/ov/5/ws_x").setValue(OvValue(5u), OvRecordField::FLAG_KEEP);
    struct Case {
        const char* what;
        OvRecord record;
    };
    for (const Case& c : {Case{"absent", ovWithoutField(record, "map_ws")},
                          Case{"plain value", ovWithValue(record, "map_ws", OvValue(L"/srv/a"))},
                          Case{"an entry not a string", foreignEntry}}) {
        OvRootFolder loaded;
        ASSERT_TRUE(loaded.addToWorkspace(OvDsId(L"/ov/5/ws_stale"), L"/stale"));
        loaded.load(ovThroughBytes(c.record));
        EXPECT_TRUE(loaded.getWorkspaceMap().empty()) << c.what;
        EXPECT_EQ(root.getPortableMap(), loaded.getPortableMap()) << c.what;
    }
}

TEST_F(OvRootFolderTest, ExclusionsAreKeptAsGivenAndFoldedOnlyInCopies)
{
    OvRootFolder root;
    root.setExcluded(L"Photos/Raw", true);
    root.setExcluded(L"Photos/Raw", true);
    root.setExcluded(L"Music\\Live", true);
    root.setExcluded(L"straße", true);

    // The engine's form: folded as the local file database folds paths.
    const std::vector<OvString> stored = root.getExclusions(false);
    EXPECT_EQ((std::vector<OvString>{L"PHOTOS/RAW", L"PHOTOS/RAW", L"MUSIC/LIVE", L"STRAßE"}),
              root.getExclusions(true));
    EXPECT_EQ(stored, root.getExclusions(false));
    EXPECT_EQ((std::vector<OvString>{L"Photos/Raw", L"Photos/Raw", L"Music\\Live", L"straße"}), stored);

    struct Step {
        const wchar_t* removed;
        std::vector<OvString> left;
    };
    const std::vector<Step> steps = {
        {L"Photos\\Raw", {L"Photos/Raw", L"Music\\Live", L"straße"}}, // '\' removes '/'
        {L"photos/raw", {L"Photos/Raw", L"Music\\Live", L"straße"}},  // case counts
        {L"Photos/Raw", {L"Music\\Live", L"straße"}},                 // added twice: two removals
        {L"Music/Live", {L"straße"}},                                 // '/' removes '\'
        {L"Nothing", {L"straße"}},
    };
    for (const Step& step : steps) {
        root.setExcluded(step.removed, false);
        EXPECT_EQ(step.left, root.getExclusions(false)) << ovToOsString(step.removed);
    }
    OvRootFolder loaded;
    loaded.load(ovThroughBytes(root.getRecord()));
    EXPECT_EQ((std::vector<OvString>{L"straße"}), loaded.getExclusions(false));
}
