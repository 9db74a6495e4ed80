/*
 * Checks how a user's storage use is counted against a quota, from single metrics entries up to
 * files saved through a configured volume. The metrics and usage tests work on records in memory:
 * metricsWith() loads a chosen map, entriesOf() reads one back, and groupWithVersion() makes the
 * file groups whose current version is priced. The fixture tests save through a session and then
 * read the metrics record again from the user's quota path, so they see what was stored and not a
 * cached object. The quota and volume managers are process-wide, so the test that rebuilds the
 * volumes also drops them when it is done.
 */
#include "OvQuotaManager.h"

#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvDiffSyncRequest.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvLifecycleRegistration.h"
#include "OvLocalVolume.h"
#include "OvRecord.h"
#include "OvRecordLists.h"
#include "OvResourceMetrics.h"
#include "OvServiceTestUtil.h"
#include "OvUser.h"

namespace {

constexpr int32_t kQuotaUser = 7;

using ResourceMap = std::map<OvString, OvResourceRecord>;

// A metrics object loaded from a record holding exactly these entries.
std::unique_ptr<OvResourceMetrics> metricsWith(const ResourceMap& entries)
{
    // A blank object's record supplies the fields a metrics record needs besides the map. Going
    // through load() makes the tests read entries the way a stored record is read.
    OvResourceMetrics blank;
    OvRecord record = blank.getRecord();
    ovWriteObjectMap(record, "resource_map", entries, true);
    auto metrics = std::make_unique<OvResourceMetrics>();
    metrics->load(record);
    return metrics;
}

// The entries of a stored metrics record.
ResourceMap entriesOf(const OvRecord& record)
{
    ResourceMap entries;
    // The read status is checked here, so a missing or unreadable map fails the calling test and
    // does not pass for an empty one.
    EXPECT_EQ(OvRecord::kFieldRead, ovReadObjectMap(record, "resource_map", entries));
    return entries;
}

OvDsId quotaPath(int32_t user)
{
    OvDsId path;
    return OvDsIdManager::instance().getQuotaDsId(user, path);
}

// A group in the user's bucket whose current version has the size given;
// with inLocalMap the version is known only on the saving computer.
template <class Group = OvFileGroup>
Group groupWithVersion(const OvString& name, int64_t size, bool presentOnServer, bool inLocalMap = false)
{
    Group group;
    OvDsId bucket;
    OvDsIdManager::instance().getWorkingDsId(kQuotaUser, bucket);
    group.setPath(OvPath(bucket.getPath() + L"/" + name));
    group.setDn(name);
    OvFileInfo info;
    info.setTotalSize(size);
    info.setPresentOnServer(presentOnServer);
    // The key is derived from the size to keep it predictable: size 70 gives !1_71, and an unknown
    // size of -1 gives !1_1. A test can then name a key that surely does not exist.
    const OvString key = L"!1_" + std::to_wstring(size < 0 ? 1 : size + 1);
    if (inLocalMap)
        group.getLocalMap()[key] = info;
    else
        group.addGlobalFile(key, info);
    // The last key selects the current version, so it must be the same string the version was
    // stored under in either map.
    group.setLastKey(key);
    return group;
}

} // namespace

