// Secondary indexes against the scan they replace: for every index a table of
// queries over one set of records, each run through an indexed database and
// through an unindexed one holding the same records (the scan is the
// oracle), on a plain and on a compressing database.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OvBdbDatabase.h"
#include "OvBdbIndexTestUtil.h"
#include "OvBlock.h"
#include "OvBoolOp.h"
#include "OvChildSpec.h"
#include "OvCompOp.h"
#include "OvDatabaseOptions.h"
#include "OvFsInfo.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvSyncManager.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

// Runs tables of queries through a database with secondary indexes and through a twin without any,
// and checks which file each query reads, which record names come back and whether the twin's scan
// agrees. Each fixture fills both databases with the same records before a test starts. A table
// row builds a fresh query for each run, and its flag says whether both answers must be equal. The
// first fixture covers datastore records and depends on the file-sync test held by the shared sync
// manager; the second covers OvFsInfo records and the direct index read.
const OvString kOtypeFile = L"index_otype.db";

// One row of a query table. It holds a function that fills a query rather than a query, because
// the same row is run on two databases and a query takes ownership of the test operators moved
// into it.
struct IndexCase {
    const char* name;
    std::function<void(OvQuery&)> build;
    std::set<OvString> expected; // record names
    OvString indexName;          // what the query reads: an index file or "primary"
    // False where the index, by design, yields fewer records than the test
    // alone would pass (modes that leave out records another mode serves).
    bool scanAgrees = true;
};

// Cuts each path after its last slash and collects the rest in a set, so order and duplicates are
// lost; a test that cares about order has to compare a vector instead. A path without a slash is
// kept whole, since npos + 1 wraps to 0.
std::set<OvString> names(const std::vector<OvString>& paths)
{
    std::set<OvString> out;
    for (const OvString& p : paths)
        out.insert(p.substr(p.rfind(L'/') + 1));
    return out;
}

// The singleEntry flag affects which index may answer: with true the single-parent index serves
// the query, with false only the name-and-parent index does, and only if the query also fixes
// "dn".
std::unique_ptr<OvChildSpec> folderSpec(const OvString& collection, bool singleEntry)
{
    auto spec = std::make_unique<OvChildSpec>(OvDsId(collection), L"filefolder");
    spec->setSingleEntry(singleEntry);
    return spec;
}

OvObjectType type(const wchar_t* text) { return OvObjectType(text); }

