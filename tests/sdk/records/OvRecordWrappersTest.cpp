// The wrappers through which a program sees the core's records: user data
// and its flags, the folder-type table, membership status, root-folder-only
// operations on plain folders, version look-ups and cache paths, adding a
// version from a local file, and the photo wrapper.
#include "OvRecordImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OvDatastoreSession.h"
#include "OvExclusionIterator.h"
#include "OvExportedFolder.h"
#include "OvFileFolderIterator.h"
#include "OvFileGroup.h"
#include "OvFileGroupImpl.h"
#include "OvFileInfo.h"
#include "OvFileInfoImpl.h"
#include "OvFileKeySource.h"
#include "OvFolder.h"
#include "OvFolderImpl.h"
#include "OvPath.h"
#include "OvPhoto.h"
#include "OvPhotoImpl.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRecordField.h"
#include "OvResultSet.h"
#include "OvRsQueryListener.h"
#include "OvRootFolder.h"
#include "OvStorageManager.h"
#include "OvTempDir.h"
#include "OvTestLocalStorage.h"
#include "OvTestMemSession.h"
#include "OvWorkspace.h"
#include "OvWorkspaceImpl.h"
#include "OvWorkspaceMappingIterator.h"

namespace {

// Streaming or comparing a null wchar_t pointer as a std::wstring is undefined, so a null becomes
// visible text and a failed expectation prints "(null)" instead of crashing.
std::wstring wrapperTestText(const wchar_t* text) { return text ? text : L"(null)"; }

// Takes a new string handed across the interface.
std::wstring wrapperTestTake(wchar_t* text)
{
    // The text is copied before the buffer goes, and delete[] accepts null, so a null result comes
    // back as "(null)". Use this only for strings the caller owns, such as those of getMappedPath,
    // getParentFolderPath and getCachePath. Text that stays with its wrapper, such as getPath or
    // getUserData, goes through wrapperTestText.
    std::wstring out = wrapperTestText(text);
    delete[] text;
    return out;
}

} // namespace

TEST(OvRecordWrappersTest, UserDataIsNullUntilSetNonEmptyAndTravelsOnlyWhenSynced)
{
    OvFolder folder;
    folder.setPath(OvPath(L"/ov/5/f_1"));
    OVIMPL::OvFolderImpl wrapper(&folder);
    EXPECT_EQ(nullptr, wrapper.getUserData("colour"));
    // An empty value and a null one both leave the key reading as null, so a program cannot tell a
    // key set to nothing from one not set at all.
    wrapper.setUserData("colour", L"", true);
    EXPECT_EQ(nullptr, wrapper.getUserData("colour"));
    wrapper.setUserData("colour", nullptr, true);
    EXPECT_EQ(nullptr, wrapper.getUserData("colour"));

    struct FlagCase {
        bool synced;
        uint8_t flags;
    };
    // A value changes from local to synced and back: the flags follow.
    for (const FlagCase& c : {FlagCase{false, OvRecordField::FLAG_LOCAL}, FlagCase{true, 0},
                              FlagCase{false, OvRecordField::FLAG_LOCAL}}) {
        // The value changes together with the flag, red, blue, red. The third pass shows that a
        // field which was synced gets its local flag back, not just that a new field starts with
        // it.
        wrapper.setUserData("colour", c.synced ? L"blue" : L"red", c.synced);
        // This reads the wrapped folder's own record, where the key "colour" is held as the field
        // "sdk:colour". A synced value has no flags at all, and a local one has exactly
        // FLAG_LOCAL.
        EXPECT_EQ(c.flags, folder.getRecord().findField("sdk:colour").getFlags()) << c.synced;
        EXPECT_EQ(std::wstring(c.synced ? L"blue" : L"red"), wrapperTestText(wrapper.getUserData("colour")));
    }
    // The pointer handed out stays valid while other keys are read.
    const wchar_t* colour = wrapper.getUserData("colour");
    // Looking up a key that has no value is the step that could disturb the text behind the
    // earlier pointer, so it stands between fetching that pointer and reading it.
    EXPECT_EQ(nullptr, wrapper.getUserData("size"));
    EXPECT_EQ(std::wstring(L"red"), wrapperTestText(colour));

    EXPECT_EQ(std::wstring(L"/ov/5/f_1"), wrapperTestText(wrapper.getPath()));
    EXPECT_EQ(nullptr, wrapper.getDisplayName());
    wrapper.setDisplayName(L"Trips");
    EXPECT_EQ(std::wstring(L"Trips"), wrapperTestText(wrapper.getDisplayName()));
    // The wrapper hands back the very object it was built on, not a copy. The cast gives both
    // sides the same pointer type for the comparison.
    EXPECT_EQ(static_cast<OvDatastoreObject*>(&folder), wrapper.getObjectRef());
    // Outside a result set there is nothing to save through.
    EXPECT_FALSE(wrapper.save());
}

