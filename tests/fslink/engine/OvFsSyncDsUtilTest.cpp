// The engine's datastore helpers on a real local volume: conflict names free
// on disk (in any case) and in the datastore folder, the recycle bin, the
// by-name look-up, renames, moves, new file groups and detached versions.
#include "OvFsSyncDsUtil.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFolder.h"
#include "OvFsEngineDsTestUtil.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvTestMillisClock.h"
#include "OvWorkspace.h"

namespace {

// Each test saves records through the helper base, calls one method of util, and then loads the
// record again, so the checks see what was stored and not just the object in memory. The base
// comes in as protected, which lets the test bodies use engine, saver, save, load and reserve as
// their own members.
class OvFsSyncDsUtilTest : public ::testing::Test, protected OvFsEngineDsTestBase {
protected:
    // The stream is a temporary, so the file is created, written and closed by the end of the
    // statement and exists before the helper under test looks at the folder.
    void touch(const OvTempDir& dir, const OvString& name) { std::ofstream(dir.file(ovToOsString(name))) << "x"; }

    // The folder the object's "filefolder" membership names; empty when none.
    static OvPath folderOf(const OvDatastoreObject& object)
    {
        OvPath folder;
        // The result is ignored on purpose: without the membership the path stays as constructed,
        // and callers check that with isEmpty().
        OvFsSyncDsUtil::getFolderMembershipPath(object, folder);
        return folder;
    }