// The bool parameter goes to ovTestIndexDb for both databases, so an indexed plain database is
// compared with a plain scan and a compressed one with a compressed scan.
class OvBdbDatastoreIndexTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Needs-upload stands for the file records' file-sync test.
        OvSyncManager::instance().setFileSyncTest(std::make_unique<OvEqualOp>("needs_upload", OvValue(true), false));
        // Both databases are opened only after the sync test is set and the indexes are
        // configured, so that the records saved below are entered in every index.
        indexed = ovTestIndexDb(dir.path(), GetParam(), L"indexed.bdb");
        auto& o = indexed->getOptions();
        o.addIndex(OV_DB_INDEX_CHANGEID, L"index_chid.db");
        // Hinted indexes first: the object-type index would serve their
        // queries too, reading more.
        o.addIndex(OV_DB_INDEX_SYNC, L"index_sync.db");
        o.addIndex(OV_DB_INDEX_DOWNLOAD, L"index_download.db");
        o.addIndex(OV_DB_INDEX_OBJECT_TYPE, kOtypeFile);
        o.addIndex(OV_DB_INDEX_FS_SINGLE_PARENT, L"index_fs_parent.db");
        o.addIndex(OV_DB_INDEX_FS_DN_SINGLE_PARENT, L"index_fs_dn_parent.db");
        o.addIndex(OV_DB_INDEX_SYNC_CHID, L"index_client_chid.db");
        o.addIndex(OV_DB_INDEX_OVER_QUOTA, L"index_overquota.db");
        o.addIndex(OV_DB_INDEX_TEMP_MONITORED, L"index_montmp.db");
        // No index is added here, which forces each query on this database to read the primary and
        // makes it usable as the oracle.
        scan = ovTestIndexDb(dir.path(), GetParam(), L"scan.bdb");
        indexed->open();
        scan->open();
        for (const OvTestDsRecord& r : records()) {
            OvRecord record = r.build();
            ASSERT_EQ(OV_DB_SUCCESS, indexed->saveRecord(OvPath(r.path), record, nullptr));
            ASSERT_EQ(OV_DB_SUCCESS, scan->saveRecord(OvPath(r.path), record, nullptr));
        }
    }
    void TearDown() override
    {
        // Both databases are closed before the sync test is cleared, so no open index outlives the
        // test it relies on. Clearing it keeps this fixture's operator out of later tests, as the
        // sync manager is shared by the whole process.
        indexed.reset();
        scan.reset();
        OvSyncManager::instance().setFileSyncTest(nullptr);
    }

    // IndexesFollowSavesAndRemovals changes these records by position (1 is b, 2 is c, 6 is g), so
    // new ones belong at the end. The names and values are chosen to fit the expected sets in
    // datastoreCases(); changing a field here can change several rows there.
    static std::vector<OvTestDsRecord> records()
    {
        const OvString dir1 = ovTestBucketPath(7, L"dir1");
        const OvString dir2 = ovTestBucketPath(7, L"dir2");
        std::vector<OvTestDsRecord> out(8);
        // Its ch of 3 lies below the floor of 5 used by the change-id queries, and its clch of 5
        // passes only the looser of the two client change-id limits.
        out[0].path = ovTestBucketPath(7, L"a"), out[0].ch = 3, out[0].clch = 5, out[0].dn = L"alpha",
        out[0].folderParent = dir1;
        // Its ch equals the floor of 5 exactly, which shows that setChidMin(5, false) includes the
        // floor itself.
        out[1].path = ovTestBucketPath(7, L"b"), out[1].type = L"OvFileGroup.OvDatastoreObject", out[1].ch = 5,
        out[1].fs = true, out[1].clch = 12, out[1].dn = L"beta", out[1].folderParent = dir1,
        out[1].downloadRequested = true, out[1].overQuota = true, out[1].needsUpload = true;
        // The only record with a resumable request and no plain download request, hence the sole
        // answer of the resumable mode.
        out[2].path = ovTestBucketPath(7, L"c"), out[2].type = L"OvFileGroup.OvDatastoreObject", out[2].ch = 9,
        out[2].fs = true, out[2].dn = L"alpha", out[2].folderParent = dir2, out[2].resumableRequested = true,
        out[2].monTmp = true;
        // Carries both download requests, so the marked mode delivers it and the resumable mode
        // must not. It also needs an upload while fs is not set, which makes it a metadata-sync
        // record too.
        out[3].path = ovTestBucketPath(7, L"d"), out[3].type = L"OvFileGroup.OvDatastoreObject", out[3].ch = 11,
        out[3].downloadRequested = true, out[3].resumableRequested = true, out[3].needsUpload = true;
        // The one record in bucket 8: queries from the base path can find it, queries on bucket 7
        // must not. It shares name and parent with a.
        out[4].path = ovTestBucketPath(8, L"e"), out[4].ch = 7, out[4].dn = L"alpha", out[4].folderParent = dir1;
        out[5].path = ovTestBucketPath(7, L"f"), out[5].type = L"OvCollection.OvDatastoreObject", out[5].ch = 13,
        out[5].fs = true, out[5].f = 6;
        // Its type extends OvFileGroup, so it must also come back for queries that ask for
        // OvFileGroup.
        out[6].path = ovTestBucketPath(7, L"g"), out[6].type = L"OvSpecialGroup.OvFileGroup.OvDatastoreObject",
        out[6].ch = 2, out[6].fs = true, out[6].overQuota = true;
        // A record with a path that shares the text of b's but lies elsewhere.
        out[7].path = ovTestBucketPath(7, L"bb"), out[7].ch = 4, out[7].fs = true, out[7].f = 12;
        return out;
    }

    // Declared before the databases, so it is destroyed after them and the directory outlives the
    // files open in it.
    OvTempDir dir;
    std::unique_ptr<OvBdbDatabase> indexed;
    std::unique_ptr<OvBdbDatabase> scan;
};