TEST(OvRecordWrappersTest, FolderTypesTranslateBothWaysAndUnknownOnesReadAsOrdinary)
{
    struct TypeCase {
        uint32_t stored;
        int seen;
    };
    // Stored types 0 to 4 are seen unchanged, while 5 to 9 run in reverse, seen = 14 - stored: 5
    // is seen as 9, 6 as 8, and 7 as itself. The stored 12 lies outside the table and is seen as
    // 0.
    const std::vector<TypeCase> cases = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 9},
                                         {6, 8}, {7, 7}, {8, 6}, {9, 5}, {12, 0}};
    for (const TypeCase& c : cases) {
        OvFolder folder;
        OVIMPL::OvFolderImpl wrapper(&folder);
        folder.setFolderType(c.stored);
        EXPECT_EQ(c.seen, wrapper.getFolderType()) << c.stored;
        // Only 0 to 9 can make the way back. The stored 12 is seen as 0, and writing 0 stores 0,
        // not 12.
        if (c.stored <= 9) {
            // The folder already holds the expected number here, so a different one is planted
            // first. Without it a setter that did nothing would pass.
            folder.setFolderType(77);
            wrapper.setFolderType(c.seen);
            EXPECT_EQ(c.stored, folder.getFolderType()) << c.seen;
        }
    }
    OvFolder folder;
    OVIMPL::OvFolderImpl wrapper(&folder);
    // The values -1 and 10 lie just outside the 0 to 9 that a program may pass. An unknown type is
    // stored as 0 rather than kept as given.
    for (const int unknown : {-1, 10, 12}) {
        wrapper.setFolderType(unknown);
        EXPECT_EQ(0u, folder.getFolderType()) << unknown;
    }
}

