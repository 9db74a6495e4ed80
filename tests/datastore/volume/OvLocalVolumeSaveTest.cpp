/*
 * Checks what a save does on a local volume, for a single record, a batch, and a record that
 * follows a batch: the status returned, what becomes of the caller's record, and what a later read
 * finds. Saves go through the volume into a memory, SQLite or Berkeley DB database, and results
 * are read back through the volume rather than from the database. The table-driven tests open a
 * new volume in a new directory for each case, so nothing stored by one case decides another. The
 * identifier manager and the volume manager are process-wide instances, so a setting changed there
 * has to be put back before the test ends.
 */
#include "OvLocalVolume.h"

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvChidRecord.h"
#include "OvDataBlock.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvLocalVolumeInfo.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvLog.h"
#include "OvPostConflictResolutionCallback.h"
#include "OvPreConflictResolutionCallback.h"
#include "OvRecord.h"
#include "OvResourceUsageAccounting.h"
#include "OvTestLogCapture.h"
#include "OvVolumeContract.h"
#include "OvVolumeManager.h"

namespace {

// A memory database whose next record writes fail with a status.
class OvFailingMemDatabase : public OvMemDatabase {
public:
    using OvMemDatabase::saveRecord;
    // The using declaration above keeps this override from hiding other overloads of the same name
    // in the base class.
    OvDatabaseStatus saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn* txn) override
    {
        // A refused write uses up one failure and stores nothing. With `failures` at 3, three
        // writes are refused and the fourth reaches the memory database.
        if (failures.load() > 0) {
            --failures;
            return OV_DB_UNSUPPORTED;
        }
        return OvMemDatabase::saveRecord(path, in, txn);
    }
    std::atomic<int> failures{0};
};

// Usage: a record's "size" counts as resource type 5; the quota record sums
// it in "used".
class OvTestAccounting : public OvResourceUsageAccounting {
public:
    // `amount` is filled straight from the record. A record whose "size" can't be read reports no
    // usage, so `type` is left unset.
    bool getResourceUsage(const OvRecord& record, int32_t& type, int64_t& amount) override
    {
        if (record.getInt64Field("size", amount) != OvRecord::kFieldRead)
            return false;
        type = 5;
        return true;
    }
    // Adds a signed difference, not a new total: a file that grows from 100 to 150 has to arrive
    // here as 50 for the sum to end at 150. A quota record without "used" yet counts from 0, which
    // is why the result of the read is ignored.
    void impactUsage(int32_t, OvRecord& quota, int64_t delta) override
    {
        int64_t used = 0;
        quota.getInt64Field("used", used);
        quota.setInt64Field("used", used + delta);
    }
};

OvRecord sizedRecord(const OvString& path, int64_t size)
{
    OvRecord record = ovContractObject(path);
    record.setInt64Field("size", size);
    return record;
}

OvDsId quotaId(int32_t bucket)
{
    // The identifier is returned by value, so nothing refers to this local after the call.
    OvDsId id;
    return OvDsIdManager::instance().getQuotaDsId(bucket, id);
}

// Tests keep their volume in a local variable, so it is destroyed before the directory held here.
class OvLocalVolumeSaveTest : public ::testing::Test {
protected:
    // Opens a client volume with id 7 unless told otherwise, on a memory database.
    std::unique_ptr<OvLocalVolume> open(bool server = false, uint32_t id = 7)
    {
        return ovOpenTestVolume(OvTestDbKind::Memory, dir, id, server);
    }
    // A failed read is reported as a test failure but doesn't stop the test. The value is then 0,
    // so look at the reported status before trusting a 0 from here.
    int64_t field(OvVolume& volume, const OvString& path, const char* name)
    {
        // Any record, the volume's own (access flags 12) among them.
        OvAuthToken super = token;
        // The role is raised on a copy; the fixture's own token stays that of an ordinary user,
        // which the access and quota tests depend on.
        super.setRoles(OvAuthToken::ROLE_SUPERUSER);
        std::unique_ptr<OvRecord> record;
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.getRecord(super, OvDsId(path), record)) << path;
        int64_t value = 0;
        if (record)
            record->getInt64Field(name, value);
        return value;
    }
    // Reads the change id mark kept in the volume's own info record, as it is stored and not as
    // the volume holds it in memory.
    int64_t chidSaved(OvVolume& volume)
    {
        OvDsId id;
        return field(volume, OvDsIdManager::instance().getVolInfoDsId(id).getPath(), "chid_saved");
    }
    // Writes a record into the volume's database directly, past every rule.
    void plant(OvLocalVolume& volume, OvRecord record)
    {
        // The database is keyed by the path in the record's "p" field, so a planted record must
        // have one. This is how a test gets a record marked deleted into storage, since a save
        // refuses the mark.
        OvPath path;
        record.getPathField("p", path);
        // A failed ASSERT returns from this helper only, and the calling test goes on.
        ASSERT_EQ(OV_DB_SUCCESS, volume.getDatabase()->saveRecord(path, record, nullptr));
    }

    OvTempDir dir;
    OvAuthToken token = ovVolumeTestToken();
};