// The lambdas capture by value because the rows outlive this function's local paths.
// IndexesFollowSavesAndRemovals fetches the "OverQuota" row by its position, 15, so a row inserted
// before it means that number has to change.
std::vector<IndexCase> datastoreCases()
{
    const OvString bucket7 = ovTestBucketPath(7, L"");
    const OvString base = OvDsIdManager::instance().getBaseDsId().getPath();
    const OvString dir1 = ovTestBucketPath(7, L"dir1");
    const OvString dir2 = ovTestBucketPath(7, L"dir2");
    return {
        {"ChangeIdFromFloor", [=](OvQuery& q) { q.setPath(OvPath(base)); q.setChidMin(5, false); },
         {L"b", L"c", L"d", L"e", L"f"}, L"index_chid.db"},
        {"ChangeIdRefusedOnBucket", [=](OvQuery& q) { q.setPath(OvPath(bucket7)); q.setChidMin(5, false); },
         {L"b", L"c", L"d", L"f"}, L"primary"},
        {"ObjectTypeAndDerived",
         [=](OvQuery& q) {
             // Asking for the base type of g is enough to get g as well; the index has to file or
             // find derived types under their base.
             q.setPath(OvPath(bucket7));
             q.addTypeTestSpec(type(L"OvFileGroup.OvDatastoreObject"), nullptr, -1, 0);
         },
         {L"b", L"c", L"d", L"g"}, kOtypeFile},
        {"ObjectTypeTwoSpecs",
         [=](OvQuery& q) {
             // Specs in one query are alternatives: the first brings f, the second g, and the
             // answer is their union.
             q.setPath(OvPath(bucket7));
             q.addTypeTestSpec(type(L"OvCollection.OvDatastoreObject"), nullptr, -1, 0);
             q.addTypeTestSpec(type(L"OvSpecialGroup.OvFileGroup.OvDatastoreObject"), nullptr, -1, 0);
         },
         {L"f", L"g"}, kOtypeFile},
        {"ObjectTypeRefusesDatastoreObject",
         [=](OvQuery& q) {
             // Each stored record is an OvDatastoreObject, so the type narrows nothing; the query
             // goes to the primary and returns all seven records of bucket 7.
             q.setPath(OvPath(bucket7));
             q.addTypeTestSpec(OvDatastoreObject::getObjectType(), nullptr, -1, 0);
         },
         {L"a", L"b", L"bb", L"c", L"d", L"f", L"g"}, L"primary"},
        {"MetadataSync",
         [=](OvQuery& q) {
             // Answered by the two bucket 7 records without fs, a and d. Record e has no fs
             // either, but it lies in bucket 8.
             q.setPath(OvPath(bucket7));
             q.setHints(L"qhints_bdb_metadata_sync");
             q.addTypeTestSpec(OvDatastoreObject::getObjectType(), OvSyncManager::createMetaSyncTest(), -1, 0);
         },
         {L"a", L"d"}, L"index_sync.db"},
        // d needs both syncs: file mode leaves it to metadata mode.
        {"FileSyncSkipsMetadataSync",
         [=](OvQuery& q) {
             // The scan passes both b and d, which need an upload, while the index delivers only
             // b; therefore the row does not ask for equal answers.
             q.setPath(OvPath(bucket7));
             q.setHints(L"qhints_bdb_file_sync");
             q.addTypeTestSpec(type(L"OvFileGroup.OvDatastoreObject"),
                               std::make_unique<OvEqualOp>("needs_upload", OvValue(true), false), -1, 0);
         },
         {L"b"}, L"index_sync.db", false},
        {"MarkedDownloads",
         [=](OvQuery& q) {
             // There is no spec, so the selection comes from the hinted index alone; a scan of the
             // same query lets the whole bucket through.
             q.setPath(OvPath(bucket7));
             q.setHints(L"qhints_bdb_marked_downloads");
         },
         {L"b", L"d"}, L"index_download.db", false},
        {"ResumableDownloadsOnly",
         [=](OvQuery& q) {
             // Both c and d have a resumable request, but d also has a plain one and is left to
             // the marked mode.
             q.setPath(OvPath(bucket7));
             q.setHints(L"qhints_bdb_resumable_downloads");
         },
         {L"c"}, L"index_download.db", false},
        {"SingleParent",
         [=](OvQuery& q) {
             // Starts at the base path so that e in bucket 8, which also has dir1 as its parent,
             // belongs to the answer.
             q.setPath(OvPath(base));
             q.addTestSpec(OvDatastoreObject::getObjectType(), nullptr, folderSpec(dir1, true), "", true, -1, 0);
         },
         {L"a", L"b", L"e"}, L"index_fs_parent.db"},
        {"SingleParentTwoCollections",
         [=](OvQuery& q) {
             // The index has to be read once per parent: dir2 gives c, and dir1 gives a, b and e.
             q.setPath(OvPath(base));
             q.addTestSpec(OvDatastoreObject::getObjectType(), nullptr, folderSpec(dir2, true), "", true, -1, 0);
             q.addTestSpec(OvDatastoreObject::getObjectType(), nullptr, folderSpec(dir1, true), "", true, -1, 0);
         },
         {L"a", L"b", L"c", L"e"}, L"index_fs_parent.db"},
        {"SingleParentNeedsSingleEntry",
         [=](OvQuery& q) {
             // The same question as "SingleParent" with the flag off: the records stay the same,
             // but they must come from the primary.
             q.setPath(OvPath(base));
             q.addTestSpec(OvDatastoreObject::getObjectType(), nullptr, folderSpec(dir1, false), "", true, -1, 0);
         },
         {L"a", L"b", L"e"}, L"primary"},
        {"NameAndParent",
         [=](OvQuery& q) {
             // Both conditions count: b is in dir1 but is called beta, and c is called alpha but
             // is in dir2, which leaves a and e.
             q.setPath(OvPath(base));
             q.addTestSpec(OvDatastoreObject::getObjectType(), std::make_unique<OvEqualOp>("dn", OvValue(L"alpha"), false),
                           folderSpec(dir1, false), "", true, -1, 0);
         },
         {L"a", L"e"}, L"index_fs_dn_parent.db"},
        {"NameWithoutParentIsScanned",
         [=](OvQuery& q) {
             // With the parent condition gone c joins a and e, and the name alone is not enough
             // for the name-and-parent index.
             q.setPath(OvPath(base));
             q.addTypeTestSpec(OvDatastoreObject::getObjectType(),
                               std::make_unique<OvEqualOp>("dn", OvValue(L"alpha"), false), -1, 0);
         },
         {L"a", L"c", L"e"}, L"primary"},
        // The smallest constant sets the start: both specs' records come.
        {"ClientChangeId",
         [=](OvQuery& q) {
             // The limits are 10 and 4. Starting at 10 would reach b with 12 but miss a with 5, so
             // reading has to start from 4.
             q.setPath(OvPath(base));
             q.setHints(L"qhints_client_chid");
             q.addTypeTestSpec(OvDatastoreObject::getObjectType(),
                               std::make_unique<OvGreaterThanOp>("clch", OvValue(10LL), false), -1, 0);
             q.addTypeTestSpec(OvDatastoreObject::getObjectType(),
                               std::make_unique<OvGreaterThanOp>("clch", OvValue(4LL), false), -1, 0);
         },
         {L"a", L"b"}, L"index_client_chid.db"},
        {"OverQuota",
         [=](OvQuery& q) {
             // The object-type index was added earlier, yet the over-quota index is expected here;
             // in this table the object-type index serves only queries on the bucket path.
             q.setPath(OvPath(base));
             q.addTypeTestSpec(type(L"OvFileGroup.OvDatastoreObject"),
                               std::make_unique<OvEqualOp>("over_quota", OvValue(true), false), -1, 0);
         },
         {L"b", L"g"}, L"index_overquota.db"},
        {"TempMonitored",
         [=](OvQuery& q) {
             q.setPath(OvPath(base));
             q.addTypeTestSpec(type(L"OvFileGroup.OvDatastoreObject"),
                               std::make_unique<OvEqualOp>("mon_tmp", OvValue(true), false), -1, 0);
         },
         {L"c"}, L"index_montmp.db"},
        {"FieldEqualityMixedFallsToTheNextIndex",
         [=](OvQuery& q) {
             // The over-quota index could supply b and g but not d, which matches only through its
             // ch of 11. Record f has a ch of 13 but is no file group.
             q.setPath(OvPath(bucket7));
             q.addTypeTestSpec(type(L"OvFileGroup.OvDatastoreObject"),
                               std::make_unique<OvEqualOp>("over_quota", OvValue(true), false), -1, 0);
             q.addTypeTestSpec(type(L"OvFileGroup.OvDatastoreObject"),
                               std::make_unique<OvGreaterThanOp>("ch", OvValue(10LL), false), -1, 0);
         },
         {L"b", L"d", L"g"}, kOtypeFile},
        // Below the bucket's "b" only; "bb" shares its text but not its place.
        {"ScanFromPathStaysBelowIt", [=](OvQuery& q) { q.setPath(OvPath(bucket7 + L"/b")); }, {L"b"}, L"primary"},
    };
}

