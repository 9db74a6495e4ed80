// The folder record: its fields in the record, the well-known folders, the
// default gallery permissions and the "filefolder" memberships.
#include "OvFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "OvChildSpec.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvRecordTypesTestUtil.h"
#include "OvRootFolder.h"
#include "OvWorkspace.h"

TEST(OvFolderTest, FieldsAtTheirDefaultsStayOutOfTheRecordAndEveryFieldSurvivesTheBytes)
{
    const std::set<std::string> ownFields = {"folder_type",     "gallery_dn",       "share_desc", "date_deleted",
                                             "is_bundle",       "gallery_visible",  "gallery_organized"};
    // Kept until the end of the test, where it is loaded over a folder holding other values.
    const OvRecord fresh = OvFolder().getRecord();
    for (const std::string& name : ownFields)
        EXPECT_EQ(0u, ovFieldNames(fresh).count(name)) << name;

    // The values for the fields listed above must differ from the defaults, or the field would be
    // left out of the record and the count of 1 below would fail. That is why "gallery_visible" is
    // set to false here.
    OvFolder folder;
    folder.setPath(OvPath(L"/ov/5/f_1"));
    folder.setFolderType(OvFolder::kPicturesFolder);
    folder.setGalleryName(L"Trips");
    folder.setShareDescription(L"for the family");
    folder.setDateDeleted(-7);
    folder.setBundle(true);
    folder.setGalleryVisible(false);
    folder.setGalleryOrganized(true);
    folder.setLfn(L"local name");
    const OvRecord saved = ovThroughBytes(folder.getRecord());
    for (const std::string& name : ownFields)
        EXPECT_EQ(1u, ovFieldNames(saved).count(name)) << name;

    // Loaded from the serialised bytes, so a field that reached the record but not its byte form
    // would show up here.
    OvFolder loaded;
    loaded.load(saved);
    EXPECT_EQ(uint32_t(OvFolder::kPicturesFolder), loaded.getFolderType());
    EXPECT_EQ(L"Trips", loaded.getGalleryName());
    EXPECT_EQ(L"for the family", loaded.getShareDescription());
    EXPECT_EQ(-7, loaded.getDateDeleted());
    EXPECT_TRUE(loaded.isBundle());
    EXPECT_FALSE(loaded.isGalleryVisible());
    EXPECT_TRUE(loaded.isGalleryOrganized());
    EXPECT_EQ(L"local name", loaded.getLfn());

    // A record without the fields loads the defaults, "gallery_visible" true.
    OvFolder defaults;
    // Moved away from the defaults first: load has to put them back, and a load that merely
    // skipped absent fields would leave false and 3.
    defaults.setGalleryVisible(false);
    defaults.setFolderType(3);
    defaults.load(fresh);
    EXPECT_TRUE(defaults.isGalleryVisible());
    EXPECT_EQ(0u, defaults.getFolderType());
}

TEST(OvFolderTest, RecordsComeBackAsTheirOwnClasses)
{
    OvFolder folder;
    folder.setPath(OvPath(L"/ov/5/f_1"));
    OvRootFolder root;
    root.setPath(OvPath(L"/ov/5/r_1"));
    OvWorkspace workspace;
    workspace.setPath(OvPath(L"/ov/5/w_1"));
    struct Case {
        OvDatastoreObject* object;
        const char* base;
        uint32_t sp;
    };
    // The base is looked up in the type chain the record itself carries, so a type registered
    // under the wrong base fails here even if its fields are right.
    for (const Case& c : {Case{&folder, "OvCollection", 3000}, Case{&root, "OvFolder", 4000},
                          Case{&workspace, "OvCollection", 5000}}) {
        // typeid gives the dynamic class only through a reference to a polymorphic type; the
        // pointer itself would give OvDatastoreObject.
        const OvObject& original = *c.object;
        EXPECT_EQ(c.sp, c.object->getSp()) << typeid(original).name();
        const OvRecord record = ovThroughBytes(c.object->getRecord());
        EXPECT_TRUE(record.getObjectType().isA(OvString(ovFromOsString(c.base)))) << typeid(original).name();
        // createFromRecord takes ownership of the record it is given, hence the copy. It chooses
        // the class from the record, as no class is named in the call.
        std::unique_ptr<OvDatastoreObject> made =
            OvDatastoreObject::createFromRecord(std::make_unique<OvRecord>(record));
        ASSERT_TRUE(made);
        const OvObject& back = *made;
        EXPECT_EQ(typeid(original), typeid(back));
        EXPECT_EQ(c.object->getPath(), made->getPath());
    }
}

TEST(OvFolderTest, NewFoldersShareTheirGalleryReadOnlyAndTakeComments)
{
    const OvFolder folder;
    ASSERT_TRUE(folder.hasPermSet(L"default_perms"));
    const OvPermissionsSet& perms = folder.getPermSet(L"default_perms");
    // The whole map is compared, so an additional vector with a permission would fail as well as a
    // changed level. Comments get 3, the other two 1.
    EXPECT_EQ((std::map<OvString, uint32_t>{{L"comments", 3}, {L"gallery", 1}, {L"share_list", 1}}), perms.getMap());
    EXPECT_EQ(1u, perms.getColPerms());
}