// The table gives statuses as numbers. The later tests name the same outcomes: 1 is what a stamped
// but absent record gets on a client, VOL_STATUS_NOT_FOUND, and 3 is what a change of type gets,
// VOL_STATUS_SYSTEM_ERROR.
TEST_F(OvLocalVolumeSaveTest, SavesAndRefusalsWithTheirStatusesAndNoRepeats)
{
    auto stamped = [](const OvString& path) {
        OvRecord record = ovContractObject(path);
        // The stamp belongs to the path field, not to the record as a whole. The cases below show
        // its effect on an absent record: refused in a plain save, with a different status on a
        // client and on a server, but accepted in a sync write.
        record.findField("p").setRevision({7, 1, 7, 1});
        return record;
    };
    // Takes the record by value, so the one passed in keeps its own change id.
    auto withChid = [](OvRecord record, int64_t chid) {
        record.setInt64Field("ch", chid);
        return record;
    };
    // The stored change id 5 is below the 9 that the sync write brings, so the refusal comes from
    // the deleted mark and not from a change id going down.
    OvRecord deletedStored = withChid(ovContractObject(L"/ov/7/dead"), 5);
    deletedStored.setBoolField("d", true);
    OvRecord deletedIncoming = ovContractObject(L"/ov/7/fresh");
    deletedIncoming.setBoolField("d", true);

    struct Case {
        const char* name;
        bool server;
        std::vector<OvRecord> stored; // saved through the volume first
        std::vector<OvRecord> planted; // written into the database directly
        OvRecord incoming;
        uint32_t flags;
        OvVolumeStatus status;
    };
    // The two change id cases belong together: over a stored 50, an incoming 40 is refused but 0
    // is accepted, so 0 counts as no change id rather than as a lower one.
    const std::vector<Case> cases = {
        {"a record marked deleted", false, {}, {}, deletedIncoming, 0, 1},
        {"stamped but absent on a client", false, {}, {}, stamped(L"/ov/7/s"), 0, 1},
        {"stamped but absent on a server", true, {}, {}, stamped(L"/ov/7/s"), 0, 3},
        {"stamped but absent, sync write", false, {}, {}, withChid(stamped(L"/ov/7/s"), 44), OvVolume::FLAG_SYNC, 0},
        {"a change of object type",
         false,
         {ovContractObject(L"/ov/7/t")},
         {},
         ovContractObject(L"/ov/7/t", L"x", L"OvContactGroup.OvDatastoreObject"),
         0,
         3},
        {"a change id that goes down",
         false,
         {withChid(ovContractObject(L"/ov/7/c"), 50)},
         {},
         withChid(ovContractObject(L"/ov/7/c"), 40),
         0,
         3},
        {"a change id of 0", false, {withChid(ovContractObject(L"/ov/7/z"), 50)}, {},
         withChid(ovContractObject(L"/ov/7/z"), 0), 0, 0},
        {"sync write over a deleted record", false, {}, {deletedStored}, withChid(ovContractObject(L"/ov/7/dead"), 9),
         OvVolume::FLAG_SYNC, 1},
        {"sync write without a change id", false, {}, {}, ovContractObject(L"/ov/7/n"), OvVolume::FLAG_SYNC, 3},
        {"an identifier that does not parse", false, {}, {}, ovContractObject(L"/ov/7/Bad-Name"), 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTempDir caseDir;
        auto volume = ovOpenTestVolume(OvTestDbKind::Memory, caseDir, 7, c.server);
        for (const OvRecord& r : c.stored) {
            // A save writes into the record it is given, and the table's records are const, so a
            // copy is saved.
            OvRecord copy = r;
            ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, copy, 0));
        }
        for (const OvRecord& r : c.planted)
            plant(*volume, r);
        // Capturing starts only after the preparing saves, so that their messages can't be taken
        // for those of the save under test.
        OvTestLogCapture capture(ovGetLogger(L"datastore.local_volume"), 6);
        OvRecord record = c.incoming;
        EXPECT_EQ(c.status, volume->saveRecord(token, record, c.flags));
        // Refusals that no repeat can change are not repeated.
        EXPECT_FALSE(capture.contains(L"re-executing saveRecord"));
        // A refused save must hand the caller's record back unchanged, with no change id or
        // creator left in it from the attempt.
        if (c.status != 0) {
            EXPECT_TRUE(record.isEqual(c.incoming));
        }
    }
}