TEST_P(OvBdbDatastoreIndexTest, EachIndexYieldsWhatTheScanYields)
{
    for (const IndexCase& c : datastoreCases()) {
        SCOPED_TRACE(c.name);
        OvQuery viaIndex;
        c.build(viaIndex);
        // Created anew for each row and before the query runs, so log lines of earlier rows cannot
        // satisfy the checks below.
        OvTestLogCapture capture(ovGetLogger(L"datastore.bdb.database"), 8);
        OvString indexName;
        const std::vector<OvString> got = ovTestRunQuery(*indexed, viaIndex, &indexName);
        EXPECT_EQ(c.indexName, indexName);
        EXPECT_EQ(c.expected, names(got));
        // The scan line appears exactly when no index was chosen.
        EXPECT_EQ(c.indexName == L"primary", capture.contains(L"Unindexed query.  Performing table scan: "));
        EXPECT_TRUE(capture.contains(L".executeQuery: reading from " + c.indexName));

        // Built again instead of reusing viaIndex, so that the scan starts from a query no run has
        // touched.
        OvQuery viaScan;
        c.build(viaScan);
        OvString scanName;
        const std::vector<OvString> oracle = ovTestRunQuery(*scan, viaScan, &scanName);
        EXPECT_EQ(L"primary", scanName);
        // Where the answers may differ, the index must still stay within the scan's answer: b
        // alone is fine against b and d, a name the scan lacks is not.
        if (c.scanAgrees)
            EXPECT_EQ(names(oracle), names(got));
        else
            for (const OvString& n : names(got))
                EXPECT_TRUE(names(oracle).count(n)) << "index delivered what the test refuses";
    }
}

