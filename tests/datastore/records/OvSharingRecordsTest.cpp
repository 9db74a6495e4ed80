/*
 * Exercises the records behind sharing: share requests, received shares, contacts and log
 * requests. Most tests set up an object, turn it into a record, pass that through bytes or alter a
 * field, and load it into a second object to see what survives. For share requests the target path
 * list and the vector memberships are checked together, since adding or removing a target changes
 * both. Other cases cover optional fields, which may be missing from a record, and malformed ones,
 * which either fail the load or fall back to an empty value.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvContact.h"
#include "OvException.h"
#include "OvLogRequest.h"
#include "OvRecord.h"
#include "OvRecordTypesTestUtil.h"
#include "OvShareRecords.h"
#include "OvShareRequest.h"
#include "OvTestException.h"

namespace {

// Removed entries stay in the membership map with a flag, so its plain size would count them too.
// This counts just the entries of one vector that are still in force.
int activeMemberships(const OvDatastoreObject& object, const wchar_t* name)
{
    int count = 0;
    for (const auto& entry : object.getMemberships())
        count += entry.second.getVectorName() == name && !entry.second.isRemoved() ? 1 : 0;
    return count;
}

} // namespace

TEST(OvShareRequestTest, TargetPathsAreListedAndFiledInTheRequestsVector)
{
    OvShareListAddRequest request;
    request.addTargetPath(OvPath(L"/ov/5/a"));
    request.addTargetPath(OvPath(L"/ov/5/b"));
    request.addTargetPath(OvPath(L"/ov/5/a"));
    // The repeated path is kept in the target list but adds no second membership, hence three
    // targets and two memberships.
    EXPECT_EQ(3u, request.getTargetPaths().size());
    EXPECT_EQ(2, activeMemberships(request, L"pending_shares"));
    EXPECT_NE(nullptr, request.findMembership(OvPath(L"/ov/5/b"), L"pending_shares", false));

    OvRecord record = request.getRecord();
    OvRecord paths(nullptr);
    ASSERT_TRUE(record.findField("col_paths").getSubRecord(paths));
    // Elements are keyed by a ten-digit, zero-padded index, and one null element follows the last
    // path. Three targets therefore give four fields, 0 to 3.
    EXPECT_EQ((std::set<std::string>{"0000000000", "0000000001", "0000000002", "0000000003"}),
              ovFieldNames(paths));
    EXPECT_EQ(uint8_t(OvValue::TYPE_PATH), paths.findField("0000000002").getType());
    EXPECT_EQ(uint8_t(OvValue::TYPE_NULL), paths.findField("0000000003").getType());

    OvShareListAddRequest loaded;
    loaded.load(ovThroughBytes(record));
    ASSERT_EQ(3u, loaded.getTargetPaths().size());
    EXPECT_EQ(L"/ov/5/b", loaded.getTargetPaths()[1].getPath());
    // Loading restores the memberships along with the list, again with the repeated path counted
    // once.
    EXPECT_EQ(2, activeMemberships(loaded, L"pending_shares"));
}

TEST(OvShareRequestTest, RemovingATargetDropsItsMembershipOnlyWhenItIsATarget)
{
    OvShareListRmvRequest request;
    request.addTargetPath(OvPath(L"/ov/5/a"));
    request.addTargetPath(OvPath(L"/ov/5/b"));

    // A path that is not a target must leave both the list and the memberships as they were.
    request.removeTargetPath(OvPath(L"/ov/5/zzz"));
    EXPECT_EQ(2u, request.getTargetPaths().size());
    EXPECT_EQ(2, activeMemberships(request, L"pending_unshares"));

    request.removeTargetPath(OvPath(L"/ov/5/a"));
    ASSERT_EQ(1u, request.getTargetPaths().size());
    EXPECT_EQ(L"/ov/5/b", request.getTargetPaths()[0].getPath());
    EXPECT_EQ(1, activeMemberships(request, L"pending_unshares"));
    // The entry is still found when the last argument is true, although the active count has
    // dropped to one: removal marks a membership instead of erasing it.
    EXPECT_NE(nullptr, request.findMembership(OvPath(L"/ov/5/a"), L"pending_unshares", true));
}

TEST(OvShareRequestTest, OnlyRequestsWithAListNameJoinAVector)
{
    struct Case {
        const char* what;
        // A pointer to the base avoids slicing the derived requests, and it lets the test go on
        // using notify after the loop.
        OvShareRequestBase* request;
        const wchar_t* listName;
    };
    OvShareListAddRequest add;
    OvShareListRmvRequest rmv;
    OvPermSetUpdateRequest update;
    OvShareUpdateNotificationRequest notify;
    OvShareRequestBase plain;
    for (const Case& c : {Case{"add", &add, L"pending_shares"}, Case{"remove", &rmv, L"pending_unshares"},
                          Case{"update", &update, L"pending_access_updates"}, Case{"notify", &notify, L""},
                          Case{"plain", &plain, L""}}) {
        EXPECT_EQ(c.listName, c.request->getListName()) << c.what;
        c.request->addTargetPath(OvPath(L"/ov/5/a"));
        EXPECT_EQ(1u, c.request->getTargetPaths().size()) << c.what;
        // An empty list name starts with the terminator, so such a request is expected to have no
        // memberships even though its target was added.
        EXPECT_EQ(c.listName[0] ? 1u : 0u, c.request->getMemberships().size()) << c.what;
    }
    // A request without a list never touches memberships of its targets.
    notify.addMembership(OvPath(L"/ov/5/a"), L"comments", 0, false);
    notify.removeTargetPath(OvPath(L"/ov/5/a"));
    EXPECT_TRUE(notify.getTargetPaths().empty());
    EXPECT_EQ(1, activeMemberships(notify, L"comments"));
}

// Separates two kinds of bad list. A missing or wrongly typed col_paths fails the load with its
// own status, while an unexpected element inside a proper list merely ends it.
TEST(OvShareRequestTest, UnreadableTargetListsFailTheLoad)
{
    OvShareListAddRequest request;
    request.addTargetPath(OvPath(L"/ov/5/a"));
    const OvRecord record = request.getRecord();
    struct Case {
        const char* what;
        OvRecord record;
        uint8_t status;
    };
    for (const Case& c : {Case{"absent", ovWithoutField(record, "col_paths"), 2},
                          Case{"plain value", ovWithValue(record, "col_paths", OvValue(OvPath(L"/ov/5/a"))), 1}}) {
        OvShareListAddRequest target;
        // The status is a uint8_t, which to_wstring promotes to int, so it appears as the digit 2
        // or 1 and not as a character.
        EXPECT_EQ(L"exchange of col_paths failed with status " + std::to_wstring(c.status),
                  ovTestMessageOf<OvRecordException>([&] { target.load(c.record); }))
            << c.what;
    }

    // An empty list is a lone null element; a list ends at its first non-path.
    OvShareUpdateNotificationRequest empty;
    OvRecord emptyRecord = empty.getRecord();
    OvRecord paths(nullptr);
    ASSERT_TRUE(emptyRecord.findField("col_paths").getSubRecord(paths));
    EXPECT_EQ((std::set<std::string>{"0000000000"}), ovFieldNames(paths));
    // The text looks like a path but is stored as a string, so the element's type, not its
    // content, ends the list at index 0.
    paths.getField("0000000000").setString(OvString(L"/ov/5/a"), OvRecordField::FLAG_KEEP);
    OvShareUpdateNotificationRequest loaded;
    loaded.load(emptyRecord);
    EXPECT_TRUE(loaded.getTargetPaths().empty());
}

TEST(OvShareRequestTest, PermSetUpdatesRoundTripAndForeignEntriesLoadAsNone)
{
    OvPermSetUpdateRequest request;
    OvPermissionsSet set;
    set.setPerm(L"filefolder", 3);
    set.setColPerms(1);
    request.setPermSet(L"default_perms", set);
    // Asking for an entry that does not exist yet creates it, which is why two sets are expected
    // after loading.
    request.getPermSetEntry(L"editors").setColPerms(2);
    const OvRecord record = request.getRecord();

    OvPermSetUpdateRequest loaded;
    loaded.load(ovThroughBytes(record));
    ASSERT_EQ(2u, loaded.getPermSets().size());
    EXPECT_TRUE(loaded.getPermSets().at(L"default_perms") == set);
    EXPECT_EQ(2u, loaded.getPermSets().at(L"editors").getColPerms());

    OvRecord foreign = record;
    OvRecord map(nullptr);
    ASSERT_TRUE(foreign.findField("permset_map").getSubRecord(map));
    OvRecord notASet;
    OvShareListElem().save(notASet);
    // Puts a record of another type beside the two valid sets. The load does not throw, but it
    // drops all the entries, the valid ones included.
    map.getOrAddField("viewers").setRecord(notASet, OvRecordField::FLAG_KEEP);
    OvPermSetUpdateRequest target;
    target.load(foreign);
    EXPECT_TRUE(target.getPermSets().empty());
}

// An empty permission set and an unset modified flag are left out of the record, and a load
// without them has to yield the same defaults.
TEST(OvReceivedShareInfoTest, PermissionSetIsWrittenOnlyWhenItHoldsSomething)
{
    OvReceivedShareInfo info;
    OvRecord bare;
    info.save(bare);
    EXPECT_FALSE(bare.findField("permset").isValid());
    EXPECT_FALSE(bare.findField("modified").isValid());
    OvReceivedShareInfo loaded;
    loaded.load(bare);
    EXPECT_TRUE(loaded.getPermSet() == OvPermissionsSet());
    EXPECT_FALSE(loaded.isModified());

    OvPermissionsSet set;
    set.setPerm(L"comments", 1);
    info.setPermSet(set);
    info.setModified(true);
    info.setRecvTime(55);
    OvReceivedShareInfo full;
    full.load(ovThroughBytes(info.getRecord()));
    EXPECT_TRUE(full.getPermSet() == set);
    EXPECT_TRUE(full.isModified());
    EXPECT_EQ(55, full.getRecvTime());

    // A permission set that does not load leaves an empty set.
    OvReceivedShareInfo broken;
    // Filled beforehand so that the check proves the load clears the old set, not merely that it
    // skips the unreadable value.
    broken.setPermSet(set);
    broken.load(ovWithValue(info.getRecord(), "permset", OvValue(1u)));
    EXPECT_TRUE(broken.getPermSet() == OvPermissionsSet());
}

// Whitespace, including tabs and line ends, is cut from both ends but kept inside, so "x Y" stays
// whole. Only the address changes case.
TEST(OvContactTest, SettersTrimAndTheAddressIsLowerCased)
{
    struct Case {
        const wchar_t* input;
        const wchar_t* name;
        const wchar_t* addr;
    };
    for (const Case& c : {Case{L"  \tAnn.Smith@Example.COM \r\n", L"Ann.Smith@Example.COM", L"ann.smith@example.com"},
                          Case{L"   ", L"", L""}, Case{L"", L"", L""}, Case{L"x Y", L"x Y", L"x y"}}) {
        OvContact contact;
        contact.setFirstName(c.input);
        contact.setLastName(c.input);
        contact.setEmailAddr(c.input);
        EXPECT_EQ(c.name, contact.getFirstName());
        EXPECT_EQ(c.name, contact.getLastName());
        EXPECT_EQ(c.addr, contact.getEmailAddr());
    }
}

TEST(OvContactTest, SourceIsOptionalAndRoundTrips)
{
    OvContact contact;
    contact.setSource(L"import");
    contact.setUserId(42);
    contact.setEmailAddr(L"A@X.org");
    OvContact loaded;
    loaded.load(ovThroughBytes(contact.getRecord()));
    EXPECT_EQ(L"import", loaded.getSource());
    EXPECT_EQ(42u, loaded.getUserId());
    EXPECT_EQ(L"a@x.org", loaded.getEmailAddr());

    OvContact withoutSource;
    // A stale value from before the load must not survive when the record has no source field.
    withoutSource.setSource(L"stale");
    withoutSource.load(ovWithoutField(contact.getRecord(), "source"));
    EXPECT_TRUE(withoutSource.getSource().empty());
}

TEST(OvContactTest, ShareCollectionIdentifiers)
{
    EXPECT_NE(pendingSharesDsIdFor(5).getPath(), acceptedSharesDsIdFor(5).getPath());
    EXPECT_NE(blockedSharesDsIdFor(5).getPath(), acceptedSharesDsIdFor(5).getPath());
    // find returns 0 only when the path starts with the prefix, which places the collection under
    // user 5's own path.
    EXPECT_EQ(0u, pendingSharesDsIdFor(5).getPath().find(L"/ov/5/"));
}

// A flag has three states in the record: absent, true and false. Absent reads as false, but once
// the field exists, clearing the flag writes false and does not remove it.
TEST(OvLogRequestTest, FlagsAreWrittenOnlyOnceSet)
{
    OvLogRequest request;
    request.setWorkspaceId(L"/ov/5/wksp_1");
    OvRecord bare = request.getRecord();
    EXPECT_FALSE(bare.findField("pending").isValid());
    EXPECT_FALSE(bare.findField("auditToo").isValid());

    OvRecord marked = bare;
    marked.setBoolField("pending", true);
    OvLogRequest loaded;
    loaded.attachRecord(new OvRecord(ovThroughBytes(marked)));
    EXPECT_TRUE(loaded.isPending());
    EXPECT_FALSE(loaded.isAuditToo());
    EXPECT_EQ(L"/ov/5/wksp_1", loaded.getWorkspaceId());
    bool pending = false;
    EXPECT_EQ(OvRecord::kFieldRead, loaded.getRecord().getBoolField("pending", pending));
    EXPECT_TRUE(pending);

    // Once present, a cleared flag is written as false.
    loaded.setPending(false);
    // pending still holds true from the previous read, so seeing false below proves that this read
    // stored a value.
    EXPECT_EQ(OvRecord::kFieldRead, loaded.getRecord().getBoolField("pending", pending));
    EXPECT_FALSE(pending);
}