TEST(OvFolderTest, OnlyTheWellKnownFolderOfItsOwnBucketVerifies)
{
    // The identifier builders share one signature, bucket in and identifier out, so a member
    // pointer can pair each folder type with its builder.
    const OvDsIdManager& ids = OvDsIdManager::instance();
    using Builder = OvDsId& (OvDsIdManager::*)(int32_t, OvDsId&) const;
    struct Case {
        uint32_t type;
        Builder builder;
    };
    const std::vector<Case> cases = {
        {OvFolder::kRecycleBinFolder, &OvDsIdManager::getRecycleBinFolderDsId},
        {OvFolder::kWebRootFolder, &OvDsIdManager::getWebRootFolderDsId},
        {OvFolder::kWebCarrystashFolder, &OvDsIdManager::getWebCarrystashFolderDsId},
        {OvFolder::kWebMobilePhotosFolder, &OvDsIdManager::getWebMobilePhotosFolderDsId},
        {OvFolder::kDocumentsFolder, &OvDsIdManager::getDocumentsFolderDsId},
        {OvFolder::kPicturesFolder, &OvDsIdManager::getPicturesFolderDsId},
        {OvFolder::kMusicFolder, &OvDsIdManager::getMusicFolderDsId},
        {OvFolder::kVideosFolder, &OvDsIdManager::getVideosFolderDsId},
    };
    for (const Case& c : cases) {
        // Two buckets show that the expected identifier follows the bucket in the folder's own
        // path and is not tied to one fixed bucket.
        for (int32_t bucket : {12, 13}) {
            OvDsId own;
            (ids.*c.builder)(bucket, own);
            OvFolder folder;
            folder.setFolderType(c.type);
            folder.setPath(own);
            EXPECT_TRUE(folder.verifySpecialFolder()) << c.type << " in " << bucket;
        }
        // From here on bucket 12's identifier is used, and the type or the path is made wrong one
        // at a time.
        OvDsId own;
        (ids.*c.builder)(12, own);
        OvFolder folder;
        // Another kind's identifier, or an ordinary folder claiming the
        // kind, is not the well-known folder.
        folder.setPath(own);
        // The type plus one claims a different kind. Videos, the last row, takes music instead of
        // stepping past the end.
        folder.setFolderType(c.type == OvFolder::kVideosFolder ? OvFolder::kMusicFolder : c.type + 1);
        EXPECT_FALSE(folder.verifySpecialFolder()) << c.type;
        folder.setFolderType(c.type);
        folder.setPath(OvPath(L"/ov/12/f_1"));
        EXPECT_FALSE(folder.verifySpecialFolder()) << c.type;
        // Types 0 and 9 belong to no row, so even a genuine well-known identifier does not verify
        // under them.
        folder.setPath(own);
        for (uint32_t type : {0u, 9u}) {
            folder.setFolderType(type);
            EXPECT_FALSE(folder.verifySpecialFolder()) << type;
        }
    }
}

TEST(OvFolderTest, MembersBelongToOneFolderAtATime)
{
    OvFolder unsaved;
    OvDatastoreObject file;
    // A membership refers to the folder by its path, so a folder without one is refused in both
    // directions and the file must stay untouched.
    EXPECT_EQ(OvFolder::kNoPath, OvFolder::addChild(unsaved, file));
    EXPECT_EQ(OvFolder::kNoPath, OvFolder::removeChild(unsaved, file));
    EXPECT_TRUE(file.getMemberships().empty());
    EXPECT_EQ(OvFolder::kNotInResultSet, OvFolder::loadChildren(unsaved));

    OvFolder a, b;
    a.setPath(OvPath(L"/ov/5/a"));
    b.setPath(OvPath(L"/ov/5/b"));
    // Only the folder needs a path; the file has none here and is still accepted.
    ASSERT_EQ(OvFolder::kOk, OvFolder::addChild(a, file));
    const OvRefVectorMembership* inA = file.findMembership(a.getPath(), L"filefolder", false);
    ASSERT_TRUE(inA);
    EXPECT_TRUE(inA->isSingleEntry());

    // The new folder comes before the old one in the arguments. The membership inA pointed to is
    // gone afterwards, so it is not read again.
    OvFolder::moveToFolder(file, b.getPath(), a.getPath());
    EXPECT_FALSE(file.findMembership(a.getPath(), L"filefolder", false));
    ASSERT_TRUE(file.findMembership(b.getPath(), L"filefolder", false));
    // What a folder view asks for finds the member in its new folder only.
    const OvRecord record = ovThroughBytes(file.getRecord());
    // The spec is matched against the serialised record, not the object, so the membership has to
    // survive the bytes to be found.
    EXPECT_TRUE(OvFolder::createChildSpec(b.getPath())->testMembership(record));
    EXPECT_FALSE(OvFolder::createChildSpec(a.getPath())->testMembership(record));
    EXPECT_TRUE(OvFolder::createChildSpec(b.getPath())->isSingleEntry());

    ASSERT_EQ(OvFolder::kOk, OvFolder::removeChild(b, file));
    // The record is built again because the one above still carries the membership that was just
    // removed.
    EXPECT_FALSE(OvFolder::createChildSpec(b.getPath())->testMembership(ovThroughBytes(file.getRecord())));
}