// Whether an absent record may be written is decided by the stamp on its
// path, read in the same look-up as the path, and the same way for a single
// save and for a record in a batch (which goes on with the others).
TEST_F(OvLocalVolumeSaveTest, AStampedPathKeepsAnAbsentRecordOutOfSinglesAndBatches)
{
    auto stamped = [](OvRecord record) {
        record.findField("p").setRevision({7, 1, 7, 1});
        return record;
    };
    // `written` is whether the incoming record itself gets stored; `storedBefore` puts an older
    // version in place first, so the two together tell what a read must find.
    struct Case {
        const char* name;
        OvRecord incoming;
        bool storedBefore;
        uint32_t flags;
        bool written;
    };
    const std::vector<Case> cases = {
        {"unstamped and absent", ovContractObject(L"/ov/7/r"), false, 0, true},
        {"path stamped and absent", stamped(ovContractObject(L"/ov/7/r")), false, 0, false},
        {"path stamped and stored before", stamped(ovContractObject(L"/ov/7/r")), true, 0, true},
        {"path stamped and absent, sync write", [&] {
             // A sync write without a change id is refused whatever the stamp says, so this case
             // needs one to show that the stamp is being passed over.
             OvRecord record = stamped(ovContractObject(L"/ov/7/r"));
             record.setInt64Field("ch", 44);
             return record;
         }(),
         false, OvVolume::FLAG_SYNC, true},
    };
    for (const Case& c : cases) {
        for (const bool batch : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (batch ? ", in a batch" : ", alone"));
            OvTempDir caseDir;
            auto volume = ovOpenTestVolume(OvTestDbKind::BerkeleyDb, caseDir, 7, false);
            if (c.storedBefore) {
                // Its text differs from the "payload" of the incoming record, so the check below
                // can tell an overwritten record from one left as it was.
                OvRecord first = ovContractObject(L"/ov/7/r", L"before");
                ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, first, 0));
            }
            OvRecord record = c.incoming;
            // The neighbour stands second in the batch, so it also shows that the batch goes on
            // after leaving a record out. In a sync write it needs a change id of its own to be
            // accepted.
            OvRecord neighbour = ovContractObject(L"/ov/7/n");
            if (c.flags & OvVolume::FLAG_SYNC)
                neighbour.setInt64Field("ch", 45);
            if (batch) {
                // Leaving a record out doesn't fail the batch: the status is still OK, and only
                // the emptied record tells the caller.
                ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecords(token, {&record, &neighbour}, c.flags));
                // A record left out comes back empty.
                EXPECT_EQ(c.written, record.findField("p").isValid());
            } else {
                // Alone, the same refusal is reported through the status instead.
                EXPECT_EQ(c.written ? OvVolume::VOL_STATUS_OK : OvVolume::VOL_STATUS_NOT_FOUND,
                          volume->saveRecord(token, record, c.flags));
            }
            std::unique_ptr<OvRecord> stored;
            // The condition groups as (written or stored before), so an older version must still
            // be readable even if the new one was not taken.
            EXPECT_EQ(c.written || c.storedBefore ? OvVolume::VOL_STATUS_OK : OvVolume::VOL_STATUS_NOT_FOUND,
                      volume->getRecord(token, OvDsId(L"/ov/7/r"), stored));
            if (c.written) {
                ASSERT_TRUE(stored);
                EXPECT_EQ(OvString(L"payload"), ovContractPayload(*stored));
            }
            if (batch) {
                std::unique_ptr<OvRecord> other;
                EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(token, OvDsId(L"/ov/7/n"), other));
            }
        }
    }
}

