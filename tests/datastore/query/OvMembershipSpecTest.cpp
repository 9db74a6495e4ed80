/*
 * Checks how membership specs judge a record and how they survive being saved to a record and
 * loaded again. The helpers build a record with one membership, live or removed, and collect a
 * record's field names. Each test makes its own objects, so the tests can run in any order. The
 * first two ask specs and an iterator about memberships, and the last sends specs through the
 * object manager and back.
 */
#include "OvChildSpec.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvMembershipIterator.h"
#include "OvObjectManager.h"
#include "OvParentSpec.h"
#include "OvRecord.h"
#include "OvRecursiveChildSpec.h"
#include "OvTestException.h"

namespace {

// Returning a set makes comparisons ignore field order while an extra or missing field still fails
// them.
std::set<std::string> fieldNames(const OvRecord& record)
{
    std::set<std::string> names;
    for (uint32_t i = 0; i < record.getUsedCount(); ++i)
        names.insert(record.getFieldAt(i).getName());
    return names;
}

// Adds the membership first and then removes it if asked, so both variants come from the same
// steps. Note that addMembership takes the collection before the vector, and removeMembership the
// reverse.
OvRecord memberRecord(const wchar_t* path, const wchar_t* collection, const wchar_t* vector, bool removed)
{
    OvDatastoreObject object;
    object.setPath(OvDsId(path));
    object.addMembership(OvDsId(collection), vector, 1, false);
    if (removed)
        object.removeMembership(vector, OvDsId(collection));
    return object.getRecord();
}

} // namespace

TEST(OvMembershipSpecTest, ChildSpecTestsLiveDirectMembership)
{
    const OvRecord live = memberRecord(L"/ov/5/doc", L"/ov/5/abc", L"share_list", false);
    const OvRecord removed = memberRecord(L"/ov/5/doc", L"/ov/5/abc", L"share_list", true);
    OvRecord none;
    struct Case {
        const wchar_t* collection;
        const wchar_t* vector;
        bool live;
    };
    // The record is in /ov/5/abc under share_list. An empty vector name accepts any vector, so in
    // the last row the path comparison alone can give false.
    const std::vector<Case> cases = {
        {L"/ov/5/abc", L"share_list", true},
        {L"/ov/5/abc", L"", true},
        {L"/ov/5/abc", L"comments", false},
        {L"/ov/5/other", L"share_list", false},
        {L"/ov/5/ab", L"", false}, // no prefix matching of collection paths
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ovToOsString(OvString(c.collection) + L" " + c.vector));
        OvChildSpec spec(OvDsId(c.collection), c.vector);
        EXPECT_EQ(c.live, spec.testMembership(live));
        // Holds for every row, including those where the live record matches.
        EXPECT_FALSE(spec.testMembership(removed));
        EXPECT_FALSE(spec.testMembership(none));
        spec.setSingleEntry(true); // takes no part in the test
        EXPECT_EQ(c.live, spec.testMembership(live));
    }
}

TEST(OvMembershipSpecTest, MembershipCycleIsAnsweredFromOneLevel)
{
    // A is in B and B is in A. Testing either, through a child spec or an
    // iterator, reads only the tested record's own memberships and ends.
    OvDatastoreObject a;
    a.setPath(OvDsId(L"/ov/5/a"));
    a.addMembership(OvDsId(L"/ov/5/b"), L"items", 1, false);
    OvDatastoreObject b;
    b.setPath(OvDsId(L"/ov/5/b"));
    b.addMembership(OvDsId(L"/ov/5/a"), L"items", 1, false);

    EXPECT_TRUE(OvChildSpec(OvDsId(L"/ov/5/b"), L"items").testMembership(a.getRecord()));
    EXPECT_TRUE(OvChildSpec(OvDsId(L"/ov/5/a"), L"items").testMembership(b.getRecord()));
    // Following the cycle from a to b and back to a would answer true here, so false shows that
    // the test stops at the first level.
    EXPECT_FALSE(OvChildSpec(OvDsId(L"/ov/5/a"), L"items").testMembership(a.getRecord()));

    OvMembershipFilter any;
    std::unique_ptr<OvMembershipIterator> it = OvMembershipIterator::createForRecord(a.getRecord(), any);
    const OvRefVectorMembership* m = nullptr;
    int count = 0;
    while (it->getNext(m))
        ++count;
    // One is a's own entry for b; walking on into b would count more or not end.
    EXPECT_EQ(1, count);
}

TEST(OvMembershipSpecTest, SerialisedFormsAndRequiredFields)
{
    OvRecord child;
    OvChildSpec(OvDsId(L"/ov/5/abc"), L"share_list").save(child);
    // The single-entry flag is unset here and adds no field to the saved form.
    EXPECT_EQ((std::set<std::string>{"recursive", "vec_id", "vec_name"}), fieldNames(child));
    EXPECT_EQ(OvString(L"OvChildSpec.OvMembershipSpec"), child.getObjectType().getText());

    OvChildSpec single(OvDsId(L"/ov/5/abc"), L"share_list");
    single.setSingleEntry(true);
    OvRecord singleRecord;
    single.save(singleRecord);
    // The manager chooses the class from the record's object type, which the cast below then
    // verifies.
    std::unique_ptr<OvObject> loaded(OvObjectManager::instance().createObject(singleRecord));
    auto* back = dynamic_cast<OvChildSpec*>(loaded.get());
    // Must be an ASSERT, as the lines below dereference the pointer.
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(back->isSingleEntry());
    EXPECT_EQ(OvString(L"/ov/5/abc"), back->getVecId().getPath());
    EXPECT_EQ(OvString(L"share_list"), back->getVecName());
    EXPECT_FALSE(back->isRecursive());

    OvRecord recursive;
    OvRecursiveChildSpec(OvDsId(L"/ov/5/abc")).save(recursive);
    std::unique_ptr<OvObject> r(OvObjectManager::instance().createObject(recursive));
    auto* rs = dynamic_cast<OvRecursiveChildSpec*>(r.get());
    ASSERT_NE(nullptr, rs);
    EXPECT_TRUE(rs->isRecursive());
    // The constructor was given no vector name, and none appears after loading.
    EXPECT_TRUE(rs->getVecName().empty());

    OvRecord parent;
    OvParentSpec(OvDsId(L"/ov/5/abc"), L"v").save(parent);
    std::unique_ptr<OvObject> p(OvObjectManager::instance().createObject(parent));
    EXPECT_NE(nullptr, dynamic_cast<OvParentSpec*>(p.get()));

    // Two of the three fields are set, so the failure can be pinned on "recursive". The record has
    // no object type, which is why load is called on a spec directly instead of going through the
    // manager.
    OvRecord noRecursive;
    noRecursive.setPathField("vec_id", OvDsId(L"/ov/5/abc"));
    noRecursive.setStringField("vec_name", OvString());
    OvChildSpec spec;
    EXPECT_EQ(OvString(L"exchange of recursive failed with status 2"),
              ovTestMessageOf<OvRecordException>([&] { spec.load(noRecursive); }));
}