TEST_P(OvBdbDatastoreIndexTest, ChangeIdIndexDeliversInChangeIdOrder)
{
    OvQuery query;
    query.setPath(OvDsIdManager::instance().getBaseDsId());
    query.setChidMin(5, false);
    // Compared as a vector, since names() would hide the order. The ch values behind the expected
    // list are 5, 7, 9, 11 and 13, and e from bucket 8 comes between b and c.
    const std::vector<OvString> got = ovTestRunQuery(*indexed, query);
    std::vector<OvString> order;
    for (const OvString& p : got)
        order.push_back(p.substr(p.rfind(L'/') + 1));
    EXPECT_EQ((std::vector<OvString>{L"b", L"e", L"c", L"d", L"f"}), order);
}

// An index follows later writes: changed, removed and new records.
TEST_P(OvBdbDatastoreIndexTest, IndexesFollowSavesAndRemovals)
{
    std::vector<OvTestDsRecord> changed = records();
    changed[1].overQuota = false;        // b leaves the over-quota index
    changed[2].overQuota = true;         // c enters it
    // Both databases get the same changes, so the scan remains a valid oracle afterwards.
    for (OvBdbDatabase* db : {indexed.get(), scan.get()}) {
        for (int i : {1, 2}) {
            OvRecord record = changed[i].build();
            ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(changed[i].path), record, nullptr));
        }
        ASSERT_EQ(OV_DB_SUCCESS, db->remove(OvPath(changed[6].path), nullptr)); // g goes
    }
    // Copied, because the vector it comes from is a temporary. The name check below stops the test
    // if position 15 no longer holds this row.
    const IndexCase overQuota = datastoreCases()[15];
    ASSERT_STREQ("OverQuota", overQuota.name);
    OvQuery viaIndex, viaScan;
    overQuota.build(viaIndex);
    overQuota.build(viaScan);
    // The answer was b and g before the changes; b lost its flag, g was removed and c gained the
    // flag, so only c is left.
    const std::set<OvString> got = names(ovTestRunQuery(*indexed, viaIndex));
    EXPECT_EQ(std::set<OvString>{L"c"}, got);
    EXPECT_EQ(names(ovTestRunQuery(*scan, viaScan)), got);
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, OvBdbDatastoreIndexTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Becomes part of the test name, so a failure shows which kind of
                             // database it came from.
                             return info.param ? "Compressed" : "Plain";
                         });

// --- the local file database's indexes ---------------------------------------

struct FsRecord {
    const wchar_t* key;
    const wchar_t* dsid;
    int64_t fsId;
    uint64_t recoChid;
};