// A record saved after a batch, as a download's progress after its page: it
// is never stored without the batch, and one refused leaves the batch
// stored. SQLite takes it into the batch's transaction (a savepoint);
// Berkeley DB saves it after the batch.
TEST_F(OvLocalVolumeSaveTest, ARecordAfterABatchIsStoredOnlyWithTheBatch)
{
    OvAuthToken super = token;
    super.setRoles(OvAuthToken::ROLE_SUPERUSER);
    OvDsId progressPath;
    OvDsIdManager::instance().getSyncChidRecordDsId(7, progressPath);
    // Builds the progress record with change id 9, which the read at the end looks for. The
    // deleted mark is the only difference between the two forms.
    auto progress = [&](bool deleted) {
        OvChidRecord object;
        object.setPath(progressPath);
        object.setChid(9);
        OvRecord record = object.getRecord();
        if (deleted)
            record.setBoolField("d", true);
        return record;
    };
    // The two statuses are separate answers: `status` is the call's return value for the batch,
    // `followerStatus` comes back through the last argument.
    struct Case {
        const char* name;
        // The batch's second record changes a stored record's type, which
        // fails the batch after its first record was written.
        bool batchFails;
        // The follower carries a deleted mark, which a save refuses.
        bool followerRefused;
        OvVolumeStatus status;
        OvVolumeStatus followerStatus;
    };
    // The failures run one way. A refused batch gives the follower its own status, SYSTEM_ERROR,
    // while a refused follower gets NOT_FOUND and leaves the batch's status OK.
    const std::vector<Case> cases = {
        {"both stored", false, false, OvVolume::VOL_STATUS_OK, OvVolume::VOL_STATUS_OK},
        {"the batch refused", true, false, OvVolume::VOL_STATUS_SYSTEM_ERROR, OvVolume::VOL_STATUS_SYSTEM_ERROR},
        {"the follower refused", false, true, OvVolume::VOL_STATUS_OK, OvVolume::VOL_STATUS_NOT_FOUND},
    };
    for (const OvTestDbKind kind : {OvTestDbKind::Sqlite, OvTestDbKind::BerkeleyDb}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + ovTestDbName(kind));
            OvTempDir caseDir;
            auto volume = ovOpenTestVolume(kind, caseDir, 7, false);
            // Stored ahead of the batch so that there is a type for the batch's second record to
            // clash with.
            OvRecord kept = ovContractObject(L"/ov/7/kept", L"original");
            ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, kept, 0));
            OvRecord first = ovContractObject(L"/ov/7/first");
            OvRecord second = c.batchFails
                                  ? ovContractObject(L"/ov/7/kept", L"retyped", L"OvContactGroup.OvDatastoreObject")
                                  : ovContractObject(L"/ov/7/second");
            OvRecord follower = progress(c.followerRefused);
            // Starts as OK so that the two refusing cases prove the call sets it.
            OvVolumeStatus followerStatus = OvVolume::VOL_STATUS_OK;
            EXPECT_EQ(c.status, volume->saveRecordsThen(super, {&first, &second}, 0, follower,
                                                        OvVolume::FLAG_NO_DISPATCH, followerStatus));
            EXPECT_EQ(c.followerStatus, followerStatus);

            std::unique_ptr<OvRecord> stored;
            // When the batch fails, its first record has already been written in the same
            // transaction, so finding it absent shows that the write was rolled back.
            EXPECT_EQ(c.batchFails ? OvVolume::VOL_STATUS_NOT_FOUND : OvVolume::VOL_STATUS_OK,
                      volume->getRecord(super, OvDsId(L"/ov/7/first"), stored));
            stored.reset();
            // Holds in all three cases: either the batch never touches this record, or its attempt
            // to retype it is undone.
            ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(super, OvDsId(L"/ov/7/kept"), stored));
            EXPECT_EQ(OvString(L"original"), ovContractPayload(*stored));
            // Emptied before the next read, so that a record left from the previous one can't pass
            // for the progress record.
            stored.reset();
            const bool progressStored = c.followerStatus == OvVolume::VOL_STATUS_OK;
            EXPECT_EQ(progressStored ? OvVolume::VOL_STATUS_OK : OvVolume::VOL_STATUS_NOT_FOUND,
                      volume->getRecord(super, progressPath, stored));
            if (progressStored) {
                ASSERT_TRUE(stored);
                EXPECT_EQ(9, OvChidRecord::readChid(*stored));
                // The caller's record is the stored form, with the client
                // change id the save gave it.
                int64_t given = 0;
                EXPECT_EQ(OvRecord::kFieldRead, follower.getInt64Field("clch", given));
                // Starts at -1 where `given` starts at 0, so two values that were never read would
                // not compare equal.
                int64_t storedGiven = -1;
                stored->getInt64Field("clch", storedGiven);
                EXPECT_EQ(storedGiven, given);
            }
        }
    }
}

