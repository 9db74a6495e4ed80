/*
 * Exercises two datastore record types: an access list whose entries are found by a key made of
 * path and vector name, and a permissions set that holds masks by name plus one collection mask.
 * The tests fill objects through their setters, save them to an OvRecord and load that record into
 * another object to see what survived. Records are also altered between save and load to show how
 * erased, missing or wrongly typed fields are treated. The tests share no state.
 */
#include "OvAcl.h"

#include <vector>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvPermissionsSet.h"
#include "OvRecord.h"
#include "OvRecordTypesTestUtil.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"

TEST(OvAclTest, ElementsAreKeyedByCollectionPathThenVectorName)
{
    OvAcl acl;
    acl.setElem(OvAcl::AclElem(OvPath(L"/ov/5/abc"), L"share_list", 0x3, 0x1, 77));
    ASSERT_EQ(1u, acl.getElems().size());
    EXPECT_EQ(L"/ov/5/abc$share_list", acl.getElems().begin()->first);

    struct Case {
        const wchar_t* vector;
        uint32_t mask;
        uint32_t history;
        int64_t chid;
    };
    // The self entry has not been set yet, so the second case pins that a lookup without an entry
    // answers 0 from all three getters rather than failing.
    for (const Case& c : {Case{L"share_list", 0x3, 0x1, 77}, Case{L"self", 0, 0, 0}}) {
        EXPECT_EQ(c.mask, acl.getMask(OvPath(L"/ov/5/abc"), c.vector)) << ovToOsString(c.vector);
        EXPECT_EQ(c.history, acl.getMaskHistory(OvPath(L"/ov/5/abc"), c.vector));
        EXPECT_EQ(c.chid, acl.getUpdateChid(OvPath(L"/ov/5/abc"), c.vector));
    }
    acl.setElem(OvAcl::AclElem(OvPath(L"/ov/5/abc"), L"self", 0x9, 0, 3));
    EXPECT_EQ(0x9u, acl.getMask(OvPath(L"/ov/5/abc"), L"self"));
}

TEST(OvAclTest, MissingUpdateChidIsLoggedAndZero)
{
    OvTestLogCapture capture(OvDatastoreObject::s_plog, 8);
    OvAcl acl;
    // The capture must already exist here, because the message is written during this call. The
    // comparison below is with a one-element vector, so a second logged message would fail the
    // test too.
    EXPECT_EQ(0, acl.getUpdateChid(OvPath(L"/ov/5/x"), L"comments"));
    EXPECT_EQ(std::vector<OvString>{L"getUpdateChid: entry not found for key /ov/5/x$comments"},
              capture.messages());
}

TEST(OvAclTest, ElementsSurviveARoundTripAndRemovedOnesBecomeNull)
{
    OvAcl acl;
    acl.setElem(OvAcl::AclElem(OvPath(L"/ov/5/a"), L"share_list", 1, 1, 10));
    acl.setElem(OvAcl::AclElem(OvPath(L"/ov/5/b"), L"self", 2, 0, 11));
    OvRecord record = acl.getRecord();

    OvAcl loaded;
    loaded.attachRecord(new OvRecord(ovThroughBytes(record)));
    EXPECT_EQ(12u, loaded.getFlags());
    ASSERT_EQ(2u, loaded.getElems().size());
    EXPECT_EQ(11, loaded.getUpdateChid(OvPath(L"/ov/5/b"), L"self"));

    // The erase goes through the reference from getElems and so changes the map inside loaded,
    // while the record attached earlier still came with both elements.
    loaded.getElems().erase(OvAcl::makeKey(OvPath(L"/ov/5/a"), L"share_list"));
    OvRecord saved = loaded.getRecord();
    OvRecord elems(nullptr);
    ASSERT_TRUE(saved.findField("elems").getSubRecord(elems));
    // An erased element is not dropped from the saved record: its key stays with a null value. The
    // load below skips such nulls, so two stored fields give one element.
    EXPECT_EQ(uint8_t(OvValue::TYPE_NULL), elems.findField("/ov/5/a$share_list").getType());

    OvAcl reloaded;
    reloaded.load(saved);
    EXPECT_EQ(1u, reloaded.getElems().size());
    // A record without elements loads none.
    reloaded.load(ovWithoutField(saved, "elems"));
    // The object held one element before this load, so the empty result also shows that loading
    // discards earlier elements.
    EXPECT_TRUE(reloaded.getElems().empty());
}

