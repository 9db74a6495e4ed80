// The behaviour every OvDatabase implementation owes its callers, written once
// as a typed test suite. An implementation's test file instantiates it with a
// factory type:
//
//   struct OvMyDatabaseFactory {
//       // A closed database with its options filled, storing under dir.
//       static std::unique_ptr<OvDatabase> create(const OvTempDir& dir);
//       // Records survive close and open.
//       static constexpr bool kKeepsRecordsWhenClosed = ...;
//       // Aborting a transaction discards what was saved through it.
//       static constexpr bool kTransactionsIsolate = ...;
//       // hasRecord answers 0 or 1 (otherwise the inherited 3).
//       static constexpr bool kAnswersHasRecord = ...;
//       // Reading into a segment gives the packed record's bytes (false for
//       // stores that keep an encoded form, such as a compressing one).
//       static constexpr bool kSegmentHoldsPackedRecord = ...;
//   };
// Presence is checked through getRecord everywhere else, so the suite holds
// for stores that leave hasRecord unsupported.
//   INSTANTIATE_TYPED_TEST_SUITE_P(My, OvDatabaseContract, OvMyDatabaseFactory);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OvDataBlock.h"
#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvMembershipSpec.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvTempDir.h"
#include "OvTestOp.h"
#include "OvTxn.h"

// A stored datastore object: its own path in "p" and a payload in "v".
inline OvRecord ovContractRecord(const OvString& path, const OvString& payload = L"payload")
{
    OvRecord record;
    record.setObjectType(OvObjectType(L"OvDatastoreObject"));
    record.setPathField("p", OvPath(path));
    record.setStringField("v", payload);
    // Packed after the last field is set, so that the packed bytes hold both the path and the
    // payload.
    record.pack();
    return record;
}

// Collects the "p" path of every match, in delivery order.
class OvContractPathCollector : public OvDatabaseListener {
public:
    // Keeps the path and lets the record go on return. The order of the calls is kept too, because
    // the walk tests compare whole lists and so check key order as well.
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        OvPath path;
        record->getPathField("p", path);
        paths.push_back(path.getPath());
    }
    std::vector<OvString> paths;
};

// Opens a new database in its own temporary directory for each test. Factory is a template
// parameter, so the tests must reach these members through this->.
template <class Factory>
class OvDatabaseContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = Factory::create(dir);
        ASSERT_TRUE(db);
        db->open();
    }
    void TearDown() override
    {
        // TearDown runs even after SetUp has failed, so db may still be null here.
        if (db)
            db->close();
    }

    // The ASSERT leaves only this helper: after a failed save the calling test is marked failed
    // but goes on.
    void save(const OvString& path, const OvString& payload = L"payload")
    {
        OvRecord record = ovContractRecord(path, payload);
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(path), record, nullptr)) << path;
    }
    // getRecord's status for the path: 0 present, 1 absent.
    OvDatabaseStatus presence(const OvString& path, OvTxn* txn = nullptr)
    {
        OvDataBlock segment;
        return db->getRecord(OvPath(path), segment, txn);
    }
    OvString payloadAt(const OvString& path)
    {
        OvRecord record;
        // A missing record gets a visible marker, so it cannot be mistaken for one stored with an
        // empty payload.
        if (db->getRecord(OvPath(path), record, nullptr) != OV_DB_SUCCESS)
            return L"<missing>";
        OvString payload;
        record.getStringField("v", payload);
        return payload;
    }
    std::vector<OvString> walk(OvQuery& query)
    {
        OvContractPathCollector collector;
        EXPECT_EQ(OV_DB_SUCCESS, db->executeQuery(query, collector));
        return collector.paths;
    }
    // A query with a path and no specs, which matches every key at or below that path.
    std::vector<OvString> walk(const OvString& path)
    {
        OvQuery query;
        query.setPath(OvPath(path));
        return walk(query);
    }

    // Declared before db, so that the database object is destroyed before the directory it stores
    // in.
    OvTempDir dir;
    std::unique_ptr<OvDatabase> db;
};