TEST(OvRecordWrappersTest, MembershipStatusAndRootFolderOperationsOnAPlainFolder)
{
    OvFolder saved;
    saved.setPath(OvPath(L"/ov/5/f_1"));
    OvFolder unsaved;
    OvFolder child;
    child.setPath(OvPath(L"/ov/5/f_2"));
    OvFileGroup file;
    file.setPath(OvPath(L"/ov/5/g_1"));
    // The wrappers keep plain pointers to objects on the stack. Those objects are declared first,
    // so they outlive their wrappers.
    OVIMPL::OvFolderImpl savedWrapper(&saved);
    OVIMPL::OvFolderImpl unsavedWrapper(&unsaved);
    OVIMPL::OvFolderImpl childWrapper(&child);
    OVIMPL::OvFileGroupImpl fileWrapper(&file);

    // In no result set: the members cannot be loaded (1), seen as 5.
    EXPECT_EQ(5, savedWrapper.addFolder(&childWrapper));
    EXPECT_EQ(5, savedWrapper.addFile(&fileWrapper));
    // A folder without path: moves report the folder's own 3.
    EXPECT_EQ(3, unsavedWrapper.moveFolder(&childWrapper, nullptr));
    // The source is a saved folder this time, and null in the call before. The answer is 3 both
    // times, so the destination's missing path decides it.
    EXPECT_EQ(3, unsavedWrapper.moveFile(&fileWrapper, &savedWrapper));
    // Null members are failures, never a throw.
    EXPECT_EQ(5, savedWrapper.addFolder(nullptr));
    EXPECT_EQ(5, savedWrapper.removeFile(nullptr));
    EXPECT_EQ(5, savedWrapper.moveFolder(nullptr, &childWrapper));

    // A move from one saved folder to another takes the only parent along.
    OvFolder target;
    target.setPath(OvPath(L"/ov/5/f_3"));
    OVIMPL::OvFolderImpl targetWrapper(&target);
    // A move is called on the destination, with the folder being left as the second argument.
    // Unlike addFile above, it succeeds although neither folder is in a result set.
    EXPECT_EQ(0, targetWrapper.moveFile(&fileWrapper, &savedWrapper));
    EXPECT_EQ(std::wstring(L"/ov/5/f_3"), wrapperTestTake(fileWrapper.getParentFolderPath()));
    EXPECT_EQ(0, targetWrapper.removeFile(&fileWrapper));
    EXPECT_EQ(nullptr, fileWrapper.getParentFolderPath());

    EXPECT_FALSE(savedWrapper.isRootFolder());
    EXPECT_FALSE(savedWrapper.isFile());
    EXPECT_EQ(nullptr, savedWrapper.getMappedPath(L"/ov/5/ws_1"));
    // A plain folder gives a null iterator here, whereas getChildren below gives a real but empty
    // one. Callers must therefore check these two for null before walking them.
    EXPECT_EQ(nullptr, savedWrapper.getExclusions());
    EXPECT_EQ(nullptr, savedWrapper.getWorkspaceMappings());
    EXPECT_EQ(0, savedWrapper.getWorkspaceMappingCount());
    // The call has no result to check. It only has to return without throwing on a folder that
    // cannot hold exclusions.
    savedWrapper.setExcluded(L"a/b", true);
    EXPECT_FALSE(savedWrapper.canShare());

    // An iterator over no members: nothing next, however often asked.
    std::unique_ptr<OV::OvFileFolderIterator> children(savedWrapper.getChildren());
    ASSERT_TRUE(children);
    EXPECT_FALSE(children->hasNext());
    EXPECT_EQ(nullptr, children->next());
    EXPECT_EQ(nullptr, children->next());
    EXPECT_EQ(0, savedWrapper.getChildCount());
}

TEST(OvRecordWrappersTest, RootFolderExclusionsAndMappings)
{
    OvRootFolder root;
    root.setPath(OvPath(L"/ov/5/r_1"));
    ASSERT_TRUE(root.addToWorkspace(OvDsId(OvPath(L"/ov/5/ws_1")), L"/home/u/Docs"));
    ASSERT_TRUE(root.addToWorkspace(OvDsId(OvPath(L"/ov/5/ws_2")), L"/home/v/Docs"));
    OVIMPL::OvFolderImpl wrapper(&root);
    EXPECT_TRUE(wrapper.isRootFolder());
    EXPECT_EQ(2, wrapper.getWorkspaceMappingCount());
    // The second workspace is asked for, so an answer that simply took the first mapping would
    // fail.
    EXPECT_EQ(std::wstring(L"/home/v/Docs"), wrapperTestTake(wrapper.getMappedPath(L"/ov/5/ws_2")));
    EXPECT_EQ(nullptr, wrapper.getMappedPath(L"/ov/5/ws_3"));

    std::unique_ptr<OV::OvWorkspaceMappingIterator> mappings(wrapper.getWorkspaceMappings());
    std::vector<std::wstring> seen;
    while (mappings->hasNext()) {
        // This iterator starts before the first mapping: next moves it and returns whether it
        // stands on one, and the getters then read that mapping. The exclusion iterator below
        // differs, since its next returns the text itself and null at the end.
        ASSERT_TRUE(mappings->next());
        seen.push_back(wrapperTestText(mappings->getWorkspaceId()) + L"=" + wrapperTestText(mappings->getLocalPath()));
    }
    EXPECT_FALSE(mappings->next());
    EXPECT_EQ((std::vector<std::wstring>{L"/ov/5/ws_1=/home/u/Docs", L"/ov/5/ws_2=/home/v/Docs"}), seen);

    // Exclusions can be read back at once, without a save, although this root folder is in no
    // result set.
    wrapper.setExcluded(L"a/b", true);
    wrapper.setExcluded(L"c", true);
    std::unique_ptr<OV::OvExclusionIterator> exclusions(wrapper.getExclusions());
    std::vector<std::wstring> excluded;
    while (exclusions->hasNext())
        excluded.push_back(wrapperTestText(exclusions->next()));
    EXPECT_EQ(nullptr, exclusions->next());
    EXPECT_EQ((std::vector<std::wstring>{L"a/b", L"c"}), excluded);
}