TEST_F(OvLocalVolumeSaveTest, SystemErrorsAreRepeatedUpToTenAttempts)
{
    ovVolumeTestLogin();
    // The volume is put together by hand here because the shared helper only picks among its own
    // kinds of database.
    auto db = std::make_unique<OvFailingMemDatabase>();
    // The volume takes ownership of the database below. This plain pointer keeps the failure
    // counter within reach and is valid only as long as the volume keeps that database.
    OvFailingMemDatabase* failing = db.get();
    OvLocalVolume volume;
    volume.setDatabase(std::move(db));
    volume.setVolumeId(7);
    volume.open();

    OvTestLogCapture capture(ovGetLogger(L"datastore.local_volume"), 6);
    // Set only after the volume has opened, so that writes made while opening can't use up
    // failures. Attempts one to three then fail and the fourth succeeds, which makes three
    // repeats.
    failing->failures = 3;
    OvRecord record = ovContractObject(L"/ov/7/retried");
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.saveRecord(token, record, 0));
    size_t repeats = 0;
    for (const OvString& m : capture.messages())
        repeats += m.find(L"re-executing saveRecord due to system error") != OvString::npos;
    EXPECT_EQ(3u, repeats);

    capture.clear();
    // Far more failures than attempts, so the save can end only by giving up. Ten attempts with
    // one write each leave 990.
    failing->failures = 1000;
    OvRecord doomed = ovContractObject(L"/ov/7/doomed");
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume.saveRecord(token, doomed, 0));
    EXPECT_EQ(1000 - 10, failing->failures.load());
    EXPECT_TRUE(capture.contains(L"saveRecord: aborting after 10 failed attempts"));
    // Lets writes succeed again before the volume is destroyed at the end of the test.
    failing->failures = 0;
}

TEST_F(OvLocalVolumeSaveTest, BucketIdentifierGetsAUniqueOneFromVolumeAndChangeId)
{
    auto volume = open();
    // The path names only the bucket and no record in it, which asks the save to make up the rest.
    OvRecord record = ovContractObject(L"/ov/7");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, record, 0));
    int64_t clch = 0;
    record.getInt64Field("clch", clch);
    // The identifier took one change id, the local change the next.
    OvDsId expected;
    // Change ids are handed out one after another, so if the record's "clch" were 101, its
    // identifier would have been built from 100. The record comes back with the new path in place
    // of the bucket's.
    OvDsIdManager::instance().getUniqueDsId(7, 7, clch - 1, expected);
    EXPECT_EQ(expected.getPath(), ovContractPath(record));
    uint32_t creator = 0;
    record.getUIntField("cr", creator);
    EXPECT_EQ(uint32_t(kTestUserId), creator);
    int64_t created = 0;
    EXPECT_EQ(OvRecord::kFieldRead, record.getInt64Field("tc", created));
    EXPECT_GT(created, 1600000000);
}

// A batch reads every record's identifier before it saves any, with one
// parse text for all of them: a bucket identifier must still get a unique
// one of its own wherever it stands, and an ordinary identifier keep its
// path, whatever came before it.
TEST_F(OvLocalVolumeSaveTest, ABatchTellsBucketIdentifiersFromRecordsInAnyOrder)
{
    // Serves both as input and as the marker by which the loop below knows which records should
    // have been given a new path.
    const OvString root = L"/ov/7";
    struct Case {
        const char* name;
        std::vector<OvString> paths;
    };
    const std::vector<Case> cases = {
        {"a bucket identifier after a record", {L"/ov/7/a", root}},
        {"a record after a bucket identifier", {root, L"/ov/7/b"}},
        {"bucket identifiers around records", {root, L"/ov/7/c", L"/ov/7/d", root}},
        {"records only", {L"/ov/7/e", L"/ov/7/f"}},
    };
    for (const Case& c : cases) {
        for (const OvTestDbKind kind : {OvTestDbKind::Memory, OvTestDbKind::BerkeleyDb}) {
            SCOPED_TRACE(std::string(c.name) + (kind == OvTestDbKind::Memory ? ", memory" : ", Berkeley DB"));
            OvTempDir caseDir;
            auto volume = ovOpenTestVolume(kind, caseDir, 7, false);
            std::vector<OvRecord> records;
            for (const OvString& path : c.paths)
                records.push_back(ovContractObject(path));
            // Pointers are taken only once `records` is complete, because a push_back that
            // reallocates the vector would leave earlier ones dangling.
            std::vector<OvRecord*> batch;
            for (OvRecord& record : records)
                batch.push_back(&record);
            ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecords(token, batch, 0));
            std::set<OvString> saved;
            for (size_t i = 0; i < records.size(); ++i) {
                const OvString path = ovContractPath(records[i]);
                // The exact new path depends on change ids, so only its form is checked: valid, in
                // bucket 7, and no longer the bucket itself.
                if (c.paths[i] == root) {
                    const OvDsId id(path);
                    EXPECT_TRUE(id.isValid()) << path;
                    EXPECT_FALSE(id.isBucketRoot()) << path;
                    EXPECT_EQ(7, id.getBucket()) << path;
                } else {
                    EXPECT_EQ(c.paths[i], path);
                }
                std::unique_ptr<OvRecord> stored;
                EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(token, OvDsId(path), stored)) << path;
                saved.insert(path);
            }
            // Every record landed under a path of its own.
            EXPECT_EQ(records.size(), saved.size());
            std::unique_ptr<OvRecord> atRoot;
            // Nothing may be stored under the bucket's own path, also when the batch named it
            // twice.
            EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, volume->getRecord(token, OvDsId(root), atRoot));
        }
    }
}