TYPED_TEST_SUITE_P(OvDatabaseContract);

TYPED_TEST_P(OvDatabaseContract, SavedRecordReadsBackAsRecordAndAsBytes)
{
    OvRecord record = ovContractRecord(L"/ov/5/a", L"first");
    ASSERT_EQ(OV_DB_SUCCESS, this->db->saveRecord(OvPath(L"/ov/5/a"), record, nullptr));

    OvRecord read;
    ASSERT_EQ(OV_DB_SUCCESS, this->db->getRecord(OvPath(L"/ov/5/a"), read, nullptr));
    EXPECT_TRUE(read.isEqual(record));
    EXPECT_EQ(OvObjectType(L"OvDatastoreObject"), read.getObjectType());

    // Stores that keep an encoded form end the test here; for them the field-by-field comparison
    // above is the whole contract.
    if (!TypeParam::kSegmentHoldsPackedRecord)
        return;
    // The bytes come back exactly as the packed record holds them.
    OvDataBlock stored;
    OvDataBlock packed;
    record.attachTo(packed);
    ASSERT_EQ(OV_DB_SUCCESS, this->db->getRecord(OvPath(L"/ov/5/a"), stored, nullptr));
    // Must stop the test on a mismatch, because memcmp below reads the packed size from both
    // blocks.
    ASSERT_EQ(packed.getSize(), stored.getSize());
    EXPECT_EQ(0, std::memcmp(packed.getData(), stored.getData(), packed.getSize()));
}

// Both answers depend on the factory's trait: a store without support has to say unsupported for
// the present path and for the absent one alike, and never guess.
TYPED_TEST_P(OvDatabaseContract, HasRecordAnswersWhenSupported)
{
    this->save(L"/ov/5/a");
    const bool answers = TypeParam::kAnswersHasRecord;
    EXPECT_EQ(answers ? OV_DB_SUCCESS : OV_DB_UNSUPPORTED, this->db->hasRecord(OvPath(L"/ov/5/a"), nullptr));
    EXPECT_EQ(answers ? OV_DB_NOT_FOUND : OV_DB_UNSUPPORTED, this->db->hasRecord(OvPath(L"/ov/5/b"), nullptr));
}

TYPED_TEST_P(OvDatabaseContract, SavingAPathAgainKeepsOneEntryWithTheSecondBytes)
{
    this->save(L"/ov/5/a", L"first");
    this->save(L"/ov/5/a", L"second");
    EXPECT_EQ(L"second", this->payloadAt(L"/ov/5/a"));
    // The walk proves that the second save replaced the entry; reading the payload alone would not
    // reveal a leftover duplicate.
    EXPECT_EQ(std::vector<OvString>{L"/ov/5/a"}, this->walk(L"/ov/5"));
}

TYPED_TEST_P(OvDatabaseContract, MissingPathReportsNotFoundAndLeavesOutputsAlone)
{
    this->save(L"/ov/5/present");
    const OvPath missing(L"/ov/5/absent");

    uint8_t bytes[4] = {1, 2, 3, 4};
    // The block lies over the caller's 4 bytes with a size of 3. The different numbers reveal a
    // store that resets the size, and the pointer check reveals one that swaps the buffer before
    // it knows whether the record exists.
    OvDataBlock segment(bytes, sizeof bytes, 3, false);
    EXPECT_EQ(OV_DB_NOT_FOUND, this->db->getRecord(missing, segment, nullptr));
    EXPECT_EQ(bytes, segment.getData());
    EXPECT_EQ(3u, segment.getSize());
    EXPECT_EQ(1, bytes[0]);

    OvRecord record = ovContractRecord(L"/ov/5/kept", L"kept");
    EXPECT_EQ(OV_DB_NOT_FOUND, this->db->getRecord(missing, record, nullptr));
    OvString payload;
    record.getStringField("v", payload);
    EXPECT_EQ(L"kept", payload);

    EXPECT_EQ(OV_DB_NOT_FOUND, this->db->remove(missing, nullptr));
}