// Sets up a file group with its local store in a temporary directory, and with a key maker of its
// own so that new versions can be given keys.
class OvRecordWrappersFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The maker is shared by the whole process, so the old one is kept for TearDown. The key
        // source is static: its counter runs on from test to test, so no test may count on an
        // exact key.
        m_previousKeys = OvFileKeySource::setMaker([]() -> OvFileKeySource* {
            static WrapperTestKeys keys;
            return &keys;
        });
        m_group.setPath(OvPath(L"/ov/7/g_1"));
    }
    void TearDown() override
    {
        OvFileKeySource::setMaker(m_previousKeys);
    }

    // File keys of volume 7, counting up.
    class WrapperTestKeys : public OvFileKeySource {
    public:
        bool generateKeyArgs(const OvPath&, uint32_t& volumeId, int64_t& counter) override
        {
            volumeId = 7;
            counter = ++m_counter;
            return true;
        }

    private:
        int64_t m_counter = 0;
    };

    OvFileKeySource::Maker m_previousKeys = nullptr;
    OvTempDir m_dir;
    // Built from m_dir, so it must be declared after it. Destruction runs the other way, and the
    // storage is gone before its directory is.
    OvTestLocalStorage m_storage{m_dir.wfile("store")};
    OvFileGroup m_group;
};

TEST_F(OvRecordWrappersFileTest, VersionLookUpsAndCachePaths)
{
    OVIMPL::OvFileGroupImpl wrapper(&m_group);
    EXPECT_TRUE(wrapper.isFile());
    OvFileInfo version;
    version.setTotalSize(10);
    m_group.addGlobalFile(L"1_1", version);
    // An empty key would pick some version: never looked up.
    EXPECT_EQ(nullptr, wrapper.getFileInfo(nullptr));
    EXPECT_EQ(nullptr, wrapper.getFileInfo(L""));
    EXPECT_EQ(nullptr, wrapper.getFileInfo(L"2_2"));
    EXPECT_EQ(nullptr, wrapper.getOriginalFileInfo());
    std::unique_ptr<OV::OvFileInfo> info(wrapper.getFileInfo(L"1_1"));
    ASSERT_TRUE(info);
    EXPECT_EQ(std::wstring(L"1_1"), info->getKey());
    EXPECT_EQ(10, info->getTotalSize());
    // In no cache and not here: no local path.
    EXPECT_EQ(nullptr, info->getCachePath());

    ovTestWriteFile(m_dir.file("held.txt"), "abc");
    OvFileInfo held;
    held.setHaveLocalCopy(true);
    OvString key;
    // The file's path is turned into a storage key, and getCachePath must turn that key back into
    // the same path.
    OvStorageManager::pathToStorageKey(OvPath(m_dir.wfile("held.txt")), key);
    held.setStorageKey(key);
    m_group.addGlobalFile(L"1_2", held);
    std::unique_ptr<OV::OvFileInfo> heldInfo(wrapper.getFileInfo(L"1_2"));
    EXPECT_EQ(m_dir.wfile("held.txt"), wrapperTestTake(heldInfo->getCachePath()));

    // A key that names no local file has no path, and nothing is thrown.
    OvFileInfo remote;
    // The version claims a local copy on purpose, so the unusable storage key is the only thing
    // that keeps it from having a path.
    remote.setHaveLocalCopy(true);
    remote.setStorageKey(L"::not a key");
    m_group.addGlobalFile(L"1_3", remote);
    std::unique_ptr<OV::OvFileInfo> remoteInfo(wrapper.getFileInfo(L"1_3"));
    EXPECT_EQ(nullptr, remoteInfo->getCachePath());
}