TEST_F(OvLocalVolumeSaveTest, ReplicaWriteReturnsOnlyThePath)
{
    auto volume = open();
    OvRecord record = ovContractObject(L"/ov/7/replica", L"copied");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, record, OvVolume::FLAG_REPLICA));
    // The one field left is the path. The stripping touches the caller's record only, as the
    // stored copy read below still has its text.
    EXPECT_EQ(1u, record.getUsedCount());
    EXPECT_EQ(OvString(L"/ov/7/replica"), ovContractPath(record));
    std::unique_ptr<OvRecord> stored;
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(token, OvDsId(L"/ov/7/replica"), stored));
    EXPECT_EQ(OvString(L"copied"), ovContractPayload(*stored));
}

TEST_F(OvLocalVolumeSaveTest, EveryHundredthChangeIdRaisesTheStoredMarkInItsOwnSave)
{
    auto volume = open();
    // Read before the first save; the later checks are all relative to it, so the test doesn't
    // depend on where the volume starts counting.
    const int64_t mark = chidSaved(*volume);
    int64_t last = 0;
    for (int i = 0; i < 99; ++i) {
        OvRecord record = ovContractObject(L"/ov/7/r" + std::to_wstring(i));
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, record, 0));
        record.getInt64Field("clch", last);
    }
    // The stored mark lies just above the ids in use. With a mark of 200, the 99 saves take 101 to
    // 199 and leave it alone; the next save takes 200 and has to move the mark to 300.
    EXPECT_EQ(mark - 1, last);
    EXPECT_EQ(mark, chidSaved(*volume));
    // No other save or close comes between this one and the check, so the raised mark must have
    // been stored by this save.
    OvRecord hundredth = ovContractObject(L"/ov/7/r99");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, hundredth, 0));
    EXPECT_EQ(mark + 100, chidSaved(*volume));
}

TEST_F(OvLocalVolumeSaveTest, QuotaFollowsTheUsersOwnBucketAndFailedSavesLeaveItAlone)
{
    auto volume = open();
    // The volume is given a plain pointer to this object, which is destroyed before the volume
    // because it is declared after it. That is why the pointer is cleared at the end.
    OvTestAccounting accounting;
    volume->setResourceAccounting(&accounting);
    // The service keeps the quota records; another user's bucket is written
    // only with the superuser role.
    OvAuthToken super = token;
    super.setRoles(OvAuthToken::ROLE_SUPERUSER);
    for (int32_t bucket : {7, 8}) {
        // Created without a "used" field, so both buckets start from 0.
        OvRecord quota = ovContractObject(quotaId(bucket).getPath());
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, quota, 0));
    }
    auto used = [&](int32_t bucket) { return field(*volume, quotaId(bucket).getPath(), "used"); };

    OvRecord file = sizedRecord(L"/ov/7/file", 100);
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, file, 0));
    EXPECT_EQ(100, used(7));
    // The record still carries what the first save put into it, so this is an update of the stored
    // file. The quota must grow by 50; adding the full size again would give 250.
    file.setInt64Field("size", 150);
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, file, 0));
    EXPECT_EQ(150, used(7));

    // Another user's bucket on a client: no quota record changes.
    OvRecord foreign = sizedRecord(L"/ov/8/file", 500);
    // Accepted for its role, yet its 500 must show up neither in bucket 8 nor in the user's own
    // bucket.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, foreign, 0));
    EXPECT_EQ(0, used(8));
    EXPECT_EQ(150, used(7));

    // A batch buffers its changes and writes the quota record once.
    OvRecord a = sizedRecord(L"/ov/7/a", 10);
    OvRecord b = sizedRecord(L"/ov/7/b", 20);
    // Both changes land on the same quota record: 150 + 10 + 20 = 180. If the second were worked
    // out from the stored value instead of the buffered one, the first would be lost.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecords(token, {&a, &b}, 0));
    EXPECT_EQ(180, used(7));

    // A save refused after its usage was counted takes the count with it.
    OvRecord retyped = sizedRecord(L"/ov/7/file", 900);
    retyped.setObjectType(OvObjectType(L"OvContactGroup.OvDatastoreObject"));
    // Placed ahead of the retyped record so that its 1000 is counted before the batch fails. Were
    // that count kept, bucket 7 would show at least 1180.
    OvRecord fresh = sizedRecord(L"/ov/7/c", 1000);
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume->saveRecords(token, {&fresh, &retyped}, 0));
    EXPECT_EQ(180, used(7));
    volume->setResourceAccounting(nullptr);
}