// Plays the same game as the datastore fixture without a parameter: one database with three
// indexes, one with none, filled with the same OvFsInfo records.
class OvBdbFsIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        indexed = ovTestIndexDb(dir.path(), false, L"fs.bdb");
        indexed->getOptions().addIndex(OV_DB_INDEX_DSID, L"dsid.db");
        indexed->getOptions().addIndex(OV_DB_INDEX_FSID, L"fsid.db");
        indexed->getOptions().addIndex(OV_DB_INDEX_RECO_CHID, L"reco_chid.db");
        scan = ovTestIndexDb(dir.path(), false, L"fs_scan.bdb");
        indexed->open();
        scan->open();
        // A and C share a dsid, and A and D share the fs id 42, so both indexes have to keep
        // several records under one key.
        const FsRecord records[] = {
            {L"/C:/SYNC/A", L"/ov/7/a", 42, 1},   {L"/C:/SYNC/B", L"/ov/7/b", 43, 3},
            {L"/C:/SYNC/C", L"/ov/7/a", 44, 7},   {L"/C:/SYNC/D", L"/ov/7/d", 42, 8},
            {L"/C:/SYNC/E", L"", 45, 0},
        };
        for (const FsRecord& r : records) {
            OvFsInfo info;
            info.setFsPath(r.key);
            info.setDsId(OvDsId(r.dsid));
            info.setFsId(r.fsId);
            info.setReconcileChid(r.recoChid);
            OvRecord record;
            info.save(record);
            record.pack();
            ASSERT_EQ(OV_DB_SUCCESS, indexed->saveRecord(OvPath(r.key), record, nullptr));
            ASSERT_EQ(OV_DB_SUCCESS, scan->saveRecord(OvPath(r.key), record, nullptr));
        }
        // Another type with the same field is not entered.
        OvRecord other;
        // It has the dsid of A and C and the fs id of A and D, so an index that ignored the type
        // would add it to the direct reads of those values.
        other.setObjectType(OvObjectType(L"OvNotFsInfo"));
        other.setPathField("fs_path", OvPath(L"/C:/OTHER"));
        other.setPathField("dsid", OvPath(L"/ov/7/a"));
        other.setInt64Field("fs_id", 42);
        other.pack();
        ASSERT_EQ(OV_DB_SUCCESS, indexed->saveRecord(OvPath(L"/C:/OTHER"), other, nullptr));
        ASSERT_EQ(OV_DB_SUCCESS, scan->saveRecord(OvPath(L"/C:/OTHER"), other, nullptr));
    }

    OvTempDir dir;
    std::unique_ptr<OvBdbDatabase> indexed;
    std::unique_ptr<OvBdbDatabase> scan;
};