// One neighbour lies below the removed path and one merely shares its first letters; both must
// survive. Removing the same path again reports not found instead of success.
TYPED_TEST_P(OvDatabaseContract, RemoveDeletesExactlyThePath)
{
    for (const wchar_t* p : {L"/ov/5/a", L"/ov/5/a/b", L"/ov/5/ab"})
        this->save(p);
    EXPECT_EQ(OV_DB_SUCCESS, this->db->remove(OvPath(L"/ov/5/a"), nullptr));
    EXPECT_EQ(OV_DB_NOT_FOUND, this->presence(L"/ov/5/a"));
    EXPECT_EQ(OV_DB_NOT_FOUND, this->db->remove(OvPath(L"/ov/5/a"), nullptr));
    // The extra parentheses keep the preprocessor from splitting the list at its comma.
    EXPECT_EQ((std::vector<OvString>{L"/ov/5/a/b", L"/ov/5/ab"}), this->walk(L"/ov/5"));
}

// truncate empties an open database; drop removes a closed one, which then
// opens empty.
TYPED_TEST_P(OvDatabaseContract, DropAndTruncateEmptyTheDatabase)
{
    this->save(L"/ov/5/a");
    this->save(L"/ov/6/b");
    EXPECT_EQ(OV_DB_SUCCESS, this->db->truncate());
    EXPECT_EQ(OV_DB_NOT_FOUND, this->presence(L"/ov/5/a"));
    EXPECT_TRUE(this->walk(L"/").empty());

    // Saved again so that drop has a record to lose; after truncate the database is already empty.
    this->save(L"/ov/5/a");
    this->db->close();
    EXPECT_EQ(OV_DB_SUCCESS, this->db->drop());
    this->db->open();
    EXPECT_EQ(OV_DB_NOT_FOUND, this->presence(L"/ov/5/a"));
    EXPECT_TRUE(this->walk(L"/").empty());
}

TYPED_TEST_P(OvDatabaseContract, CloseAndOpenAgain)
{
    this->save(L"/ov/5/a");
    this->db->close();
    EXPECT_FALSE(this->db->isOpen());
    this->db->close(); // a second close changes nothing
    this->db->open();
    EXPECT_TRUE(this->db->isOpen());
    // Both kinds of store must answer normally after reopening; only whether the record is still
    // there depends on the trait.
    const OvDatabaseStatus expected = TypeParam::kKeepsRecordsWhenClosed ? OV_DB_SUCCESS : OV_DB_NOT_FOUND;
    EXPECT_EQ(expected, this->presence(L"/ov/5/a"));
}

// The earlier version is handed over with a different payload, so any trace of it would change the
// stored bytes. Two stored forms are compared with each other, so the test also holds for stores
// that encode their records.
TYPED_TEST_P(OvDatabaseContract, EarlierRecordDoesNotChangeWhatIsStored)
{
    OvRecord earlier = ovContractRecord(L"/ov/5/a", L"earlier");
    OvRecord record = ovContractRecord(L"/ov/5/a", L"now");
    ASSERT_EQ(OV_DB_SUCCESS, this->db->saveRecord(OvPath(L"/ov/5/a"), earlier, record, nullptr));
    OvDataBlock withEarlier;
    // Read before the second save overwrites the same path.
    ASSERT_EQ(OV_DB_SUCCESS, this->db->getRecord(OvPath(L"/ov/5/a"), withEarlier, nullptr));

    OvRecord again = ovContractRecord(L"/ov/5/a", L"now");
    ASSERT_EQ(OV_DB_SUCCESS, this->db->saveRecord(OvPath(L"/ov/5/a"), again, nullptr));
    OvDataBlock without;
    ASSERT_EQ(OV_DB_SUCCESS, this->db->getRecord(OvPath(L"/ov/5/a"), without, nullptr));
    ASSERT_EQ(without.getSize(), withEarlier.getSize());
    EXPECT_EQ(0, std::memcmp(without.getData(), withEarlier.getData(), without.getSize()));
}

