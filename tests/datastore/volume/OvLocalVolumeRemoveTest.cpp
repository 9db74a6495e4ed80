/*
 * Checks what removals, counters, reserved identifiers and bucket change ids leave in a volume's
 * database. One fixture puts a volume on top of a memory database that can refuse writes and
 * counts reads, and keeps a pointer to it, so tests can cause a failure or look at stored records
 * behind the volume's back. The change id tests use no such database: they run once per database
 * kind and close and reopen the volume in the same directory to see what persists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "OvChidRecord.h"
#include "OvDatastoreCounter.h"
#include "OvDsIdManager.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvVolumeContract.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

// A memory database whose writes of records in the user's buckets can be made
// to fail, and which counts reads.
class OvFaultyMemDatabase : public OvMemDatabase {
public:
    using OvMemDatabase::getRecord;
    using OvMemDatabase::saveRecord;

    // The failure is returned before the base class is called, so a refused write changes nothing.
    // The using declarations above keep the base class's other overloads visible, which this
    // override would otherwise hide.
    OvDatabaseStatus saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn* txn) override
    {
        // rfind with position 0 tests for a prefix: /ov/7/kept is refused while /ov/8/x is still
        // written, and so are records that the volume keeps outside this bucket.
        if (failWrites.load() && path.getPath().rfind(L"/ov/7/", 0) == 0)
            return OV_DB_UNSUPPORTED;
        return OvMemDatabase::saveRecord(path, in, txn);
    }
    OvDatabaseStatus getRecord(const OvPath& path, OvDataBlock& out, OvTxn* txn) override
    {
        // Counts attempts, whether or not a record is found. The fixture's own read goes through
        // here too.
        ++reads;
        return OvMemDatabase::getRecord(path, out, txn);
    }

    // Atomic, so a test can flip it while the volume may be writing on another thread.
    std::atomic<bool> failWrites{false};
    std::atomic<int> reads{0};
};

class OvLocalVolumeRemoveTest : public ::testing::Test {
protected:
    // Builds a volume on the faulty database. The database, the volume id and then the open come
    // in this order because open needs the first two.
    std::unique_ptr<OvLocalVolume> openFaulty()
    {
        ovVolumeTestLogin();
        auto db = std::make_unique<OvFaultyMemDatabase>();
        // Taken before ownership moves into the volume; the pointer is good only as long as that
        // volume lives.
        faulty = db.get();
        auto volume = std::make_unique<OvLocalVolume>();
        volume->setDatabase(std::move(db));
        volume->setVolumeId(7);
        volume->open();
        return volume;
    }

    // What the database holds, deleted records included.
    std::unique_ptr<OvRecord> read(OvLocalVolume&, const wchar_t* path)
    {
        // Reads from the database directly, because the volume answers "not found" for a deleted
        // record. Returns null if the database has no record at the path.
        auto out = std::make_unique<OvRecord>();
        if (faulty->getRecord(OvPath(OvString(path)), *out, nullptr) != OV_DB_SUCCESS)
            out.reset();
        return out;
    }

    OvTempDir dir;
    OvAuthToken owner = ovVolumeTestToken();
    OvFaultyMemDatabase* faulty = nullptr;
};

// Follows one record through a removal, a repeated removal and a purge, then checks that a removal
// whose write fails changes neither the record nor the purge queue.
TEST_F(OvLocalVolumeRemoveTest, RemovalKeepsADeletedRecordOnceAndPurgesOnlyWhatCommitted)
{
    auto volume = openFaulty();
    OvRecord record = ovContractObject(L"/ov/7/doc");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(owner, record, 0));

    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, volume->removeRecord(owner, OvDsId(L"/ov/7/none"), 0, 0));
    // The last argument is stored with the deleted record and is read back below as 5.
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->removeRecord(owner, OvDsId(L"/ov/7/doc"), 0, 5));
    // Without the purge flag, a record that is already deleted counts as missing.
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, volume->removeRecord(owner, OvDsId(L"/ov/7/doc"), 0, 0));
    auto stored = read(*volume, L"/ov/7/doc");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(OvDatastoreObject::getRecordDeleted(*stored));
    EXPECT_EQ(5u, OvDatastoreObject::getRecordDf(*stored));
    EXPECT_EQ(0u, volume->pendingPurgeCount());
    // An already deleted record with the purge flag: nothing is rewritten,
    // the purge is queued.
    EXPECT_EQ(OvVolume::VOL_STATUS_OK,
              volume->removeRecord(owner, OvDsId(L"/ov/7/doc"), OvVolume::FLAG_PURGE, 0));
    EXPECT_EQ(1u, volume->pendingPurgeCount());

    // A removal whose write fails leaves the record and queues no purge.
    OvRecord other = ovContractObject(L"/ov/7/kept");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(owner, other, 0));
    // Switched on after the record was saved, so that the removal is what fails.
    faulty->failWrites = true;
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR,
              volume->removeRecord(owner, OvDsId(L"/ov/7/kept"), OvVolume::FLAG_PURGE, 0));
    faulty->failWrites = false;
    // Still the 1 entry queued for the first record; the failed removal added none.
    EXPECT_EQ(1u, volume->pendingPurgeCount());
    auto kept = read(*volume, L"/ov/7/kept");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(OvDatastoreObject::getRecordDeleted(*kept));
}

TEST_F(OvLocalVolumeRemoveTest, CountersStartAtTheInitialValueGrowAndRefuseWhatWouldNot)
{
    auto volume = openFaulty();
    const OvDsId path(L"/ov/7/counter");
    std::unique_ptr<OvRecord> out;
    // Decodes the record last returned in out, so it may be called only after an increment that
    // succeeded.
    auto value = [&] {
        OvDatastoreCounter counter;
        counter.load(*out);
        return counter.getValue();
    };
    // The first call creates the counter at the initial value 5 and does not add the increment;
    // the second gives 5 + 1 = 6.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->incrCounter(ovSuperToken(), path, 5, 1, out));
    EXPECT_EQ(5u, value());
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->incrCounter(ovSuperToken(), path, 5, 1, out));
    EXPECT_EQ(6u, value());
    // A negative step is refused and leaves the value alone: the next good increment gives 7, not
    // 6.
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume->incrCounter(ovSuperToken(), path, 5, -1, out));
    // An unchanged read count shows that the caller's rights are checked before the database is
    // touched.
    const int readsBefore = faulty->reads.load();
    EXPECT_EQ(OvVolume::VOL_STATUS_PERMISSION_DENIED, volume->incrCounter(owner, path, 5, 1, out));
    EXPECT_EQ(readsBefore, faulty->reads.load());
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->incrCounter(ovSuperToken(), path, 5, 1, out));
    EXPECT_EQ(7u, value());
    EXPECT_EQ(OvDatastoreCounter::kInitialValue, OvDatastoreCounter().getValue());
}

TEST_F(OvLocalVolumeRemoveTest, ReservedIdentifiersAreUniqueAndNeedTheSuperuser)
{
    auto volume = openFaulty();
    OvDsId first;
    OvDsId second;
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->reserveDsId(ovSuperToken(), 7, first));
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->reserveDsId(ovSuperToken(), 7, second));
    EXPECT_TRUE(first.isValid());
    EXPECT_NE(first.getPath(), second.getPath());
    EXPECT_EQ(7, first.getBucket());
    OvDsId refused;
    // This refusal arrives as an exception, unlike the status codes of removals and counters.
    EXPECT_THROW(volume->reserveDsId(owner, 7, refused), OvVolumeException);
}

// The parameter is the kind of database, so the same expectations hold for all of them.
class OvBucketChangeIdTest : public ::testing::TestWithParam<OvTestDbKind> {};

TEST_P(OvBucketChangeIdTest, IsTheHighestChangeIdStoredInEachBucketAndSurvivesAReopen)
{
    OvTempDir dir;
    const OvAuthToken super = ovSuperToken();
    int64_t highest7 = 0;
    int64_t highest8 = 0;
    {
        auto volume = ovOpenTestVolume(GetParam(), dir, 7, true);
        EXPECT_EQ(0, volume->getBucketChangeId(super, 7));
        // The saves alternate between the buckets, so the value of one bucket cannot simply be the
        // latest id given out by the volume.
        for (int i = 0; i < 3; ++i) {
            for (int32_t bucket : {7, 8}) {
                OvRecord record = ovContractObject(L"/ov/" + std::to_wstring(bucket) + L"/r" + std::to_wstring(i));
                ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, record, 0));
                int64_t chid = 0;
                record.getInt64Field("ch", chid);
                (bucket == 7 ? highest7 : highest8) = chid;
            }
        }
        // The removal stamps a newer change id than the saves.
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->removeRecord(super, OvDsId(L"/ov/8/r0"), 0, 0));
        std::unique_ptr<OvRecord> removed;
        ASSERT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, volume->getRecord(super, OvDsId(L"/ov/8/r0"), removed));
        // The removal in bucket 8 must leave bucket 7's value as it was.
        EXPECT_EQ(highest7, volume->getBucketChangeId(super, 7));
        EXPECT_GT(volume->getBucketChangeId(super, 8), highest7);
        // Taken from the volume, since the removal does not hand back a record to read the new id
        // from.
        highest8 = volume->getBucketChangeId(super, 8);
        EXPECT_GT(highest7, 0);
    }
    if (GetParam() == OvTestDbKind::Memory)
        return; // nothing outlives a memory database
    {
        // The first volume was destroyed at the end of its block, so this one has to load the
        // values from disk.
        auto volume = ovOpenTestVolume(GetParam(), dir, 7, true);
        EXPECT_EQ(highest7, volume->getBucketChangeId(super, 7));
        EXPECT_EQ(highest8, volume->getBucketChangeId(super, 8));
        // Without its record the value is rebuilt from the bucket's records.
        OvDsId kept;
        // Finds the record that keeps bucket 8's value, so that it can be purged before the next
        // open.
        OvDsIdManager::instance().getChidRecordDsId(true, L"bucket_8", kept);
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->removeRecord(super, kept, OvVolume::FLAG_PURGE, 0));
    }
    auto volume = ovOpenTestVolume(GetParam(), dir, 7, true);
    // The highest id belongs to the removal of r0, so the rebuild has to take deleted records into
    // account.
    EXPECT_EQ(highest8, volume->getBucketChangeId(super, 8));
}

INSTANTIATE_TEST_SUITE_P(Databases, OvBucketChangeIdTest,
                         ::testing::Values(OvTestDbKind::Memory, OvTestDbKind::BerkeleyDb, OvTestDbKind::Sqlite),
                         [](const ::testing::TestParamInfo<OvTestDbKind>& info) {
                             // gtest allows only letters, digits and underscores in these names
                             // and wants them unique. A further kind would fall through to
                             // "Sqlite" and clash, so it needs a branch of its own.
                             return std::string(info.param == OvTestDbKind::Memory       ? "Memory"
                                                : info.param == OvTestDbKind::BerkeleyDb ? "BerkeleyDb"
                                                                                         : "Sqlite");
                         });

} // namespace