TEST_F(OvBdbFsIndexTest, EachIndexYieldsWhatTheScanYields)
{
    const OvObjectType fsInfo(L"OvFsInfo");
    auto equal = [](const char* field, const OvValue& v) { return std::make_unique<OvEqualOp>(field, v, false); };
    // Capturing by reference is enough here, because the rows are used only while fsInfo and equal
    // are in scope.
    const std::vector<IndexCase> cases = {
        {"DsId", [&](OvQuery& q) { q.setPath(OvPath(L"/")); q.addTypeTestSpec(fsInfo, equal("dsid", OvPath(L"/ov/7/a")), -1, 0); },
         {L"A", L"C"}, L"dsid.db"},
        {"DsIdTwoValues",
         [&](OvQuery& q) {
             q.setPath(OvPath(L"/"));
             q.addTypeTestSpec(fsInfo, equal("dsid", OvPath(L"/ov/7/d")), -1, 0);
             q.addTypeTestSpec(fsInfo, equal("dsid", OvPath(L"/ov/7/b")), -1, 0);
         },
         {L"B", L"D"}, L"dsid.db"},
        {"DsIdUnknown", [&](OvQuery& q) { q.setPath(OvPath(L"/")); q.addTypeTestSpec(fsInfo, equal("dsid", OvPath(L"/ov/7/zz")), -1, 0); },
         {}, L"dsid.db"},
        {"FsId", [&](OvQuery& q) { q.setPath(OvPath(L"/")); q.addTypeTestSpec(fsInfo, equal("fs_id", OvValue(42LL)), -1, 0); },
         {L"A", L"D"}, L"fsid.db"},
        {"FsIdOfAnotherTypeIsScanned",
         [&](OvQuery& q) { q.setPath(OvPath(L"/")); q.addTypeTestSpec(OvObjectType(L"OvNotFsInfo"), equal("fs_id", OvValue(42LL)), -1, 0); },
         {L"OTHER"}, L"primary"},
        {"RecoChidLargestLimitWins",
         [&](OvQuery& q) {
             // The limits are 3 and 8, and reading must go on up to 8: A has 1, B 3 and C 7, while
             // D with 8 is out because the comparison is strict. E was saved with 0 and is
             // expected from neither the index nor the scan.
             q.setPath(OvPath(L"/"));
             q.setHints(L"qhints_reco_chid");
             q.addTypeTestSpec(fsInfo, std::make_unique<OvLessThanOp>("reco_chid", OvValue(3ULL), false), -1, 0);
             q.addTypeTestSpec(fsInfo, std::make_unique<OvLessThanOp>("reco_chid", OvValue(8ULL), false), -1, 0);
         },
         {L"A", L"B", L"C"}, L"reco_chid.db"},
        {"RecoChidWithoutLimitDeliversNothing",
         [&](OvQuery& q) {
             // With no limit to read up to, the index yields nothing, whereas the spec alone would
             // accept every OvFsInfo; hence no comparison with the scan.
             q.setPath(OvPath(L"/"));
             q.setHints(L"qhints_reco_chid");
             q.addTypeTestSpec(fsInfo, nullptr, -1, 0);
         },
         {}, L"reco_chid.db", false},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        OvQuery viaIndex, viaScan;
        c.build(viaIndex);
        c.build(viaScan);
        OvString indexName;
        const std::set<OvString> got = names(ovTestRunQuery(*indexed, viaIndex, &indexName));
        EXPECT_EQ(c.indexName, indexName);
        EXPECT_EQ(c.expected, got);
        // Unlike the datastore test, a row with the flag off skips the scan comparison entirely,
        // leaving only its fixed expected set.
        if (c.scanAgrees)
            EXPECT_EQ(names(ovTestRunQuery(*scan, viaScan)), got);
    }
}

// The direct read of an index answers what the equality query answers, in
// index order (duplicates by primary key); a field no index keys, or a value
// of another type than the index's, is left to the query.
TEST_F(OvBdbFsIndexTest, IndexReadAnswersWhatTheQueryAnswers)
{
    struct Case {
        const char* name;
        const char* field;
        OvValue value;
        // The return value of readIndexed, which is separate from the number of records: an
        // unknown dsid is served with an empty answer, a dsid given as a number is not served at
        // all.
        bool served;
        std::vector<OvString> expected;
    };
    const std::vector<Case> cases = {
        {"DsIdTwice", "dsid", OvValue(OvPath(L"/ov/7/a")), true, {L"/C:/SYNC/A", L"/C:/SYNC/C"}},
        {"DsIdOnce", "dsid", OvValue(OvPath(L"/ov/7/b")), true, {L"/C:/SYNC/B"}},
        {"DsIdUnknown", "dsid", OvValue(OvPath(L"/ov/7/zz")), true, {}},
        {"FsIdOfFsInfoOnly", "fs_id", OvValue(42LL), true, {L"/C:/SYNC/A", L"/C:/SYNC/D"}},
        {"DsIdAsNumber", "dsid", OvValue(42LL), false, {}},
        {"FsIdAsPath", "fs_id", OvValue(OvPath(L"/ov/7/a")), false, {}},
        {"UnindexedField", "fs_path", OvValue(OvPath(L"/C:/SYNC/A")), false, {}},
    };
    const OvObjectType fsInfo(L"OvFsInfo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<OvRecord>> records;
        // For a refused read the expected list is empty, so the comparison below also requires
        // that no record was handed out.
        EXPECT_EQ(c.served, indexed->readIndexed(c.field, c.value, records));
        std::vector<OvString> got;
        for (const std::unique_ptr<OvRecord>& record : records) {
            OvPath path;
            record->getPathField("fs_path", path);
            got.push_back(path.getPath());
        }
        EXPECT_EQ(c.expected, got);
        if (!c.served)
            continue;
        OvQuery query;
        query.setPath(OvPath(L"/"));
        query.addTypeTestSpec(fsInfo, std::make_unique<OvEqualOp>(c.field, c.value, false), -1, 0);
        // Both sides are vectors of full paths, so the query has to match the direct read in order
        // as well as in content.
        EXPECT_EQ(c.expected, ovTestRunQuery(*indexed, query));
    }
}

} // namespace