    // Base classes are constructed before members, so engine and saver already exist when util is
    // built from them.
    OvFsSyncDsUtil util{engine, saver};
};

TEST_F(OvFsSyncDsUtilTest, ConflictNamesAreFreeOnDiskInAnyCaseAndInTheFolder)
{
    OvWorkspace workspace;
    const OvDsId office = save(workspace, L"Office PC", OvDsId());
    const OvDsId gone = reserve(); // never saved: the origin is not known
    // The onDisk names become real files and the inFolder names become file groups of the
    // datastore folder; a candidate has to be free in both places.
    struct Case {
        const wchar_t* name;
        bool withOrigin;
        std::vector<OvString> onDisk;
        std::vector<OvString> inFolder;
        const wchar_t* expected; // null: no name
    };
    // An older conflict suffix is dropped before a new one is added, so suffixes don't pile up:
    // "report (from Office PC - 2).txt" goes back to "report" and becomes "report (from Office
    // PC).txt". The same holds for a plain number, but "(3b)" is not a number and stays part of
    // the name. Only the last dot starts the extension, and a leading dot starts none, so
    // ".profile" gets its suffix at the end.
    const std::vector<Case> cases = {
        {L"report.txt", true, {}, {}, L"report (from Office PC).txt"},
        {L"report.txt", true, {L"report (from Office PC).txt"}, {}, L"report (from Office PC - 2).txt"},
        {L"report (from Office PC - 2).txt", true, {}, {}, L"report (from Office PC).txt"},
        {L"notes/report (from Laptop).txt", true, {}, {}, L"report (from Office PC).txt"},
        {L"photo (3).jpg", false, {}, {}, L"photo (1).jpg"},
        {L"photo (3).jpg", false, {L"photo (1).jpg"}, {}, L"photo (2).jpg"},
        {L"photo (3b).jpg", false, {}, {}, L"photo (3b) (1).jpg"},
        {L"archive.tar.gz", true, {}, {}, L"archive.tar (from Office PC).gz"},
        {L".profile", true, {}, {}, L".profile (from Office PC)"},
        {L"Makefile", false, {}, {}, L"Makefile (1)"},
        // The local keys fold case: a name that differs only in case is taken.
        {L"report.txt", true, {L"REPORT (FROM OFFICE PC).TXT"}, {}, L"report (from Office PC - 2).txt"},
        {L"report.txt", true, {}, {L"report (from Office PC).txt"}, L"report (from Office PC - 2).txt"},
        {L"report.txt", true, {L"report (from Office PC).txt"}, {L"report (from Office PC - 2).txt"},
         L"report (from Office PC - 3).txt"},
        {L"", true, {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ovToOsString(c.name));
        // A new directory and a new datastore folder for each case keep the names taken in one
        // case from counting as taken in the next.
        OvTempDir dir;
        for (const OvString& name : c.onDisk)
            touch(dir, name);
        const OvDsId folder = saveFolder(L"folder");
        for (const OvString& name : c.inFolder)
            saveGroup(name, folder, true);
        // The marker shows that a failed call leaves the output alone: the empty name must return
        // false and keep this text.
        OvString out = L"unchanged";
        // An empty origin id asks for the numbered form, "(1)", "(2)" and so on, in place of
        // "(from ...)".
        const bool made = util.makeConflictName(folder, c.withOrigin ? office : OvDsId(), dir.wpath(), c.name, out);
        EXPECT_EQ(c.expected != nullptr, made);
        EXPECT_EQ(c.expected ? OvString(c.expected) : OvString(L"unchanged"), out);
    }

    // An origin that cannot be read names nothing; no folder, no look-up.
    OvTempDir dir;
    OvString out;
    // Here the origin id is valid but has no record, and the outcome is the same numbered form as
    // with no origin at all.
    ASSERT_TRUE(util.makeConflictName(OvDsId(), gone, dir.wpath(), L"report.txt", out));
    EXPECT_EQ(L"report (1).txt", out);
}

// Any computer of the account names its workspace: whatever the name, the
// conflict name is one plain name of the folder that fits the file system,
// and the path handed back joins it to the folder with '/'. A link to
// nothing takes its name like any entry.
TEST_F(OvFsSyncDsUtilTest, HostileOriginNamesGiveOnePlainNameInTheFolder)
{
    // One character written as two wide units, which takes four bytes in UTF-8. The repeated
    // string therefore has 300 units but 600 bytes, far over what a file name can hold.
    const OvString surrogatePair = L"\xD83D\xDE00";
    OvString pairs;
    for (int i = 0; i < 150; ++i)
        pairs += surrogatePair;
    struct Case {
        const char* what;
        OvString name;
        OvString origin;
        OvString expected;
    };
    // The expected lengths follow from the 255-byte limit. With 18 bytes fixed, 237 are left: 237
    // one-byte characters, 79 three-byte ones, or 59 four-byte ones, which are 118 units and leave
    // one byte unused. When name and origin are both long, 12 bytes are fixed and the other 243
    // are split 122 to 121. An extension that is too long is cut as part of the name: 2 + 243 + 10
    // bytes. The lone surrogate's literal is split because "b" would otherwise be read as another
    // hex digit.
    const std::vector<Case> cases = {
        {"parent steps", L"report.txt", L"../../x", L"report (from .._.._x).txt"},
        {"a separator", L"report.txt", L"a/b", L"report (from a_b).txt"},
        {"the parent itself", L"report.txt", L"..", L"report (from __).txt"},
        {"a backslash", L"report.txt", L"a\\b", L"report (from a_b).txt"},
        // A record's text ends at a NUL.
        {"NUL", L"report.txt", OvString(L"a\0b", 3), L"report (from a).txt"},
        {"a newline, which a local name may hold", L"report.txt", L"a\nb", L"report (from a\nb).txt"},
        {"a lone surrogate", L"report.txt", L"a\xD800" L"b", L"report (from a_b).txt"},
        {"reserved characters", L"report.txt", L"?<>:*|\"", L"report (from _______).txt"},
        // 255 bytes: 13 for "report (from ", 5 for ").txt".
        {"300 characters", L"report.txt", OvString(300, L'x'), L"report (from " + OvString(237, L'x') + L").txt"},
        {"300 three-byte characters", L"report.txt", OvString(300, L'\x4E2D'),
         L"report (from " + OvString(79, L'\x4E2D') + L").txt"},
        {"150 four-byte characters, never cut in half", L"report.txt", pairs,
         L"report (from " + pairs.substr(0, 118) + L").txt"},
        {"a long name and a long origin share the room", OvString(250, L'b') + L".txt", OvString(300, L'x'),
         OvString(122, L'b') + L" (from " + OvString(121, L'x') + L").txt"},
        {"an extension too long to be one", L"a." + OvString(250, L'e'), L"PC",
         L"a." + OvString(243, L'e') + L" (from PC)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvTempDir dir;
        OvWorkspace workspace;
        const OvDsId origin = save(workspace, c.origin, OvDsId());
        OvString out;
        OvString path;
        // The folder id is empty, so only the disk decides whether a name is free; the last
        // argument also asks for the joined path.
        ASSERT_TRUE(util.makeConflictName(OvDsId(), origin, dir.wpath(), c.name, out, &path));
        EXPECT_EQ(c.expected, out);
        EXPECT_EQ(dir.wpath() + L"/" + c.expected, path);
        // The limit applies to the encoded bytes, so the name is converted before it is measured;
        // counting wide characters would let the three-byte case through.
        EXPECT_LE(ovToOsString(out).size(), 255u);
    }

    OvTempDir dir;
    OvWorkspace workspace;
    const OvDsId origin = save(workspace, L"PC", OvDsId());
    // A check that follows links would report this name as free, because the target does not
    // exist. The expected " - 2" shows that the link itself counts.
    ASSERT_EQ(0, ::symlink("/nowhere/at/all", dir.file("report (from PC).txt").c_str()));
    OvString out;
    ASSERT_TRUE(util.makeConflictName(OvDsId(), origin, dir.wpath(), L"report.txt", out));
    EXPECT_EQ(L"report (from PC - 2).txt", out);
}

TEST_F(OvFsSyncDsUtilTest, ConflictNamesGiveUpAfterSixtyFourCandidates)
{
    OvTempDir dir;
    OvString out;
    // Candidates 1 to 63 are taken, so the 64th and last one is still handed out; once that is
    // taken too, the call fails.
    for (int n = 1; n <= 63; ++n)
        touch(dir, L"a (" + std::to_wstring(n) + L").txt");
    ASSERT_TRUE(util.makeConflictName(OvDsId(), OvDsId(), dir.wpath(), L"a.txt", out));
    EXPECT_EQ(L"a (64).txt", out);

    touch(dir, L"a (64).txt");
    out.clear();
    EXPECT_FALSE(util.makeConflictName(OvDsId(), OvDsId(), dir.wpath(), L"a.txt", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(OvFsSyncDsUtilTest, FindChildByNameTakesTheLastOfSeveralAndSaysHowMany)
{
    const OvDsId folder = saveFolder(L"folder");
    const OvDsId other = saveFolder(L"other");
    saveGroup(L"a.txt", folder, true);
    saveGroup(L"a.txt", folder, true);
    saveGroup(L"b.txt", other, true);

    OvTestLogCapture log(OvFsSyncDsUtil::s_plog, 6);
    // The output starts out holding an unrelated folder, so the checks below also prove that a
    // successful look-up replaces what was there.
    auto held = std::make_unique<OvFolder>();
    std::unique_ptr<OvDatastoreObject> out = std::move(held);
    ASSERT_TRUE(util.findChildByName(folder, L"a.txt", out));
    ASSERT_TRUE(out);
    EXPECT_EQ(L"a.txt", out->getDn());
    EXPECT_EQ(folder, OvDsId(folderOf(*out)));
    EXPECT_TRUE(log.contains(L"found 2 objects named \"a.txt\" in parent folder " + folder.getPath()));

    // Another folder's child, or another case, is not found.
    std::unique_ptr<OvDatastoreObject> none;
    EXPECT_FALSE(util.findChildByName(folder, L"b.txt", none));
    EXPECT_FALSE(util.findChildByName(folder, L"A.TXT", none));
    EXPECT_FALSE(none);
    ASSERT_TRUE(util.findChildByName(other, L"b.txt", none));
    // Still one message: neither the two misses nor the single match logged anything at the
    // captured level, only the duplicate did.
    EXPECT_EQ(1u, log.messages().size());
}

TEST_F(OvFsSyncDsUtilTest, RecycleBinTakesFoldersAndGroupsWithTheirDeletionTime)
{
    // The clock is replaced before anything is moved, so the deletion time can be compared
    // exactly. It counts milliseconds while the record keeps seconds, hence the division by 1000
    // below.
    OvTestMillisClock clock;
    OvDsId bin;
    OvDsIdManager::instance().getRecycleBinFolderDsId(kTestUserId, bin);
    const OvDsId parent = saveFolder(L"parent");
    const std::vector<OvDsId> ids = {saveFolder(L"sub", parent), saveGroup(L"a.txt", parent, true)};
    for (const OvDsId& id : ids) {
        SCOPED_TRACE(ovToOsString(id.getPath()));
        std::unique_ptr<OvDatastoreObject> object = load(id);
        ASSERT_TRUE(object);
        ASSERT_TRUE(util.reparentToRecycleBin(*object));
        std::unique_ptr<OvDatastoreObject> stored = load(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(bin, OvDsId(folderOf(*stored)));
        // Being in the bin is not enough: the old parent's membership must be gone as well, or the
        // object would be listed in both folders.
        EXPECT_FALSE(stored->findMembership(parent, OvFolder::kChildVector, false));
        const auto* folder = dynamic_cast<OvFolder*>(stored.get());
        const auto* group = dynamic_cast<OvFileGroup*>(stored.get());
        EXPECT_EQ(OvTestMillisClock::kStart / 1000, folder ? folder->getDateDeleted() : group->getDateDeleted());
    }

    // Neither a folder nor a group; a folder without a parent.
    OvWorkspace workspace;
    save(workspace, L"ws", parent);
    EXPECT_FALSE(util.reparentToRecycleBin(workspace));
    std::unique_ptr<OvDatastoreObject> top = load(saveFolder(L"top"));
    ASSERT_TRUE(top);
    EXPECT_FALSE(util.reparentToRecycleBin(*top));
    // Loaded again to show that the refused move stored no membership either.
    EXPECT_TRUE(folderOf(*load(top->getPath())).isEmpty());
}

TEST_F(OvFsSyncDsUtilTest, RenamesAndMovesSaveOnlyWhatChanged)
{
    const OvDsId from = saveFolder(L"from");
    const OvDsId to = saveFolder(L"to");
    const OvDsId id = saveGroup(L"a.txt", from, true);

    ASSERT_TRUE(util.renameObject(id, L"a.txt"));
    // Renaming to the current name succeeds without a save. The fixture's own saves don't go
    // through this counter, or it would not be zero here.
    EXPECT_EQ(0, saver.saves);
    ASSERT_TRUE(util.renameObject(id, L"b.txt"));
    EXPECT_EQ(1, saver.saves);
    EXPECT_EQ(L"b.txt", load(id)->getDn());
    EXPECT_FALSE(util.renameObject(reserve(), L"c.txt"));

    ASSERT_TRUE(util.reparentObject(id, to, L"c.txt"));
    std::unique_ptr<OvDatastoreObject> moved = load(id);
    EXPECT_EQ(to, OvDsId(folderOf(*moved)));
    EXPECT_EQ(L"c.txt", moved->getDn());
    // An empty name means the object keeps the one it has, so "c.txt" survives the move back.
    ASSERT_TRUE(util.reparentObject(id, from, L""));
    moved = load(id);
    EXPECT_EQ(from, OvDsId(folderOf(*moved)));
    EXPECT_EQ(L"c.txt", moved->getDn());

    // A missing child, or one without a folder, moves nowhere.
    OvTestLogCapture log(OvFsSyncDsUtil::s_plog, 5);
    EXPECT_FALSE(util.reparentObject(reserve(), to, L""));
    // The folder "from" was saved without a parent, so there is no old membership to replace and
    // the move is refused with the logged message.
    EXPECT_FALSE(util.reparentObject(from, to, L""));
    EXPECT_TRUE(log.contains(L"failed retrieving old parent"));
}

TEST_F(OvFsSyncDsUtilTest, NewFileGroupsAreUnsavedUnderTheirFolder)
{
    const OvDsId folder = saveFolder(L"folder");
    std::unique_ptr<OvFileGroup> made = util.createFileObject(L"a.txt", folder, OvDsId());
    ASSERT_TRUE(made);
    EXPECT_EQ(L"a.txt", made->getDn());
    EXPECT_EQ(folder, OvDsId(folderOf(*made)));
    EXPECT_TRUE(made->getPath().isValid());
    int32_t status = 0;
    // The group already has a valid id but no record under it; saving is left to the caller.
    EXPECT_FALSE(load(made->getPath(), &status));
    EXPECT_NE(0, status);

    const OvDsId given = reserve();
    // A given id is used as it is, while the empty id above made the helper supply one.
    made = util.createFileObject(L"b.txt", folder, given);
    ASSERT_TRUE(made);
    EXPECT_EQ(given, made->getPath());
}

TEST_F(OvFsSyncDsUtilTest, DetachingLeavesCachedSkippedAndLocalOnlyVersions)
{
    OvFileGroup group;
    group.setPath(reserve());
    // Three versions that differ in one respect each: "cached" has a cache name, "skipped" is the
    // key passed to the call, and "plain" has neither, so it alone loses its local copy and
    // storage key.
    for (const wchar_t* key : {L"plain", L"cached", L"skipped"}) {
        OvFileInfo version;
        version.setPresentOnServer(true);
        version.setHaveLocalCopy(true);
        version.setStorageKey(OvString(L"s-") + key);
        if (OvString(key) == L"cached")
            version.setCacheName(L"small_file");
        group.getGlobalMap()[key] = version;
    }
    OvFileInfo local;
    local.setHaveLocalCopy(true);
    local.setStorageKey(L"s-local");
    group.getLocalMap()[L"local"] = local;
    const OvDsId id = save(group, L"a.txt", saveFolder(L"folder"));

    ASSERT_TRUE(util.markFileObjectAsNotLocal(id, L"skipped"));
    std::unique_ptr<OvDatastoreObject> stored = load(id);
    auto* detached = dynamic_cast<OvFileGroup*>(stored.get());
    ASSERT_TRUE(detached);
    struct Expect {
        const wchar_t* key;
        bool local;
        bool have;
        const wchar_t* storage;
    };
    for (const Expect& e : {Expect{L"plain", false, false, L""}, Expect{L"cached", false, true, L"s-cached"},
                            Expect{L"skipped", false, true, L"s-skipped"}, Expect{L"local", true, true, L"s-local"}}) {
        const auto& map = e.local ? detached->getLocalMap() : detached->getGlobalMap();
        ASSERT_EQ(1u, map.count(e.key)) << ovToOsString(e.key);
        EXPECT_EQ(e.have, map.at(e.key).haveLocalCopy()) << ovToOsString(e.key);
        EXPECT_EQ(e.storage, map.at(e.key).getStorageKey()) << ovToOsString(e.key);
    }

    // A record that is not a file group and an id without a record both return false.
    EXPECT_FALSE(util.markFileObjectAsNotLocal(saveFolder(L"not a group"), L""));
    EXPECT_FALSE(util.markFileObjectAsNotLocal(reserve(), L""));
}

// A file placed for the first time: nothing to detach, so the group is not
// saved again (each save reaches the engine as one more change to handle).
TEST_F(OvFsSyncDsUtilTest, DetachingNothingLeavesTheGroupUnsaved)
{
    OvFileGroup group;
    group.setPath(reserve());
    OvFileInfo placed;
    placed.setPresentOnServer(true);
    placed.setHaveLocalCopy(true);
    placed.setStorageKey(L"s-placed");
    group.getGlobalMap()[L"placed"] = placed;
    OvFileInfo cached;
    cached.setPresentOnServer(true);
    cached.setHaveLocalCopy(true);
    cached.setStorageKey(L"s-cached");
    cached.setCacheName(L"small_file");
    group.getGlobalMap()[L"cached"] = cached;
    // A version without a local copy has nothing to detach, so it must not cause a save either.
    group.getGlobalMap()[L"elsewhere"].setPresentOnServer(true);
    const OvDsId id = save(group, L"b.txt", saveFolder(L"folder"));
    // The change number rises when the group is saved, so comparing it before and after shows
    // whether a save took place.
    const int64_t before = load(id)->getClch();

    // Having nothing to do still counts as success: "placed" is skipped by key and "cached" by its
    // cache name.
    ASSERT_TRUE(util.markFileObjectAsNotLocal(id, L"placed"));
    EXPECT_EQ(before, load(id)->getClch());

    // The same group with the placed version not skipped is detached.
    ASSERT_TRUE(util.markFileObjectAsNotLocal(id, L""));
    std::unique_ptr<OvDatastoreObject> stored = load(id);
    EXPECT_LT(before, stored->getClch());
    EXPECT_FALSE(dynamic_cast<OvFileGroup*>(stored.get())->getGlobalMap().at(L"placed").haveLocalCopy());
}

} // namespace