TYPED_TEST_P(OvDatabaseContract, InheritedAnswers)
{
    // Starts at 99 to show that the call writes 0 even though it answers unsupported. An
    // implementation that gives any of these calls a different answer fails this test.
    int64_t changeId = 99;
    EXPECT_EQ(OV_DB_UNSUPPORTED, this->db->getBucketChangeId(5, changeId));
    EXPECT_EQ(0, changeId);
    EXPECT_FALSE(this->db->doesOwnLocking());
    EXPECT_EQ(OV_DB_SUCCESS, this->db->sync());
    EXPECT_EQ(OV_DB_SUCCESS, this->db->checkpoint());
}

// The walk visits the query path itself and then every key below it, in key
// order, and nothing else, whatever keys stand between them in key order.
TYPED_TEST_P(OvDatabaseContract, QueryWalksThePathAndEverythingBelowIt)
{
    struct Case {
        const char* name;
        std::vector<const wchar_t*> keys;
        const wchar_t* queryPath;
        std::vector<OvString> expected;
    };
    // Space, '!', '-' and '.' sort before '/', so "/ov/1 x" and "/ov/1.txt" stand between "/ov/1"
    // and "/ov/1/a": the walk has to skip them, not stop at them. The digit 0 sorts after '/', so
    // "/ov/10" comes behind all the children. Keys are saved out of order to show that the store
    // sorts them.
    const std::vector<Case> cases = {
        {"self then children, not a sibling with a longer name",
         {L"/ov/1/b", L"/ov/10", L"/ov/1", L"/ov/1/a", L"/ov/0"},
         L"/ov/1",
         {L"/ov/1", L"/ov/1/a", L"/ov/1/b"}},
        {"keys sorting before the separator do not end the walk",
         {L"/ov/1", L"/ov/1 x", L"/ov/1!", L"/ov/1.txt", L"/ov/1-2/c", L"/ov/1/a", L"/ov/1/a/deep"},
         L"/ov/1",
         {L"/ov/1", L"/ov/1/a", L"/ov/1/a/deep"}},
        {"the path itself need not be stored", {L"/ov/1 x", L"/ov/1/a"}, L"/ov/1", {L"/ov/1/a"}},
        {"the root covers every key", {L"/b", L"/a/x", L"/a"}, L"/", {L"/a", L"/a/x", L"/b"}},
        {"nothing under the path", {L"/ov/2/a", L"/ov/10"}, L"/ov/1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one database, so keys of the previous row have to go first.
        ASSERT_EQ(OV_DB_SUCCESS, this->db->truncate());
        for (const wchar_t* key : c.keys)
            this->save(key);
        EXPECT_EQ(c.expected, this->walk(c.queryPath));
    }
}

TYPED_TEST_P(OvDatabaseContract, QueryStopsWhenEveryResultWindowIsFull)
{
    for (const wchar_t* p : {L"/ov/1/a", L"/ov/1/b", L"/ov/1/c", L"/ov/1/d"})
        this->save(p);
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> windows; // resmax, resfirst
        std::vector<OvString> expected;
    };
    // Window {2, 1} skips a and takes b and c, then ends the walk. With {1, 0} and {-1, 0}
    // together the first is full after a, but the second has no limit, so all four keys come, each
    // of them once.
    const std::vector<Case> cases = {
        {"no specs: every key", {}, {L"/ov/1/a", L"/ov/1/b", L"/ov/1/c", L"/ov/1/d"}},
        {"two results", {{2, 0}}, {L"/ov/1/a", L"/ov/1/b"}},
        {"skip one, take two", {{2, 1}}, {L"/ov/1/b", L"/ov/1/c"}},
        {"one unlimited spec keeps the walk going", {{1, 0}, {-1, 0}}, {L"/ov/1/a", L"/ov/1/b", L"/ov/1/c", L"/ov/1/d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvQuery query;
        query.setPath(OvPath(L"/ov/1"));
        for (const auto& w : c.windows)
            query.addTypeTestSpec(OvObjectType(L"OvDatastoreObject"), nullptr, w.first, w.second);
        EXPECT_EQ(c.expected, this->walk(query));
    }
}

// Three of the five keys count: "/ov/1" itself, a and b. The query's own window would let a single
// result through, so a count of 3 shows that the window is ignored.
TYPED_TEST_P(OvDatabaseContract, ResultCountIgnoresTheStoredLimits)
{
    for (const wchar_t* p : {L"/ov/1", L"/ov/1/a", L"/ov/1/b", L"/ov/1 x", L"/ov/2/a"})
        this->save(p);
    OvQuery query;
    query.setPath(OvPath(L"/ov/1"));
    query.addTypeTestSpec(OvObjectType(L"OvDatastoreObject"), nullptr, 1, 1);
    OvRecord serialized;
    query.save(serialized);

    // Starts at an impossible value, so a call that succeeds without writing the count is noticed.
    int32_t count = -5;
    ASSERT_EQ(OV_DB_SUCCESS, this->db->getQueryResultCount(serialized, count));
    EXPECT_EQ(3, count);
    // The caller's query keeps its window.
    EXPECT_EQ(std::vector<OvString>{L"/ov/1/a"}, this->walk(query));
}

TYPED_TEST_P(OvDatabaseContract, TransactionsCommitAndAbort)
{
    std::unique_ptr<OvTxn> committed = this->db->createTxn();
    ASSERT_TRUE(committed);
    ASSERT_EQ(OV_DB_SUCCESS, committed->start());
    OvRecord a = ovContractRecord(L"/ov/5/a");
    ASSERT_EQ(OV_DB_SUCCESS, this->db->saveRecord(OvPath(L"/ov/5/a"), a, committed.get()));
    // Read through the open transaction, which must see its own save before the commit.
    EXPECT_EQ(OV_DB_SUCCESS, this->presence(L"/ov/5/a", committed.get()));
    ASSERT_EQ(OV_DB_SUCCESS, committed->commit());
    committed.reset();
    EXPECT_EQ(OV_DB_SUCCESS, this->presence(L"/ov/5/a"));

    std::unique_ptr<OvTxn> aborted = this->db->createTxn();
    ASSERT_EQ(OV_DB_SUCCESS, aborted->start());
    OvRecord b = ovContractRecord(L"/ov/5/b");
    ASSERT_EQ(OV_DB_SUCCESS, this->db->saveRecord(OvPath(L"/ov/5/b"), b, aborted.get()));
    // The aborted transaction both adds b and removes a, so the two checks at the end are mirror
    // images: an isolating store has a and not b, the others have b and not a. In both cases abort
    // itself must succeed.
    ASSERT_EQ(OV_DB_SUCCESS, this->db->remove(OvPath(L"/ov/5/a"), aborted.get()));
    ASSERT_EQ(OV_DB_SUCCESS, aborted->abort());
    // The transaction object is released first, so the reads that follow see the database outside
    // any transaction.
    aborted.reset();
    const bool isolated = TypeParam::kTransactionsIsolate;
    EXPECT_EQ(isolated ? OV_DB_NOT_FOUND : OV_DB_SUCCESS, this->presence(L"/ov/5/b"));
    EXPECT_EQ(isolated ? OV_DB_SUCCESS : OV_DB_NOT_FOUND, this->presence(L"/ov/5/a"));
}

// Googletest wants each test of the suite named here; a newly written test has to be added to the
// list before an implementation can run it.
REGISTER_TYPED_TEST_SUITE_P(OvDatabaseContract, SavedRecordReadsBackAsRecordAndAsBytes,
                            SavingAPathAgainKeepsOneEntryWithTheSecondBytes,
                            MissingPathReportsNotFoundAndLeavesOutputsAlone, RemoveDeletesExactlyThePath,
                            DropAndTruncateEmptyTheDatabase, CloseAndOpenAgain, EarlierRecordDoesNotChangeWhatIsStored,
                            InheritedAnswers, HasRecordAnswersWhenSupported, QueryWalksThePathAndEverythingBelowIt,
                            QueryStopsWhenEveryResultWindowIsFull, ResultCountIgnoresTheStoredLimits,
                            TransactionsCommitAndAbort);