TEST_F(OvRecordWrappersFileTest, AddingAVersionCopiesTheFileOrLinksItInPlace)
{
    const std::string bytes(5000, 'v');
    ovTestWriteFile(m_dir.file("doc.txt"), bytes);
    OVIMPL::OvFileGroupImpl wrapper(&m_group);

    // With false the version points at the file where it lies, and with true the bytes are copied.
    // The call returns nothing, so its effect is read from the group.
    wrapper.addVersionFromFile(m_dir.wfile("doc.txt").c_str(), false);
    // Both maps are counted together because the test does not depend on which of them takes the
    // new version.
    ASSERT_EQ(1u, m_group.getGlobalMap().size() + m_group.getLocalMap().size());
    OvString inPlaceKey;
    OvStorageManager::pathToStorageKey(OvPath(m_dir.wfile("doc.txt")), inPlaceKey);
    std::vector<OvString> keys;
    m_group.forEachFileInfo([&](const OvString& fileKey, OvFileInfo& info) {
        keys.push_back(fileKey);
        EXPECT_EQ(inPlaceKey, info.getStorageKey());
        EXPECT_EQ(0u, info.getStorageKey().rfind(L"file://", 0));
        EXPECT_TRUE(info.haveLocalCopy());
        EXPECT_EQ(5000, info.getTotalSize());
        return true;
    });

    wrapper.addVersionFromFile(m_dir.wfile("doc.txt").c_str(), true);
    // Adding the same file again makes a second version, recognised by not having the first one's
    // key. The pointer leads into the group's own entry, so it is used before anything more is
    // added.
    OvFileInfo* copied = nullptr;
    m_group.forEachFileInfo([&](const OvString& fileKey, OvFileInfo& info) {
        if (fileKey != keys[0])
            copied = &info;
        return true;
    });
    ASSERT_TRUE(copied);
    EXPECT_NE(inPlaceKey, copied->getStorageKey());
    EXPECT_TRUE(copied->haveLocalCopy());
    OvPath copyPath;
    // The copy is checked through its own storage key, which must resolve to a file with the same
    // 5000 bytes.
    ASSERT_EQ(0, OvStorageManager::storageKeyToPath(copied->getStorageKey(), copyPath));
    EXPECT_EQ(bytes, ovTestReadFile(ovToOsString(copyPath.getPath())));

    // A missing file adds nothing, reports nothing, throws nothing.
    const size_t before = m_group.getGlobalMap().size() + m_group.getLocalMap().size();
    wrapper.addVersionFromFile(m_dir.wfile("absent.txt").c_str(), false);
    wrapper.addVersionFromFile(nullptr, true);
    EXPECT_EQ(before, m_group.getGlobalMap().size() + m_group.getLocalMap().size());
}

TEST(OvRecordWrappersTest, PhotoWrapperCaptionRotationAndLargeImage)
{
    OvPhoto photo;
    photo.setPath(OvPath(L"/ov/5/p_1"));
    // A crop object with nothing set in it does not make the photo edited, so testing only whether
    // this pointer is set would give the wrong answer.
    photo.getEdits().crop = std::make_unique<OvPhotoEditCrop>();
    OVIMPL::OvPhotoImpl wrapper(&photo, false);
    EXPECT_FALSE(wrapper.isEdited());
    EXPECT_EQ(nullptr, wrapper.getCaption());
    wrapper.setCaption(L"<b>");
    // Each angle bracket is replaced by a space rather than dropped, so the caption keeps its
    // three characters.
    EXPECT_EQ(std::wstring(L" b "), wrapperTestText(wrapper.getCaption()));
    wrapper.setRotation(7);
    // Rotation 7 reads back as 3, the remainder after dividing by 4.
    EXPECT_EQ(3, wrapper.getRotation());
    wrapper.setRotation(-1);
    // A plain C++ remainder would give -1 % 4 = -1, but the rotation must still read as 3.
    EXPECT_EQ(3, wrapper.getRotation());
    EXPECT_EQ(nullptr, wrapper.getLargeImageFileInfo());
    // The large image is found by its version key. The lookup gave null just before, when the
    // photo had no version under this key.
    photo.addGlobalFile(L"jpg1600x1200", OvFileInfo());
    std::unique_ptr<OV::OvFileInfo> large(wrapper.getLargeImageFileInfo());
    ASSERT_TRUE(large);
    EXPECT_EQ(std::wstring(L"jpg1600x1200"), large->getKey());
    EXPECT_EQ(std::wstring(L"/ov/5/p_1"), wrapperTestText(wrapper.getPath()));

    // An owning wrapper deletes its image (checked by the sanitizer build).
    delete new OVIMPL::OvPhotoImpl(new OvPhoto(), true);
}