// Usage is the default entry's own usage plus, for every other entry, the part above that entry's
// quota. An unlimited entry therefore adds nothing, and one with quota 0 adds all its bytes.
TEST(OvResourceMetricsTest, FileStorageUsageIsDefaultUsagePlusWhatLimitedEntriesExceed)
{
    const OvString defaultKey = L"default_file_storage";
    const OvString pending = L"pending_file_storage";
    const OvString committed = L"committed_file_storage";
    struct Case {
        const char* name;
        ResourceMap entries;
        int64_t usage;
    };
    // Each entry is written as quota, then usage. The first case gives 100 + (50 - 0) + 0 = 150,
    // and the third (50 - 20) + (5 - 0) = 35. In the fourth the quota of 5 is ignored because the
    // key names no type, so 1 + 30 = 31.
    const std::vector<Case> cases = {
        {"unlimited committed bytes add nothing",
         {{defaultKey, {1000, 100}}, {pending, {0, 50}}, {committed, {-1, 70}}},
         150},
        {"entries within their own quota add nothing", {{defaultKey, {1000, 10}}, {pending, {100, 40}}}, 10},
        {"only the excess over an entry's quota counts", {{pending, {20, 50}}, {committed, {0, 5}}}, 35},
        {"a key that names no type has no limit", {{defaultKey, {0, 1}}, {L"some_other_storage", {5, 30}}}, 31},
        {"no entries", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto metrics = metricsWith(c.entries);
        EXPECT_EQ(c.usage, metrics->getFileStorageUsage());
        int64_t usage = 0;
        int64_t quota = 0;
        // The manager must report the same usage, and as quota the default entry's value alone;
        // quotas of other entries are not added to it.
        EXPECT_TRUE(OvQuotaManager::instance().getFileStorageUsageAndQuota(*metrics, usage, quota));
        EXPECT_EQ(c.usage, usage);
        EXPECT_EQ(metrics->getValue(OvResourceMetrics::kDefaultFileStorage), quota);
    }
    // Unlimited committed bytes are left out of the file storage usage, yet this getter still
    // reports all 70 of them.
    auto metrics = metricsWith({{committed, {-1, 70}}});
    EXPECT_EQ(70, metrics->getCommittedFileStorage());
    EXPECT_EQ(0, metrics->getValue(OvResourceMetrics::kDefaultFileStorage)) << "no entry reads 0, not unlimited";
    EXPECT_EQ(0, metricsWith({})->getCommittedFileStorage());
}

TEST(OvResourceMetricsTest, ResourceKeysAndTypesMapBothWays)
{
    // Types 0 to 7 must survive the trip to a key and back. Type 8 is the first one past the end,
    // and the key lookup is case-sensitive, giving -1 when nothing matches.
    for (int32_t type = 0; type < 8; ++type)
        EXPECT_EQ(type, OvResourceMetrics::getResourceType(OvResourceMetrics::getResourceKey(type)));
    EXPECT_EQ(OvString(L"committed_file_storage"), OvResourceMetrics::getResourceKey(7));
    EXPECT_EQ(OvString(L"invalid_resource"), OvResourceMetrics::getResourceKey(8));
    EXPECT_EQ(-1, OvResourceMetrics::getResourceType(L"Default_File_Storage"));
}

TEST(OvResourceMetricsTest, ImpactUsageChangesOneEntryOfTheStoredRecord)
{
    // A record without a map gets one even for no change: the entry exists.
    OvRecord bare;
    bare.setObjectType(OvResourceMetrics().OvObject::getObjectType());
    bare.setPathField("p", quotaPath(kQuotaUser));
    OvResourceMetrics::impactUsage(OvResourceMetrics::kPendingFileStorage, bare, 0);
    ResourceMap entries = entriesOf(bare);
    ASSERT_EQ(1u, entries.size());
    // A created entry starts with quota 0 and not unlimited, so by the usage rule all its later
    // bytes count against the default storage.
    EXPECT_EQ(0, entries.at(L"pending_file_storage").getQuota());
    EXPECT_EQ(0, entries.at(L"pending_file_storage").getRusage());

    // Usage goes up and down; the other entries and their quotas stay.
    auto metrics = metricsWith({{L"default_file_storage", {500, 0}}, {L"committed_file_storage", {-1, 40}}});
    OvRecord record = metrics->getRecord();
    // The amounts are changes, not totals: 40 + 100 - 30 leaves 110. The pending entry does not
    // exist yet, so its 25 starts from 0.
    OvResourceMetrics::impactUsage(OvResourceMetrics::kCommittedFileStorage, record, 100);
    OvResourceMetrics::impactUsage(OvResourceMetrics::kCommittedFileStorage, record, -30);
    OvResourceMetrics::impactUsage(OvResourceMetrics::kPendingFileStorage, record, 25);
    entries = entriesOf(record);
    EXPECT_EQ(500, entries.at(L"default_file_storage").getQuota());
    EXPECT_EQ(-1, entries.at(L"committed_file_storage").getQuota());
    EXPECT_EQ(110, entries.at(L"committed_file_storage").getRusage());
    EXPECT_EQ(25, entries.at(L"pending_file_storage").getRusage());
    OvResourceMetrics loaded;
    loaded.load(record);
    EXPECT_EQ(110, loaded.getCommittedFileStorage());

    // A damaged map starts again from nothing rather than failing the save.
    OvRecord damaged = OvResourceMetrics().getRecord();
    // A number stands where the map belongs, so the field cannot be read as a map. Afterwards
    // exactly one entry with 9 bytes must be there.
    damaged.setInt64Field("resource_map", 12);
    OvResourceMetrics::impactUsage(OvResourceMetrics::kPendingFileStorage, damaged, 9);
    entries = entriesOf(damaged);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(9, entries.at(L"pending_file_storage").getRusage());
}

TEST(OvQuotaManagerUsageTest, ARecordCostsItsCurrentVersionsSize)
{
    struct Case {
        const char* name;
        OvRecord record;
        bool counts;
        int32_t type;
        int64_t usage;
    };
    OvFileGroup noKey = groupWithVersion(L"nokey", 10, false);
    noKey.setLastKey(L"");
    OvRecord noKeyRecord = noKey.getRecord();
    OvFileGroup missing = groupWithVersion(L"missing", 10, false);
    // The group holds its version under !1_11, so this key points at nothing.
    missing.setLastKey(L"!1_999");
    // Type 7 is the committed entry; a version not yet on the server gives type 6. An unknown size
    // still counts as a resource, only with 0 bytes, whereas the last four cases are refused
    // outright. The sync request is refused although its version is on the server with 80 bytes.
    const std::vector<Case> cases = {
        {"a version on the server", groupWithVersion(L"a", 70, true).getRecord(), true, 7, 70},
        {"a version still to go up", groupWithVersion(L"b", 50, false).getRecord(), true, 6, 50},
        {"an unknown size counts nothing", groupWithVersion(L"c", -1, false).getRecord(), true, 6, 0},
        {"a version only this computer knows", groupWithVersion(L"d", 30, false, true).getRecord(), true, 6, 30},
        {"a differential sync request", groupWithVersion<OvDiffSyncRequest>(L"e", 80, true).getRecord(), false, 0,
         0},
        {"not a file group", OvResourceMetrics().getRecord(), false, 0, 0},
        {"no current version key", noKeyRecord, false, 0, 0},
        {"a current version that is not there", missing.getRecord(), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -5, so a call that leaves an output unset fails. Refused records must
        // set both outputs to 0.
        int32_t type = -5;
        int64_t usage = -5;
        EXPECT_EQ(c.counts, OvQuotaManager::instance().getResourceUsage(c.record, type, usage));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.usage, usage);
    }
}

class OvQuotaManagerTest : public ::testing::Test {
protected:
    // The stored metrics of the user, null when there are none.
    std::unique_ptr<OvResourceMetrics> storedMetrics(int32_t user = kQuotaUser)
    {
        std::unique_ptr<OvDatastoreObject> object;
        if (m_session->getObject(object, quotaPath(user)) != 0)
            return nullptr;
        // The cast comes before release(), so an object of another type is still freed by its
        // owner. The caller gets null for that as well as for a failed read.
        auto* metrics = dynamic_cast<OvResourceMetrics*>(object.get());
        if (!metrics)
            return nullptr;
        object.release();
        return std::unique_ptr<OvResourceMetrics>(metrics);
    }

    // Members are built in this order and destroyed in reverse, so the volume is there before the
    // session and outlives it.
    OvServiceTestVolume m_volume;
    std::unique_ptr<OvDatastoreSession> m_session = ovServiceTestSession();
};

TEST_F(OvQuotaManagerTest, SetQuotaCreatesAMissingRecordAndSavesOnlyAChange)
{
    OvQuotaManager& quotas = OvQuotaManager::instance();
    ASSERT_FALSE(storedMetrics());
    ASSERT_TRUE(quotas.setQuota(kQuotaUser, 500));
    std::unique_ptr<OvResourceMetrics> first = storedMetrics();
    ASSERT_TRUE(first);
    EXPECT_EQ(500, first->getValue(OvResourceMetrics::kDefaultFileStorage));

    // The same quota again writes nothing: the stored record keeps its
    // change id.
    ASSERT_TRUE(quotas.setQuota(kQuotaUser, 500));
    // The first copy was loaded separately and is not touched by later saves, which makes its
    // change id a fair mark to compare with.
    EXPECT_EQ(first->getChid(), storedMetrics()->getChid());

    ASSERT_TRUE(quotas.setQuota(kQuotaUser, OvResourceRecord::kUnlimited));
    std::unique_ptr<OvResourceMetrics> unlimited = storedMetrics();
    EXPECT_EQ(OvResourceRecord::kUnlimited, unlimited->getValue(OvResourceMetrics::kDefaultFileStorage));
    EXPECT_NE(first->getChid(), unlimited->getChid());

    // A new user's quota of 0 is what the new record reads: created once.
    ASSERT_TRUE(quotas.setQuota(kQuotaUser + 1, 0));
    std::unique_ptr<OvResourceMetrics> zero = storedMetrics(kQuotaUser + 1);
    // Comparing quota values alone would skip this save, since a missing entry also reads 0; the
    // record's existence is the point here.
    ASSERT_TRUE(zero);
    EXPECT_EQ(0, zero->getValue(OvResourceMetrics::kDefaultFileStorage));

    // Something else at the quota path is not overwritten.
    OvUser squatter;
    squatter.setPath(quotaPath(kQuotaUser + 2));
    ASSERT_EQ(0, m_session->saveObject(squatter, 0));
    EXPECT_FALSE(quotas.setQuota(kQuotaUser + 2, 100));
}

// The volumes the volume manager builds keep their buckets' quota records
// with the quota manager's counts.
TEST_F(OvQuotaManagerTest, ConfiguredVolumesCountSavedFilesInTheQuotaRecord)
{
    OvVolumeManager* volumes = OvVolumeManager::instance();
    // The fixture's volumes have to go first, so that the saves below reach the volume configured
    // here.
    volumes->dropVolumes();
    for (const OvLifecycleStep& step : getLifecycleOrder())
        if (OvString(step.service) == L"OvVolumeManager")
            step.obtain();
    // Declared before the volume is configured because the database lies in this directory, which
    // must last until the volumes are dropped.
    OvTempDir dir;
    volumes->configure(*ovTestConfigRoot(
        {L"volume_manager",
         {{L"server_type", L"volume"}},
         {{L"local_volume",
           {{L"mount_point", L"/"}, {L"id", L"1"}, {L"server", L"true"}},
           {{L"database", {{L"type", L"Sqlite"}, {L"path", OvString(dir.wpath())}}, {}}}}}}));
    volumes->openLocalVolumes();
    // The volume is already open at this point and must go on counting, as the checks below show;
    // clearing the manager's setting does not stop it.
    volumes->setResourceAccounting(nullptr);

    ASSERT_TRUE(OvQuotaManager::instance().setQuota(kQuotaUser, 1000));
    OvFileGroup pending = groupWithVersion(L"pending", 50, false);
    ASSERT_EQ(0, m_session->saveObject(pending, 0));
    OvFileGroup committed = groupWithVersion(L"committed", 70, true);
    ASSERT_EQ(0, m_session->saveObject(committed, 0));
    // Its 900 bytes must appear in no entry, or the total of 120 below would be wrong.
    OvDiffSyncRequest request = groupWithVersion<OvDiffSyncRequest>(L"request", 900, false);
    ASSERT_EQ(0, m_session->saveObject(request, 0));

    std::unique_ptr<OvResourceMetrics> metrics = storedMetrics();
    ASSERT_TRUE(metrics);
    ResourceMap entries = entriesOf(metrics->getRecord());
    EXPECT_EQ(50, entries.at(L"pending_file_storage").getRusage());
    EXPECT_EQ(70, metrics->getCommittedFileStorage());
    // Both entries were created by the saves with quota 0, so their bytes count in full: 50 + 70 =
    // 120, with nothing in the default entry.
    EXPECT_EQ(120, metrics->getFileStorageUsage());
    EXPECT_EQ(1000, metrics->getValue(OvResourceMetrics::kDefaultFileStorage));

    // Once the pending version is on the server its bytes move over.
    std::unique_ptr<OvDatastoreObject> object;
    ASSERT_EQ(0, m_session->getObject(object, pending.getPath()));
    auto& uploaded = dynamic_cast<OvFileGroup&>(*object);
    // The change is made in the loaded group itself, so the save that follows carries it.
    uploaded.getLatestFileInfo()->setPresentOnServer(true);
    ASSERT_EQ(0, m_session->saveObject(uploaded, 0));
    entries = entriesOf(storedMetrics()->getRecord());
    // Saving a changed version takes its old cost back before adding the new one: pending goes 50
    // - 50 = 0 and committed 70 + 50 = 120. The user's total stays the same.
    EXPECT_EQ(0, entries.at(L"pending_file_storage").getRusage());
    EXPECT_EQ(120, entries.at(L"committed_file_storage").getRusage());
    // Dropped while the directory still exists, and so that later tests do not inherit this
    // volume.
    volumes->dropVolumes();
}