TEST_F(OvLocalVolumeSaveTest, CallbacksOfTheRecordsTypeRunAroundTheMerge)
{
    // Copies the stored text into the incoming record, which works only if the callback runs while
    // the old version is still at hand. The "seen" field then carries the proof through the save.
    struct Filter : OvPreConflictResolutionCallback {
        void run(OvRecord& incoming, const OvRecord& stored) override
        {
            OvString before;
            stored.getStringField("v", before);
            incoming.setStringField("seen", before);
        }
    };
    // Appends its letter to what is already there, so the field shows which callbacks ran, how
    // often, and in which order. The tag pointer isn't copied; the string literals passed in live
    // as long as the program.
    struct Tagger : OvPostConflictResolutionCallback {
        explicit Tagger(const wchar_t* tag) : tag(tag) {}
        bool run(OvRecord& record, OvVolume&, const OvAuthToken&, OvTaskGroup*) override
        {
            OvString tags;
            record.getStringField("tags", tags);
            record.setStringField("tags", tags + tag);
            return true;
        }
        const wchar_t* tag;
    };
    auto volume = open();
    volume->addFilterCallback(OvObjectType(L"OvDatastoreObject"), std::make_unique<Filter>());
    volume->addSaveCallback(OvObjectType(L"OvDatastoreObject"), std::make_unique<Tagger>(L"a"));
    // Registered for another type and between the other two, so an "x" in the result would mean
    // that callbacks are not chosen by the record's type.
    volume->addSaveCallback(OvObjectType(L"OvContactGroup.OvDatastoreObject"), std::make_unique<Tagger>(L"x"));
    volume->addSaveCallback(OvObjectType(L"OvDatastoreObject"), std::make_unique<Tagger>(L"b"));

    OvRecord record = ovContractObject(L"/ov/7/cb", L"one");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, record, 0));
    OvString tags;
    record.getStringField("tags", tags);
    EXPECT_EQ(OvString(L"ab"), tags);

    // The saved record is sent again with "ab" already in "tags", so a second run of both
    // callbacks gives "abab".
    record.setStringField("v", OvString(L"two"));
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, record, 0));
    OvString seen;
    record.getStringField("seen", seen);
    EXPECT_EQ(OvString(L"one"), seen);
    record.getStringField("tags", tags);
    EXPECT_EQ(OvString(L"abab"), tags);
}

