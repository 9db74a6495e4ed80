/*
 * Checks what a collection keeps: its permission sets, reshare flag and cover image. State is set
 * on one object, taken out as a record and loaded into another, so a value that is written but not
 * read back shows up. Damaged or absent permission set maps are loaded as well, and a lookup of a
 * missing set has to both log and throw. The last test covers how a contact group derives its
 * display name and its place under the collection type.
 */
#include "OvCollection.h"

#include <gtest/gtest.h>

#include "OvContactGroup.h"
#include "OvException.h"
#include "OvRecord.h"
#include "OvRecordTypesTestUtil.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"

TEST(OvCollectionTest, ShareListNames)
{
    struct Case {
        const wchar_t* key;
        const wchar_t* name;
    };
    // Only the exact key default_perms yields the bare name. Other keys are appended to
    // share_list_, so a change of case counts as a different key and an empty key leaves the
    // trailing underscore.
    for (const Case& c : {Case{L"default_perms", L"share_list"}, Case{L"editors", L"share_list_editors"},
                          Case{L"", L"share_list_"}, Case{L"Default_Perms", L"share_list_Default_Perms"}})
        EXPECT_EQ(c.name, OvCollection::getShareListName(c.key)) << ovToOsString(c.key);
}

TEST(OvCollectionTest, NewCollectionDefaults)
{
    OvCollection collection;
    EXPECT_EQ(3000u, collection.getSp());
    EXPECT_FALSE(collection.getReshare());
    EXPECT_TRUE(collection.getPermSets().empty());
    EXPECT_TRUE(collection.getCoverImage().isEmpty());
}

TEST(OvCollectionTest, PermissionSetsReshareAndCoverSurviveARoundTrip)
{
    OvCollection collection;
    OvPermissionsSet set;
    set.setPerm(L"filefolder", 3);
    set.setColPerms(1);
    collection.getPermSets()[L"default_perms"] = set;
    collection.setReshare(true);
    collection.setCoverImage(OvPath(L"/ov/5/img_1"));

    OvCollection loaded;
    loaded.attachRecord(new OvRecord(ovThroughBytes(collection.getRecord())));
    ASSERT_TRUE(loaded.hasPermSet(L"default_perms"));
    EXPECT_TRUE(loaded.getPermSet(L"default_perms") == set);
    EXPECT_TRUE(loaded.getReshare());
    EXPECT_EQ(L"/ov/5/img_1", loaded.getCoverImage().getPath());

    // Once present, the cover is written back even when cleared.
    loaded.setCoverImage(OvPath());
    OvRecord saved = loaded.getRecord();
    EXPECT_TRUE(saved.findField("cover_img").isValid());
    OvCollection reloaded;
    reloaded.load(saved);
    EXPECT_TRUE(reloaded.getCoverImage().isEmpty());
}

TEST(OvCollectionTest, UnreadablePermissionSetMapsLoadAsNoSets)
{
    OvCollection collection;
    OvPermissionsSet set;
    set.setPerm(L"x", 1);
    collection.getPermSets()[L"default_perms"] = set;
    const OvRecord record = collection.getRecord();

    // The field is added through map, which has to refer to the record nested in foreignEntry. The
    // valid default_perms entry is still there, so one foreign entry discards the whole map.
    OvRecord foreignEntry = record;
    OvRecord map(nullptr);
    ASSERT_TRUE(foreignEntry.findField("permset_map").getSubRecord(map));
    map.getOrAddField("other").setValue(OvValue(5u), OvRecordField::FLAG_KEEP);

    struct Case {
        const char* what;
        OvRecord record;
    };
    for (const Case& c : {Case{"absent", ovWithoutField(record, "permset_map")},
                          Case{"plain value", ovWithValue(record, "permset_map", OvValue(1u))},
                          Case{"entry not a set", foreignEntry}}) {
        OvCollection loaded;
        // A set is put in first so that an empty result proves load drops old sets, even when the
        // record offers nothing to replace them.
        loaded.getPermSets()[L"stale"] = set;
        loaded.load(c.record);
        EXPECT_TRUE(loaded.getPermSets().empty()) << c.what;
    }
}

TEST(OvCollectionTest, MissingPermissionSetIsLoggedAndThrown)
{
    OvTestLogCapture capture(OvCollection::s_plog, 5);
    OvCollection collection;
    // The exception text omits the key; the log line is where editors is named.
    EXPECT_EQ(L"perm set not found",
              ovTestMessageOf<OvDatastoreException>([&] { collection.getPermSet(L"editors"); }));
    EXPECT_TRUE(capture.contains(L"perm set not found with key editors"));
}

TEST(OvContactGroupTest, SetNameTrimsIntoTheDisplayName)
{
    OvContactGroup group;
    group.setName(L" \tFriends \r\n");
    EXPECT_EQ(L"Friends", group.getDn());
    EXPECT_EQ(L"OvContactGroup", group.getRecord().getObjectType().getName());
    EXPECT_TRUE(group.getRecord().getObjectType().isA(OvString(L"OvCollection")));
}
