// A file group's record: its fields and how each is written, finding, adding
// and removing versions, new versions under fresh keys, walks along the
// version chain, and groups whose version maps do not read as records.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileKey.h"
#include "OvFileKeySource.h"
#include "OvRecord.h"
#include "OvUtf8.h"
#include "OvRecordField.h"
#include "OvRecordTypesTestUtil.h"

namespace {

// The size doubles as a tag: tests give versions different sizes and read the size back to tell
// which map or which call an entry came from.
OvFileInfo versionOfSize(int64_t size)
{
    OvFileInfo info;
    info.setTotalSize(size);
    return info;
}

// Saves into a new record, so everything found in it comes from this one save. A test that needs
// the effect of saving over older contents calls save on the returned record again.
OvRecord savedGroup(const OvFileGroup& group)
{
    OvRecord record;
    group.save(record);
    return record;
}

// Counts keys from 101 up on volume 7; refuses while failing is set.
class FileGroupTestKeys : public OvFileKeySource {
public:
    // Both outputs are zeroed before the check, so a refused call leaves 0 and 0 behind. The
    // counter moves on success alone: a reset source gives volume 7 with 101, which a group turns
    // into the key "!7_101", and then 102.
    bool generateKeyArgs(const OvPath& dsid, uint32_t& volumeId, int64_t& counter) override
    {
        volumeId = 0;
        counter = 0;
        // An empty dsid is refused as well, so a group needs its path set before it can get a key
        // for a new version.
        if (failing || dsid.isEmpty())
            return false;
        volumeId = 7;
        counter = next++;
        return true;
    }
    bool failing = false;
    int64_t next = 101;
};

// The maker lambda captures nothing and reaches the source through this function, and a test uses
// the same object to set failing. The object is static, so whoever receives the pointer from the
// maker must not delete it.
FileGroupTestKeys& fileGroupTestKeys()
{
    static FileGroupTestKeys keys;
    return keys;
}

class OvFileGroupKeysTest : public ::testing::Test {
protected:
    // Assigning a fresh source puts the counter back to 101 and clears failing, so the keys a test
    // expects do not depend on which tests ran before it. The maker that was in place is kept for
    // TearDown.
    void SetUp() override
    {
        fileGroupTestKeys() = FileGroupTestKeys();
        m_previous = OvFileKeySource::setMaker([]() -> OvFileKeySource* { return &fileGroupTestKeys(); });
        m_group.setPath(OvDsId(L"/5/abc"));
    }
    // Puts the earlier maker back, so tests that run later in the same process do not draw their
    // keys from this source.
    void TearDown() override { OvFileKeySource::setMaker(m_previous); }