TEST_F(OvLocalVolumeSaveTest, ServerVolumeStampsChangeIdsAndCreatorsAndBoundsWhatItHandsOut)
{
    // Volume 9 and user 42 are chosen to differ, so that a change id built from the volume can't
    // be confused with one built from the user or bucket.
    auto volume = open(true, 9);
    OvAuthToken peer = ovVolumeTestToken(42);
    OvRecord record = ovContractObject(L"/ov/42/doc");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(peer, record, 0));
    // The volume id sits above the low 32 bits of the change id, so ids from volume 9 are greater
    // than 9 * 2^32 = 38654705664.
    EXPECT_GT(OvDatastoreObject::getRecordChid(record), int64_t(9) << 32);
    OvString agent;
    record.getStringField("ca", agent);
    EXPECT_EQ(OvString(L"volume test"), agent);
    uint32_t creator = 0;
    record.getUIntField("cr", creator);
    EXPECT_EQ(42u, creator);
    int64_t clch = 0;
    // The client change id is absent here; a server volume gives the record its change id
    // directly.
    EXPECT_EQ(OvRecord::kFieldMissing, record.getInt64Field("clch", clch));

    OvRecord a = ovContractObject(L"/ov/42/a");
    // The record is an ordinary one that would do for a single save: it is the batch call that a
    // server volume refuses.
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume->saveRecords(peer, {&a}, 0));

    OvRecord big = ovContractObject(L"/ov/42/big", OvString(3000, L'x'));
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(peer, big, 0));
    OvVolumeManager* manager = OvVolumeManager::instance();
    std::unique_ptr<OvRecord> out;
    // The limit is applied on reading, as the large record was stored before it was set. An
    // oversized record is reported as not found, while the small one still comes through.
    manager->setMaxRecordSize(2000);
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, volume->getRecord(peer, OvDsId(L"/ov/42/big"), out));
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(peer, OvDsId(L"/ov/42/doc"), out));
    // The manager outlives this test, so the limit is restored for those that follow. The checks
    // above are EXPECTs, which don't return early and so can't skip this line.
    manager->setMaxRecordSize(OvVolumeManager::kDefaultMaxRecordSize);
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(peer, OvDsId(L"/ov/42/big"), out));
}

TEST(OvLocalVolumeConcurrencyTest, ConcurrentSavesAndReadsEachLandWithTheirOwnChangeId)
{
    // Writers in two buckets and readers at once on Berkeley DB: every save
    // lands, every local change id is handed out once, readers never fail.
    OvTempDir dir;
    auto volume = ovOpenTestVolume(OvTestDbKind::BerkeleyDb, dir);
    // The superuser may write both buckets.
    OvAuthToken token = ovVolumeTestToken();
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    constexpr int kWriters = 4;
    constexpr int kSaves = 150;
    // Sized before the threads start, with one list per writer, so the writers can append without
    // a lock.
    std::vector<std::vector<int64_t>> ids(kWriters);
    std::atomic<int> failures{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // `w` is captured by value because the loop variable changes while the threads run; the
        // rest is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, w] {
            for (int i = 0; i < kSaves; ++i) {
                // Writers 0 and 2 save into bucket 7, writers 1 and 3 into bucket 8, so there is
                // contention both within a bucket and between buckets. The writer's number in the
                // name keeps paths from colliding.
                OvRecord record =
                    ovContractObject(L"/ov/" + std::to_wstring(7 + w % 2) + L"/w" + std::to_wstring(w) + L"_" +
                                     std::to_wstring(i));
                if (volume->saveRecord(token, record, 0) != OvVolume::VOL_STATUS_OK) {
                    ++failures;
                    continue;
                }
                int64_t clch = 0;
                record.getInt64Field("clch", clch);
                ids[w].push_back(clch);
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (writing.load()) {
                std::unique_ptr<OvRecord> out;
                const OvVolumeStatus status = volume->getRecord(token, OvDsId(L"/ov/7/w0_0"), out);
                // Not found is a proper answer until writer 0 has stored its first record; only
                // other statuses count as failures.
                if (status != OvVolume::VOL_STATUS_OK && status != OvVolume::VOL_STATUS_NOT_FOUND)
                    ++failures;
            }
        });
    }
    // The writers are joined first and the flag cleared after, which keeps the readers going
    // during all the saves. Joining a reader before that would wait forever, since only the flag
    // ends its loop.
    for (int w = 0; w < kWriters; ++w)
        threads[w].join();
    writing = false;
    for (size_t t = kWriters; t < threads.size(); ++t)
        threads[t].join();

    EXPECT_EQ(0, failures.load());
    std::set<int64_t> all;
    for (const auto& list : ids)
        all.insert(list.begin(), list.end());
    // A set drops duplicates, so 4 * 150 = 600 entries means that no change id was given out twice
    // and no save is missing.
    EXPECT_EQ(size_t(kWriters * kSaves), all.size());
    // Reads back the last record of each writer, such as /ov/8/w3_149, to show that an
    // acknowledged save can also be found.
    for (int w = 0; w < kWriters; ++w) {
        std::unique_ptr<OvRecord> out;
        EXPECT_EQ(OvVolume::VOL_STATUS_OK,
                  volume->getRecord(token, OvDsId(L"/ov/" + std::to_wstring(7 + w % 2) + L"/w" + std::to_wstring(w) +
                                                  L"_" + std::to_wstring(kSaves - 1)),
                                    out));
    }
}

} // namespace