// Folders held by a result set over a session on an in-memory volume, as a
// view holds them.
class OvRecordWrappersSetTest : public ::testing::Test {
protected:
    // The set works on the session, so m_memSession is declared before m_set: it is built first
    // and destroyed last.
    OvRecordWrappersSetTest() : m_set(std::make_unique<OvResultSet>(&m_memSession.session())) {}

    // The set's own object for the record, delivered as its query would.
    OvDatastoreObject* deliver(OvDatastoreObject& object)
    {
        // Both numbers are set before the record is copied, so the copy carries them. The caller's
        // object is changed too, and it must already have its path, by which the set is asked
        // below.
        object.setChid(1);
        object.setRsch(1);
        // The set receives a copy of the record and makes its own object from it. Tests wrap that
        // returned object, since the one passed in stays outside the set and could not be saved
        // through it.
        m_set->getQueryListener()->handleUpdate(std::make_unique<OvRecord>(object.getRecord()), nullptr, false);
        return m_set->getObject(object.getPath());
    }

    OvTestMemSession m_memSession{2};
    OvDatastoreSession* m_session = &m_memSession.session();
    OvTestMemVolume& m_volume = m_memSession.volume();
    std::unique_ptr<OvResultSet> m_set;
};

TEST_F(OvRecordWrappersSetTest, SaveIsTrueWhenTheSetSavedAndTheSetTakesTheSavedState)
{
    OvFolder folder;
    folder.setPath(OvPath(L"/ov/7/f_1"));
    // The cast gives null both when the set holds no such object and when it holds one of another
    // type, so the single assertion below covers both.
    auto* held = dynamic_cast<OvFolder*>(deliver(folder));
    ASSERT_NE(nullptr, held);
    OVIMPL::OvFolderImpl wrapper(held);
    wrapper.setUserData("note", L"kept", true);
    wrapper.setDisplayName(L"Trips");
    ASSERT_TRUE(wrapper.save());
    std::unique_ptr<OvRecord> stored;
    // The record is fetched through the session instead of from the wrapper, which shows that the
    // save went beyond the object in memory.
    ASSERT_EQ(0, m_session->getRecord(stored, OvPath(L"/ov/7/f_1")));
    OvString note;
    EXPECT_EQ(OvRecord::kFieldRead, stored->getStringField("sdk:note", note));
    EXPECT_EQ(L"kept", note);
    EXPECT_EQ(OvString(L"Trips"), m_set->getObject(OvPath(L"/ov/7/f_1"))->getDn());

    // A save the volume refuses is reported as such.
    m_volume.failWith(3);
    wrapper.setDisplayName(L"Refused");
    EXPECT_FALSE(wrapper.save());
    // The refusal is lifted so that the teardown of the set and session does not run into it.
    m_volume.failWith(0);
}