    OvFileKeySource::Maker m_previous = nullptr;
    OvFileGroup m_group;
};

// The key is passed by reference and can be filled in: given an empty key, the lookup picks a
// version, from the local map if it has one, and writes that version's key back. With "!1_3" and
// "!1_2" in the global map it picks "!1_2", although "!1_3" was put in first.
TEST(OvFileGroupTest, GetFileInfoPrefersTheLocalMap)
{
    struct Case {
        const char* name;
        std::vector<const wchar_t*> local, global;
        const wchar_t* key;
        int64_t expectSize; // 0: no version
        const wchar_t* expectKey;
    };
    // Local versions have size 1, global ones size 2.
    const std::vector<Case> cases = {
        {"key in both maps", {L"!1_5"}, {L"!1_5"}, L"!1_5", 1, L"!1_5"},
        {"key only global", {L"!1_6"}, {L"!1_5"}, L"!1_5", 2, L"!1_5"},
        {"empty key, local first", {L"!1_9"}, {L"!1_1"}, L"", 1, L"!1_9"},
        {"empty key, no local", {}, {L"!1_3", L"!1_2"}, L"", 2, L"!1_2"},
        {"unknown key", {L"!1_1"}, {L"!1_2"}, L"!1_3", 0, L"!1_3"},
        {"empty group", {}, {}, L"", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvFileGroup group;
        for (const wchar_t* k : c.local)
            group.getLocalMap().emplace(k, versionOfSize(1));
        for (const wchar_t* k : c.global)
            group.getGlobalMap().emplace(k, versionOfSize(2));
        // A copy that the call may overwrite. It is compared after a miss too: the unknown "!1_3"
        // must come back unchanged, and an empty group must leave the empty key empty.
        OvString key = c.key;
        const OvFileInfo* info = group.getFileInfo(key);
        if (c.expectSize == 0) {
            EXPECT_EQ(nullptr, info);
        } else {
            ASSERT_NE(nullptr, info);
            EXPECT_EQ(c.expectSize, info->getTotalSize());
        }
        EXPECT_EQ(OvString(c.expectKey), key);
    }
    OvFileGroup group;
    // The cast gives the null the type of a key literal, so the call resolves as
    // getFileInfo(L"!1_2") does elsewhere. A null key must give no version rather than crash.
    EXPECT_EQ(nullptr, group.getFileInfo(static_cast<const wchar_t*>(nullptr)));
}

// Both saves go into the same record. The first leaves "!1_2" there, so the second has to
// overwrite it with a null field; if it merely skipped the missing key, the old version would come
// back on reload.
TEST(OvFileGroupTest, RemovedVersionStaysRemovedAfterSaveAndReload)
{
    OvFileGroup group;
    group.getGlobalMap().emplace(L"!1_1", versionOfSize(10));
    group.getGlobalMap().emplace(L"!1_2", versionOfSize(20));
    group.getLocalMap().emplace(L"!1_2", versionOfSize(30));
    OvRecord record = savedGroup(group);

    // The key in both maps leaves the local map first.
    group.removeFile(L"!1_2");
    EXPECT_TRUE(group.getLocalMap().empty());
    // With the local entry of size 30 gone, the lookup falls through to the global one of size 20.
    // That is why a second removeFile with the same key is needed to be rid of the version.
    ASSERT_NE(nullptr, group.getFileInfo(L"!1_2"));
    EXPECT_EQ(20, group.getFileInfo(L"!1_2")->getTotalSize());
    group.removeFile(L"!1_2");
    group.removeFile(L"!1_9"); // logged, nothing else
    group.save(record);

    OvRecord global(nullptr);
    ASSERT_TRUE(record.findField("global_map").getSubRecord(global));
    EXPECT_EQ(OvValue::TYPE_NULL, global.findField("!1_2").getType());
    OvFileGroup reloaded;
    reloaded.load(ovThroughBytes(record));
    EXPECT_EQ(1u, reloaded.getGlobalMap().size());
    EXPECT_EQ(1u, reloaded.getGlobalMap().count(L"!1_1"));
    EXPECT_TRUE(reloaded.getLocalMap().empty());
}

// A key held in either map blocks the add, and nothing is overwritten. "!1_1" is held locally, so
// the global map stays empty; "!1_2" goes in with size 3, and the second add with size 4 changes
// nothing.
TEST(OvFileGroupTest, AddGlobalFileRefusesAKeyItHolds)
{
    OvFileGroup group;
    group.getLocalMap().emplace(L"!1_1", versionOfSize(1));
    group.addGlobalFile(L"!1_1", versionOfSize(2));
    EXPECT_TRUE(group.getGlobalMap().empty());
    // The mark is set on the caller's version but must be missing from the stored one, because
    // copying a version leaves this mark behind.
    OvFileInfo marked = versionOfSize(3);
    marked.setPriorityFromSize(true);
    group.addGlobalFile(L"!1_2", marked);
    group.addGlobalFile(L"!1_2", versionOfSize(4));
    ASSERT_EQ(1u, group.getGlobalMap().size());
    EXPECT_EQ(3, group.getGlobalMap().at(L"!1_2").getTotalSize());
    EXPECT_FALSE(group.getGlobalMap().at(L"!1_2").isPriorityFromSize());
}

TEST(OvFileGroupTest, EachGroupFieldIsWrittenLocalOrSyncedAsItsKindRequires)
{
    // These fields are left out while they hold their defaults and the record has no older value
    // for them. The group below therefore gives each of them another value, or the flag check
    // would find no field.
    const OvRecord fresh = savedGroup(OvFileGroup());
    for (const char* name : {"local_map", "global_map", "last_key", "lfn", "hidden", "w_at", "pruned_versions"})
        EXPECT_FALSE(fresh.findField(name).isValid()) << name;

    OvFileGroup group;
    group.getLocalMap().emplace(L"!1_1", versionOfSize(1));
    group.getGlobalMap().emplace(L"!1_2", versionOfSize(2));
    group.setLocalReplica(true);
    group.setLastKey(L"!1_2");
    group.setLastModified(11);
    group.setDateDeleted(12);
    group.setTempMonitored(true);
    group.setOverQuota(true);
    group.getPrunedVersions()[L"1"] = 99;
    group.setDeleteAfterReplication(true);
    group.setCanDiffSync(true);
    group.setLfn(L"a_b");
    group.setHidden(true);
    group.setAttributes(0x20);
    const OvRecord record = ovThroughBytes(savedGroup(group));

    // The flags are compared whole, so an extra bit fails the test as well. Fields with 0 are
    // synced; last_key must have 5, the 1 that the other local fields carry plus the bit 4.
    const std::vector<std::pair<const char*, uint8_t>> flags = {
        {"local_map", 1}, {"global_map", 0}, {"local_replica", 1}, {"last_key", 5}, {"last_modified", 0},
        {"date_deleted", 0}, {"mon_tmp", 1}, {"over_quota", 0}, {"pruned_versions", 0},
        {"del_after_replication", 0}, {"can_diff_sync", 1}, {"lfn", 1}, {"hidden", 0}, {"w_at", 0},
    };
    for (const auto& f : flags) {
        ASSERT_TRUE(record.findField(f.first).isValid()) << f.first;
        EXPECT_EQ(f.second, record.findField(f.first).getFlags()) << f.first;
    }

    // Local and synced fields alike must survive the trip through bytes and load again: the flags
    // do not decide what load reads.
    OvFileGroup loaded;
    loaded.load(record);
    EXPECT_EQ(1u, loaded.getLocalMap().count(L"!1_1"));
    EXPECT_EQ(1u, loaded.getGlobalMap().count(L"!1_2"));
    EXPECT_TRUE(loaded.isLocalReplica());
    EXPECT_EQ(OvString(L"!1_2"), loaded.getLastKey());
    EXPECT_EQ(11, loaded.getLastModified());
    EXPECT_EQ(12, loaded.getDateDeleted());
    EXPECT_TRUE(loaded.isTempMonitored());
    EXPECT_TRUE(loaded.isOverQuota());
    // The outer parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ((OvFileGroup::PrunedVersions{{L"1", 99}}), loaded.getPrunedVersions());
    EXPECT_TRUE(loaded.isDeleteAfterReplication());
    EXPECT_TRUE(loaded.canDiffSync());
    EXPECT_EQ(OvString(L"a_b"), loaded.getLfn());
    EXPECT_TRUE(loaded.isHidden());
    EXPECT_EQ(0x20u, loaded.getAttributes());
}

// Each case damages one spot of a good record, and the whole load must fail rather than skip the
// bad entry. Both maps hold a version so that each can be broken in turn.
TEST(OvFileGroupTest, VersionMapThatIsNotRecordsFailsTheLoad)
{
    OvFileGroup group;
    group.setPath(OvDsId(L"/5/bad"));
    group.getGlobalMap().emplace(L"!1_1", versionOfSize(1));
    group.getLocalMap().emplace(L"!1_2", versionOfSize(2));
    const OvRecord good = savedGroup(group);

    OvRecord entryNotRecord = good;
    {
        // The change to map is never put back into the record, so this relies on getSubRecord
        // giving access to the nested record itself and not to a copy.
        OvRecord map(nullptr);
        ASSERT_TRUE(entryNotRecord.findField("global_map").getSubRecord(map));
        map.setBoolField("!1_1", true);
    }
    OvRecord versionWithoutSize = good;
    {
        OvRecord map(nullptr);
        OvRecord version(nullptr);
        ASSERT_TRUE(versionWithoutSize.findField("local_map").getSubRecord(map));
        ASSERT_TRUE(map.findField("!1_2").getSubRecord(version));
        // The field stays in place but holds text, so it cannot be read as a size. The failure
        // arises two levels down, in one version, and must still come out of the group's load.
        version.findField("total_size").setValue(OvValue(OvString(L"x")), OvRecordField::FLAG_KEEP);
    }
    const std::vector<std::pair<const char*, OvRecord>> cases = {
        {"global map not a record", ovWithValue(good, "global_map", OvValue(true))},
        {"local map not a record", ovWithValue(good, "local_map", OvValue(OvString(L"x")))},
        {"entry not a record", entryNotRecord},
        {"version without its size", versionWithoutSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        OvFileGroup loaded;
        EXPECT_THROW(loaded.load(c.second), OvRecordException);
    }
}

// The two functions must stay inverses: "/5/abc" and "!4_17" join to "/5/abc/!4_17", which splits
// into the same two parts. A change to how one of them joins or splits needs the matching change
// in the other.
TEST(OvFileGroupTest, VersionPathSplitsBackIntoGroupAndKey)
{
    const OvDsId dsid(L"/5/abc");
    const OvString path = OvFileGroup::makeFileInfoPath(dsid, L"!4_17");
    EXPECT_EQ(OvString(L"/5/abc/!4_17"), path);
    OvPath group;
    OvString key;
    ASSERT_TRUE(OvFileGroup::splitFileInfoPath(path, group, key));
    EXPECT_EQ(dsid.getPath(), group.getPath());
    EXPECT_EQ(OvString(L"!4_17"), key);
}

TEST(OvFileGroupTest, ConflictResolutionExceptionKeepsBothRecords)
{
    OvRecord stored;
    stored.setStringField("last_key", L"!1_1");
    OvRecord merged;
    merged.setStringField("last_key", L"!1_2");
    const OvFileConflictResolutionException e(L"no head", stored, merged);
    // The checks are made on a copy, since throwing an object copies it: both records and the
    // message have to survive that for a handler to use them.
    const OvFileConflictResolutionException copy = e;
    EXPECT_EQ(OvString(L"OvFileConflictResolutionExeption"), copy.getTypeName());
    EXPECT_EQ(OvString(L"no head"), copy.getMessage());
    EXPECT_TRUE(copy.getStoredRecord().isEqual(stored));
    EXPECT_TRUE(copy.getMergedRecord().isEqual(merged));
    // Passes because the exception derives from OvDatastoreException, so a handler for the general
    // type catches it too.
    EXPECT_THROW(throw copy, OvDatastoreException);
}

// The walk starts at the record's last_key and goes back until it meets a version present on the
// server. A local previous key that is not empty wins over the plain one: "!1_4" is not on the
// server and leads to "!1_2", although "!1_3" is on the server too.
TEST(OvFileGroupTest, LatestOnServerFollowsTheEffectivePreviousKeys)
{
    auto version = [](bool onServer, const wchar_t* previous, const wchar_t* localPrevious) {
        OvFileInfo info;
        info.setPresentOnServer(onServer);
        info.setPreviousKey(previous);
        info.setLocalPreviousKey(localPrevious);
        return info;
    };
    OvFileGroup group;
    group.getGlobalMap().emplace(L"!1_4", version(false, L"!1_3", L"!1_2"));
    group.getGlobalMap().emplace(L"!1_3", version(true, L"", L""));
    group.getGlobalMap().emplace(L"!1_2", version(true, L"", L""));
    // Leads to "!1_9", which the group does not hold, so the walk ends without a result.
    group.getGlobalMap().emplace(L"!1_8", version(false, L"!1_9", L""));
    // This version and the next name each other and neither is on the server, so the walk has to
    // notice the loop and stop.
    group.getGlobalMap().emplace(L"!1_6", version(false, L"!1_7", L""));
    group.getGlobalMap().emplace(L"!1_7", version(false, L"!1_6", L""));

    struct Case {
        const wchar_t* lastKey; // null: no "last_key"
        const wchar_t* expect;  // empty: no result
    };
    const std::vector<Case> cases = {
        {L"!1_4", L"!1_2"}, {L"!1_3", L"!1_3"}, {L"!1_8", L""}, {L"!1_6", L""}, {nullptr, L""}, {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastKey ? wideStringToUtf8(c.lastKey) : "no last key");
        group.setLastKey(c.lastKey ? c.lastKey : L"");
        OvRecord record = savedGroup(group);
        // A new record gets no last_key while the key is empty, so the case of an empty field has
        // to write it by hand to differ from the case of no field.
        if (!c.lastKey)
            record = ovWithoutField(record, "last_key");
        else if (!*c.lastKey)
            record.setStringField("last_key", L"");
        // Collecting the keys in a list also catches a callback that runs more than once.
        std::vector<OvString> found;
        OvFileGroup::findLatestOnServer(record, [&](const OvString& key) { found.push_back(key); });
        if (*c.expect)
            EXPECT_EQ(std::vector<OvString>{c.expect}, found);
        else
            EXPECT_TRUE(found.empty());
    }
}

TEST_F(OvFileGroupKeysTest, UpdateFileAddsTheVersionUnderANewKey)
{
    OvFileInfo info = versionOfSize(5);
    info.setLastModified(777);
    // The group holds no version "!1_1", neither here nor later: updateFile records the previous
    // key it is given without needing that version to be there.
    m_group.setLastKey(L"!1_1");
    OvString key;
    ASSERT_TRUE(m_group.updateFile(info, L"!1_1", key));
    EXPECT_EQ(OvString(L"!7_101"), key);
    const OvFileInfo* added = m_group.getFileInfo(key);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(OvString(L"!1_1"), added->getPreviousKey());
    // The version passed in had no time added, so updateFile must have set it.
    EXPECT_GT(added->getTimeAdded(), 0);
    // The group takes over the version's modification time, 777, but its last key stays at "!1_1":
    // adding a version does not make it the latest.
    EXPECT_EQ(777, m_group.getLastModified());
    EXPECT_EQ(OvString(L"!1_1"), m_group.getLastKey());
    // The same variable is the previous key and the output here, so the call must cope with both
    // being one object.
    ASSERT_TRUE(m_group.updateFile(info, key, key));
    EXPECT_EQ(OvString(L"!7_102"), key);

    // Without a key nothing may change: the call returns false, the output keeps its text and the
    // group still has the two versions added above.
    fileGroupTestKeys().failing = true;
    OvString untouched = L"kept";
    EXPECT_FALSE(m_group.updateFile(versionOfSize(9), L"", untouched));
    EXPECT_EQ(OvString(L"kept"), untouched);
    EXPECT_EQ(2u, m_group.getGlobalMap().size());
}

// The new version's previous key is found by walking back from the last key to a version with a
// local copy and no cache name. In the second case "!1_3" has a copy but a cached one, "!1_2" has
// none, and "!1_1" meets both conditions.
TEST_F(OvFileGroupKeysTest, UpdateFromLatestFollowsToTheNewestLocalFile)
{
    auto version = [](bool local, const wchar_t* cache, const wchar_t* previous) {
        OvFileInfo info;
        info.setHaveLocalCopy(local);
        info.setCacheName(cache);
        info.setPreviousKey(previous);
        return info;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<const wchar_t*, OvFileInfo>> versions;
        const wchar_t* lastKey;
        const wchar_t* expectPrevious;
    };
    const std::vector<Case> cases = {
        {"latest is a local file", {{L"!1_2", version(true, OvFileInfo::kCacheNone, L"!1_1")}}, L"!1_2", L"!1_2"},
        {"latest only cached",
         {{L"!1_3", version(true, L"small_file", L"!1_2")},
          {L"!1_2", version(false, OvFileInfo::kCacheNone, L"!1_1")},
          {L"!1_1", version(true, OvFileInfo::kCacheNone, L"")}},
         L"!1_3",
         L"!1_1"},
        {"no local file", {{L"!1_3", version(true, L"small_file", L"")}}, L"!1_3", L""},
        {"chain loops", {{L"!1_3", version(false, L"x", L"!1_4")}, {L"!1_4", version(false, L"x", L"!1_3")}},
         L"!1_3", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvFileGroup group;
        // The test key source refuses an empty path, so without this no version could be added.
        group.setPath(OvDsId(L"/5/abc"));
        for (const auto& v : c.versions)
            group.getGlobalMap().emplace(v.first, v.second);
        group.setLastKey(c.lastKey);
        OvString key;
        // Succeeds in each case: when the chain loops or has no suitable version, the new version
        // is still added, with an empty previous key.
        ASSERT_TRUE(group.updateFileFromLatest(versionOfSize(1), key));
        EXPECT_EQ(OvString(c.expectPrevious), group.getFileInfo(key)->getPreviousKey());
    }
}

} // namespace