TEST(OvAclTest, PrincipalsUseTheAccessListIdentifiers)
{
    EXPECT_EQ(L"/ov/3/acl_42", OvAcl::getUserPrincipal(3, 42).getPath());
    EXPECT_EQ(L"/ov/3/acl_public", OvAcl::getPublicPrincipal(3).getPath());
    EXPECT_EQ(L"/ov/3/acl_anon", OvAcl::getAnonPrincipal(3).getPath());
}

TEST(OvPermissionsSetTest, EqualityNeedsTheSameEntriesAndCollectionMask)
{
    OvPermissionsSet base;
    base.setPerm(L"filefolder", 3);
    base.setPerm(L"comments", 1);
    base.setColPerms(7);

    OvPermissionsSet same = base;
    OvPermissionsSet otherCol = base;
    otherCol.setColPerms(6);
    OvPermissionsSet subset;
    subset.setPerm(L"filefolder", 3);
    subset.setColPerms(7);
    OvPermissionsSet otherMask = base;
    otherMask.setPerm(L"comments", 2);
    // Has as many entries as base and the same masks, 3 and 1, so only the key photos in place of
    // comments tells them apart. Comparing sizes or masks alone would miss it.
    OvPermissionsSet otherKey;
    otherKey.setPerm(L"filefolder", 3);
    otherKey.setPerm(L"photos", 1);
    otherKey.setColPerms(7);

    struct Case {
        const char* what;
        const OvPermissionsSet& other;
        bool equal;
    };
    for (const Case& c : {Case{"same", same, true}, Case{"col_perms", otherCol, false}, Case{"subset", subset, false},
                          Case{"mask", otherMask, false}, Case{"key", otherKey, false}}) {
        EXPECT_EQ(c.equal, base == c.other) << c.what;
        // Compared in both directions because a check that walks only one side's entries would
        // find all of subset in base and call them equal.
        EXPECT_EQ(c.equal, c.other == base) << c.what;
    }
}

TEST(OvPermissionsSetTest, CopyEntriesMergesWhileAssignmentReplaces)
{
    OvPermissionsSet target;
    target.setPerm(L"a", 1);
    target.setPerm(L"b", 2);
    OvPermissionsSet source;
    source.setPerm(L"b", 20);
    source.setPerm(L"c", 30);
    source.setColPerms(5);

    OvPermissionsSet merged = target;
    // With a=1, b=2 in the target and b=20, c=30 in the source, the merge gives a=1, b=20, c=30:
    // the source wins for shared keys, and its collection mask 5 is taken over.
    merged.copyEntriesFrom(source);
    uint32_t mask = 0;
    EXPECT_TRUE(merged.getPerm(L"a", mask));
    EXPECT_EQ(1u, mask);
    EXPECT_TRUE(merged.getPerm(L"b", mask));
    EXPECT_EQ(20u, mask);
    EXPECT_EQ(3u, merged.getMap().size());
    EXPECT_EQ(5u, merged.getColPerms());

    OvPermissionsSet assigned = target;
    assigned = source;
    EXPECT_TRUE(assigned == source);
    EXPECT_FALSE(assigned.getPerm(L"a", mask));
}

TEST(OvPermissionsSetTest, BrokenMapsFailTheLoadAndLeaveTheSetEmpty)
{
    OvPermissionsSet set;
    set.setPerm(L"filefolder", 3);
    set.setColPerms(1);
    OvRecord record;
    set.save(record);

    OvPermissionsSet loaded;
    loaded.load(ovThroughBytes(record));
    EXPECT_TRUE(loaded == set);

    OvRecord nonInteger = record;
    OvRecord map(nullptr);
    ASSERT_TRUE(nonInteger.findField("map").getSubRecord(map));
    // The string has to reach nonInteger through map, since the third case below relies on that
    // record failing to load.
    map.getOrAddField("comments").setString(OvString(L"x"), OvRecordField::FLAG_KEEP);

    struct Case {
        const char* what;
        OvRecord record;
        uint8_t status;
    };
    // The expected status separates the causes: 2 when the map field is absent, 1 when it is there
    // but is not a map or holds an entry that is not an integer.
    for (const Case& c : {Case{"absent", ovWithoutField(record, "map"), 2},
                          Case{"plain value", ovWithValue(record, "map", OvValue(3u)), 1},
                          Case{"non-integer entry", nonInteger, 1}}) {
        // Starts out with the filefolder entry, so an empty map after the exception proves that
        // the failed load cleared the old entries.
        OvPermissionsSet target = set;
        EXPECT_EQ(L"exchange of map failed with status " + std::to_wstring(c.status),
                  ovTestMessageOf<OvRecordException>([&] { target.load(c.record); }))
            << c.what;
        EXPECT_TRUE(target.getMap().empty()) << c.what;
    }
}
