/*
 * Tests the access decisions of a local volume: which token may read or write a record, given
 * access lists, collection membership and the record's access flags. Records are first stored as
 * superuser, since the decisions rest on stored collections and lists, and are then tried with
 * other users' tokens, through checkPermission or the volume's own read, save and remove calls.
 * They lie in bucket 8, which makes user 8 their owner. One test instead follows the change ids
 * stamped on the entries of a list. The fixture opens a fresh server volume in memory for each
 * test; the last test adds a client volume for batches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OvLocalVolumeTestUtil.h"
#include "OvVolumeContract.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

constexpr uint32_t kRead = OvAcl::kMaskRead;
// With the inherit bit an entry also reaches members of collections nested below the one it names;
// without it, only direct members.
constexpr uint32_t kInheritRead = OvAcl::kMaskRead | OvAcl::kMaskInherit;

class OvLocalVolumeAccessTest : public ::testing::Test {
protected:
    void SetUp() override { volume = ovOpenTestVolume(OvTestDbKind::Memory, dir, 7, true); }

    // Saves as superuser, so setting up never depends on the rules under test, and hands back the
    // saved copy for checkPermission.
    OvRecord save(OvRecord record)
    {
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(ovSuperToken(), record, 0));
        return record;
    }

    static OvAuthToken user(uint32_t id) { return ovVolumeTestToken(id); }

    OvTempDir dir;
    std::unique_ptr<OvLocalVolume> volume;
};

TEST_F(OvLocalVolumeAccessTest, DecisionTable)
{
    // Bucket 8: top holds sub, sub holds deep; doc is a direct member of top.
    save(ovMemberRecord(L"/ov/8/top", {}, L"OvCollection"));
    save(ovMemberRecord(L"/ov/8/sub", {L"/ov/8/top"}, L"OvCollection"));
    save(ovMemberRecord(L"/ov/8/other", {}, L"OvCollection"));
    const OvRecord doc = save(ovMemberRecord(L"/ov/8/doc", {L"/ov/8/top"}));
    const OvRecord deep = save(ovMemberRecord(L"/ov/8/deep", {L"/ov/8/sub"}));
    const OvRecord pub = save(ovMemberRecord(L"/ov/8/pub", {L"/ov/8/other"}));
    const OvRecord locked = save(ovMemberRecord(L"/ov/8/locked", {L"/ov/8/top"}, L"OvDatastoreObject", 0));
    const OvRecord readOnly = save(ovMemberRecord(L"/ov/8/ro", {}, L"OvDatastoreObject", 0x04));
    // Users 7 and 9 get the same entry on top except for the inherit bit, so their different
    // answers for deep come from that bit alone.
    save(ovAclRecord(OvAcl::getUserPrincipal(8, 7), {{L"/ov/8/top", L"items", kRead, kRead}}));
    save(ovAclRecord(OvAcl::getUserPrincipal(8, 9), {{L"/ov/8/top", L"items", kInheritRead, kRead}}));
    save(ovAclRecord(OvAcl::getAnonPrincipal(8), {{L"/ov/8/top", L"items", kRead, kRead}}));
    // The public entry names other, not top: user 11 can read pub, but doc stays closed to them.
    save(ovAclRecord(OvAcl::getPublicPrincipal(8), {{L"/ov/8/other", L"items", kRead, kRead}}));

    const uint32_t anonymous = OvDatastoreObject::kNoCreator;
    struct Case {
        const char* what;
        OvAuthToken token;
        const OvRecord* record;
        uint32_t requested;
        bool granted;
    };
    // The record locked is a direct member of top, which user 7 may read, yet its access flags of
    // 0 refuse the read: the entry and the flags must both allow it. The superuser passes the
    // flags by, while the owner, user 8, is held to them for ro.
    const std::vector<Case> cases = {
        {"superuser, access flags 0", ovSuperToken(), &locked, OvLocalVolume::ACCESS_WRITE, true},
        {"owner, flags without write", user(8), &readOnly, OvLocalVolume::ACCESS_WRITE, false},
        {"owner, flags with read", user(8), &readOnly, OvLocalVolume::ACCESS_READ, true},
        {"entry grants a direct member", user(7), &doc, OvLocalVolume::ACCESS_READ, true},
        {"entry grants read, not write", user(7), &doc, OvLocalVolume::ACCESS_WRITE, false},
        {"non-inherited entry, sub-collection member", user(7), &deep, OvLocalVolume::ACCESS_READ, false},
        {"inherited entry, sub-collection member", user(9), &deep, OvLocalVolume::ACCESS_READ, true},
        {"entry, but access flags 0", user(7), &locked, OvLocalVolume::ACCESS_READ, false},
        {"anonymous principal", user(anonymous), &doc, OvLocalVolume::ACCESS_READ, true},
        {"public principal", user(11), &pub, OvLocalVolume::ACCESS_READ, true},
        {"no entry at all", user(11), &doc, OvLocalVolume::ACCESS_READ, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.granted, volume->checkPermission(c.token, *c.record, c.requested)) << c.what;

    // The same decisions at the volume's doors.
    std::unique_ptr<OvRecord> out;
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(user(7), OvDsId(L"/ov/8/doc"), out));
    // The record deep exists, so the refusal is reported as denied permission, not as a missing
    // record.
    EXPECT_EQ(OvVolume::VOL_STATUS_PERMISSION_DENIED, volume->getRecord(user(7), OvDsId(L"/ov/8/deep"), out));
    // User 7's entry grants read only, so saving back the record they can read and removing it
    // both fail.
    OvRecord edit = ovMemberRecord(L"/ov/8/doc", {L"/ov/8/top"});
    EXPECT_EQ(OvVolume::VOL_STATUS_PERMISSION_DENIED, volume->saveRecord(user(7), edit, 0));
    EXPECT_EQ(OvVolume::VOL_STATUS_PERMISSION_DENIED, volume->removeRecord(user(7), OvDsId(L"/ov/8/doc"), 0, 0));
}

TEST_F(OvLocalVolumeAccessTest, InheritedEntriesReachHundredCollectionsUpAndNoFurther)
{
    // c1 holds the record, c(k+1) holds ck. The walk looks at the entries of
    // c1 .. c101 (depths 0 to 100).
    constexpr int kChain = 102;
    auto name = [](int k) { return L"/ov/8/c" + std::to_wstring(k); };
    for (int k = 1; k <= kChain; ++k) {
        const OvString parent = name(k + 1);
        // The last collection has no parent, which ends the chain; each of the others names its
        // parent before that parent is saved itself.
        save(k == kChain ? ovMemberRecord(name(k), {}, L"OvCollection")
                         : ovMemberRecord(name(k), {parent.c_str()}, L"OvCollection"));
    }
    const OvRecord leaf = save(ovMemberRecord(L"/ov/8/leaf", {name(1).c_str()}));
    // Collection ck lies at depth k - 1: c101 is at depth 100 and still looked at, c102 at 101 is
    // one step too far. Apart from the user, the two entries differ in nothing else.
    const OvString reachable = name(101);
    const OvString tooFar = name(102);
    save(ovAclRecord(OvAcl::getUserPrincipal(8, 7), {{reachable.c_str(), L"items", kInheritRead, kRead}}));
    save(ovAclRecord(OvAcl::getUserPrincipal(8, 9), {{tooFar.c_str(), L"items", kInheritRead, kRead}}));
    EXPECT_TRUE(volume->checkPermission(user(7), leaf, OvLocalVolume::ACCESS_READ));
    EXPECT_FALSE(volume->checkPermission(user(9), leaf, OvLocalVolume::ACCESS_READ));
}

TEST_F(OvLocalVolumeAccessTest, SavingAnAccessListStampsOnlyChangedEntries)
{
    const OvDsId principal = OvAcl::getUserPrincipal(8, 7);
    auto chids = [&] {
        std::unique_ptr<OvAcl> acl = volume->getAcl(principal);
        std::vector<int64_t> out;
        for (const auto& entry : acl->getElems())
            out.push_back(entry.second.getUpdateChid());
        return out;
    };
    auto aclChid = [&] {
        std::unique_ptr<OvAcl> acl = volume->getAcl(principal);
        return acl->getChid();
    };
    save(ovAclRecord(principal, {{L"/ov/8/a", L"items", kRead, kRead}, {L"/ov/8/b", L"items", kRead, kRead}}));
    const int64_t first = aclChid();
    // On the first save both entries are new and take the change id of the list itself.
    EXPECT_EQ((std::vector<int64_t>{first, first}), chids());

    // Unchanged entries keep their ids, although the list itself is saved again.
    save(ovAclRecord(principal, {{L"/ov/8/a", L"items", kRead, kRead}, {L"/ov/8/b", L"items", kRead, kRead}}));
    EXPECT_GT(aclChid(), first);
    EXPECT_EQ((std::vector<int64_t>{first, first}), chids());

    // Only the mask of b changes, from read to 0, so b takes the list's new change id while a
    // keeps first.
    save(ovAclRecord(principal, {{L"/ov/8/a", L"items", kRead, kRead}, {L"/ov/8/b", L"items", 0, kRead}}));
    EXPECT_EQ((std::vector<int64_t>{first, aclChid()}), chids());
}

// A writer of one shared collection changes what it may write, and no more:
// the collections a record names grant nothing until each is writable as
// stored, and access lists, the records in their place and the access flags
// are the owner's. The same in a batch on a client volume.
TEST_F(OvLocalVolumeAccessTest, AWriterOfASharedCollectionChangesNothingThatDecidesAccess)
{
    constexpr uint32_t kWrite = OvAcl::kMaskWrite;
    // Takes the volume as a parameter because the client volume below needs the same records. User
    // 7 may write members of shared and has no entry on private.
    auto seed = [&](OvLocalVolume& v) {
        for (OvRecord record : {ovMemberRecord(L"/ov/8/shared", {}, L"OvCollection"),
                                ovMemberRecord(L"/ov/8/private", {}, L"OvCollection"),
                                ovMemberRecord(L"/ov/8/doc", {L"/ov/8/shared"}),
                                ovAclRecord(OvAcl::getUserPrincipal(8, 7), {{L"/ov/8/shared", L"items", kWrite, 0}})})
            ASSERT_EQ(OvVolume::VOL_STATUS_OK, v.saveRecord(ovSuperToken(), record, 0));
        // This list is a member of shared, where user 7 may write, so a refusal to touch it shows
        // that membership opens no access list.
        OvRecord filedInShared = ovMemberRecord(OvAcl::getUserPrincipal(8, 11).getPath(), {L"/ov/8/shared"}, L"OvAcl");
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, v.saveRecord(ovSuperToken(), filedInShared, 0));
    };
    seed(*volume);
    const OvString newList = OvAcl::getUserPrincipal(8, 10).getPath();
    const OvString squat = OvAcl::getUserPrincipal(8, 12).getPath();
    const OvString filed = OvAcl::getUserPrincipal(8, 11).getPath();
    struct Case {
        const char* what;
        OvRecord record;
        // 0 expects the save to be accepted, 2 expects it to be refused.
        uint32_t status;
    };
    // The cases share one volume and run in order, with the owner's save after each. A new record
    // in both shared and private is refused although shared is writable: one writable collection
    // is not enough.
    const std::vector<Case> cases = {
        {"a new record in the shared collection", ovMemberRecord(L"/ov/8/new", {L"/ov/8/shared"}), 0},
        // Saved under an identifier the volume makes: checked in its bucket.
        {"a new record at the bucket's root, in the shared collection", ovMemberRecord(L"/ov/8", {L"/ov/8/shared"}),
         0},
        {"a new record at the bucket's root, in the private collection",
         ovMemberRecord(L"/ov/8", {L"/ov/8/private"}), 2},
        {"the shared record, unchanged", ovMemberRecord(L"/ov/8/doc", {L"/ov/8/shared"}), 0},
        {"a new access list in the shared collection", ovMemberRecord(newList, {L"/ov/8/shared"}, L"OvAcl"), 2},
        {"an access list filed in the shared collection", ovMemberRecord(filed, {L"/ov/8/shared"}, L"OvAcl"), 2},
        {"a plain record in an access list's place", ovMemberRecord(squat, {L"/ov/8/shared"}), 2},
        {"a new record also in the private collection",
         ovMemberRecord(L"/ov/8/planted", {L"/ov/8/shared", L"/ov/8/private"}), 2},
        {"the shared record moved into the private collection too",
         ovMemberRecord(L"/ov/8/doc", {L"/ov/8/shared", L"/ov/8/private"}), 2},
        {"the shared record's access flags cleared",
         ovMemberRecord(L"/ov/8/doc", {L"/ov/8/shared"}, L"OvDatastoreObject", 0x08), 2},
    };
    for (const Case& c : cases) {
        // Copied because the table is const; the owner below starts from a fresh copy, not from
        // the one user 7's save was given.
        OvRecord record = c.record;
        EXPECT_EQ(c.status, volume->saveRecord(user(7), record, 0)) << c.what;
        // The owner may do each of them.
        OvRecord again = c.record;
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(user(8), again, 0)) << c.what;
    }
    EXPECT_EQ(OvVolume::VOL_STATUS_PERMISSION_DENIED,
              volume->removeRecord(user(7), OvDsId(filed), 0, 0)) << "removing a filed access list";
    // The first case stored this record in shared only, so write access there is enough to remove
    // it.
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->removeRecord(user(7), OvDsId(L"/ov/8/new"), 0, 0));

    // A batch on a client volume: one access list among ordinary records
    // fails the whole batch.
    OvTempDir clientDir;
    // Over a store with transactions: a refused batch leaves nothing behind.
    auto client = ovOpenTestVolume(OvTestDbKind::BerkeleyDb, clientDir, 9, false);
    seed(*client);
    // The record b1 alone matches the first case above and would be accepted; the access list next
    // to it is what fails the batch.
    std::vector<OvRecord> byWriter = {
        ovMemberRecord(L"/ov/8/b1", {L"/ov/8/shared"}),
        ovMemberRecord(OvAcl::getPublicPrincipal(8).getPath(), {L"/ov/8/shared"}, L"OvAcl")};
    EXPECT_EQ(OvVolume::VOL_STATUS_PERMISSION_DENIED,
              client->saveRecords(user(7), {&byWriter[0], &byWriter[1]}, 0));
    std::unique_ptr<OvRecord> out;
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, client->getRecord(ovSuperToken(), OvDsId(L"/ov/8/b1"), out));
    EXPECT_EQ(nullptr, client->getAcl(OvAcl::getPublicPrincipal(8)));
    // The same shape of batch from the owner, user 8, goes through, access list included.
    std::vector<OvRecord> byOwner = {
        ovMemberRecord(L"/ov/8/b1", {L"/ov/8/shared"}),
        ovAclRecord(OvAcl::getPublicPrincipal(8), {{L"/ov/8/private", L"items", OvAcl::kMaskRead, 1}})};
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, client->saveRecords(user(8), {&byOwner[0], &byOwner[1]}, 0));
    EXPECT_NE(nullptr, client->getAcl(OvAcl::getPublicPrincipal(8)));
}

} // namespace