TEST_F(OvRecordWrappersSetTest, MembersAddedAndWalkedInAHeldFolder)
{
    OvFolder parent;
    parent.setPath(OvPath(L"/ov/7/f_1"));
    auto* held = dynamic_cast<OvFolder*>(deliver(parent));
    ASSERT_NE(nullptr, held);
    OVIMPL::OvFolderImpl wrapper(held);

    OvFolder child;
    child.setPath(OvPath(L"/ov/7/f_2"));
    OVIMPL::OvFolderImpl childWrapper(&child);
    // The child is in no set itself. It is enough that the parent is, where the same call on a
    // loose folder gives 5.
    EXPECT_EQ(0, wrapper.addFolder(&childWrapper));
    // The order matters: deliver copies the record as it stands, so the child must have joined the
    // parent before its record is handed to the set.
    ASSERT_NE(nullptr, deliver(child));
    OvFileGroup file;
    file.setPath(OvPath(L"/ov/7/g_1"));
    OVIMPL::OvFileGroupImpl fileWrapper(&file);
    EXPECT_EQ(0, wrapper.addFile(&fileWrapper));
    ASSERT_NE(nullptr, deliver(file));

    EXPECT_EQ(2, wrapper.getChildCount());
    std::unique_ptr<OV::OvFileFolderIterator> children(wrapper.getChildren());
    std::vector<std::wstring> seen;
    while (children->hasNext()) {
        // Each call to next gives a new wrapper that the caller must delete. Its path is copied
        // into seen while the wrapper still lives.
        std::unique_ptr<OV::OvRecord> member(children->next());
        ASSERT_TRUE(member);
        const bool isFolder = dynamic_cast<OV::OvFolder*>(member.get()) != nullptr;
        seen.push_back(std::wstring(isFolder ? L"folder " : L"file ") + wrapperTestText(member->getPath()));
    }
    EXPECT_EQ(nullptr, children->next());
    // Sorting keeps the test independent of the order in which the members are walked.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::wstring>{L"file /ov/7/g_1", L"folder /ov/7/f_2"}), seen);
}

TEST_F(OvRecordWrappersSetTest, RootFoldersJoinAndLeaveAHeldWorkspace)
{
    OvWorkspace workspace;
    workspace.setPath(OvPath(L"/ov/7/ws_1"));
    workspace.setLocal(true);
    workspace.setIcon(4);
    auto* held = dynamic_cast<OvWorkspace*>(deliver(workspace));
    ASSERT_NE(nullptr, held);
    OVIMPL::OvWorkspaceImpl wrapper(held);
    EXPECT_TRUE(wrapper.isLocalWorkspace());
    EXPECT_EQ(4, wrapper.getIcon());

    OvRootFolder root;
    root.setPath(OvPath(L"/ov/7/r_1"));
    OVIMPL::OvFolderImpl rootWrapper(&root);
    OvFolder plain;
    plain.setPath(OvPath(L"/ov/7/f_1"));
    OVIMPL::OvFolderImpl plainWrapper(&plain);

    // The steps run in the order listed and build on each other: the second is refused only
    // because the first has already mapped the root folder.
    struct Step {
        const char* what;
        std::function<int()> call;
        int status;
    };
    const std::vector<Step> steps = {
        {"add", [&] { return wrapper.addRootFolder(&rootWrapper, L"/home/u/Docs"); }, 0},
        {"add again: mapped already", [&] { return wrapper.addRootFolder(&rootWrapper, L"/home/u/Other"); }, 5},
        {"a plain folder", [&] { return wrapper.addRootFolder(&plainWrapper, L"/home/u/Plain"); }, 5},
        {"no folder", [&] { return wrapper.removeRootFolder(nullptr); }, 5},
    };
    for (const Step& s : steps)
        EXPECT_EQ(s.status, s.call()) << s.what;
    // The refused second add left the first mapping alone, so the path is still Docs and not
    // Other.
    EXPECT_EQ(std::wstring(L"/home/u/Docs"), wrapperTestTake(rootWrapper.getMappedPath(L"/ov/7/ws_1")));
    EXPECT_EQ(0, wrapper.removeRootFolder(&rootWrapper));
    EXPECT_EQ(nullptr, rootWrapper.getMappedPath(L"/ov/7/ws_1"));
    // The folder is no longer mapped, so removing it a second time fails rather than passing
    // quietly.
    EXPECT_EQ(5, wrapper.removeRootFolder(&rootWrapper));

    // A workspace in no result set cannot load its root folders (1): 5.
    OvWorkspace loose;
    loose.setPath(OvPath(L"/ov/7/ws_2"));
    OVIMPL::OvWorkspaceImpl looseWrapper(&loose);
    // The root folder was unmapped above, so this 5 comes from the loose workspace and not from an
    // earlier mapping.
    EXPECT_EQ(5, looseWrapper.addRootFolder(&rootWrapper, L"/home/u/Docs"));
}
