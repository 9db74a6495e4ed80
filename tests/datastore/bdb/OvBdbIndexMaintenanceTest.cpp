// The life of an index file beside its database: the ".assoc" marker that
// says it was filled, the refill of a new file, what a key that cannot be
// derived does to the write, and the scan of the primary that stands in when
// no index serves a query.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OvBdbDatabase.h"
#include "OvBdbIndexTestUtil.h"
#include "OvConfigElement.h"
#include "OvDatabaseManager.h"
#include "OvCompOp.h"
#include "OvDatabaseOptions.h"
#include "OvException.h"
#include "OvFileStat.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecordIterator.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

bool exists(const std::string& path)
{
    OvFileStat stat;
    return OvFileStat::stat(stat, ovFromOsString(path)) == 0;
}

class OvBdbIndexMaintenanceTest : public ::testing::Test {
protected:
    std::unique_ptr<OvBdbDatabase> openDb(bool withIndex)
    {
        auto db = ovTestIndexDb(dir.path(), false, L"files.bdb");
        if (withIndex)
            db->getOptions().addIndex(OV_DB_INDEX_OVER_QUOTA, L"index_overquota.db");
        db->open();
        return db;
    }

    void saveGroup(OvBdbDatabase& db, const wchar_t* name, bool overQuota)
    {
        OvTestDsRecord r;
        r.path = ovTestBucketPath(7, name);
        r.type = L"OvFileGroup.OvDatastoreObject";
        r.overQuota = overQuota;
        OvRecord record = r.build();
        ASSERT_EQ(OV_DB_SUCCESS, db.saveRecord(OvPath(r.path), record, nullptr));
    }

    // The over-quota records as the index finds them.
    std::set<OvString> overQuota(OvBdbDatabase& db)
    {
        OvQuery query;
        query.setPath(OvDsIdManager::instance().getBaseDsId());
        query.addTypeTestSpec(OvObjectType(L"OvFileGroup.OvDatastoreObject"),
                              std::make_unique<OvEqualOp>("over_quota", OvValue(true), false), -1, 0);
        OvString indexName;
        std::set<OvString> names;
        for (const OvString& path : ovTestRunQuery(db, query, &indexName))
            names.insert(path.substr(path.rfind(L'/') + 1));
        EXPECT_EQ(L"index_overquota.db", indexName);
        return names;
    }

    OvTempDir dir;
};

TEST_F(OvBdbIndexMaintenanceTest, MarkerSaysTheFileWasFilledAndANewFileIsRefilled)
{
    const std::string index = dir.file("index_overquota.db");
    const std::string marker = index + ".assoc";
    {
        auto db = openDb(true);
        saveGroup(*db, L"a", true);
        saveGroup(*db, L"b", false);
        EXPECT_EQ(std::set<OvString>{L"a"}, overQuota(*db));
    }
    EXPECT_TRUE(exists(index));
    EXPECT_TRUE(exists(marker));

    // Written while the index was not configured: Berkeley DB did not keep it.
    {
        auto db = openDb(false);
        saveGroup(*db, L"c", true);
    }
    // File and marker present: associated without refilling.
    {
        auto db = openDb(true);
        EXPECT_EQ(std::set<OvString>{L"a"}, overQuota(*db));
    }
    // The index file goes, the marker stays: the stale marker is dropped and
    // the new file is filled from every record.
    ASSERT_EQ(0, std::remove(index.c_str()));
    {
        OvTestLogCapture capture(ovGetLogger(L"datastore.bdb.database.index"), 6);
        auto db = openDb(true);
        EXPECT_TRUE(capture.contains(L".openIndex: opened."));
        EXPECT_EQ((std::set<OvString>{L"a", L"c"}), overQuota(*db));
    }
    EXPECT_TRUE(exists(index));
    EXPECT_TRUE(exists(marker));
}

// The change-id index cannot file a plain record without "ch": the write
// fails and nothing is stored, instead of an exception crossing the library.
TEST_F(OvBdbIndexMaintenanceTest, KeyThatCannotBeDerivedFailsTheWrite)
{
    auto db = ovTestIndexDb(dir.path(), false, L"chids.bdb");
    db->getOptions().addIndex(OV_DB_INDEX_CHANGEID, L"index_chid.db");
    db->open();
    OvRecord noChid;
    noChid.setObjectType(OvObjectType(L"OvFileInfo.OvDatastoreObject"));
    noChid.setPathField("p", OvPath(ovTestBucketPath(7, L"x")));
    noChid.pack();
    EXPECT_THROW(db->saveRecord(OvPath(ovTestBucketPath(7, L"x")), noChid, nullptr), OvBdbException);
    OvRecord out;
    EXPECT_EQ(OV_DB_NOT_FOUND, db->getRecord(OvPath(ovTestBucketPath(7, L"x")), out, nullptr));
}

// The index entry the cursor stands on, and the next one, go between two
// steps: the iteration reads the snapshot taken when it began, so it goes on
// and still yields them; the database no longer holds them.
TEST_F(OvBdbIndexMaintenanceTest, EntriesDeletedDuringAnIterationLeaveItsSnapshotWhole)
{
    auto db = openDb(true);
    for (const wchar_t* name : {L"a", L"b", L"c", L"d"})
        saveGroup(*db, name, true);
    OvQuery query;
    query.setPath(OvDsIdManager::instance().getBaseDsId());
    query.addTypeTestSpec(OvObjectType(L"OvFileGroup.OvDatastoreObject"),
                          std::make_unique<OvEqualOp>("over_quota", OvValue(true), false), -1, 0);
    OvString name;
    std::unique_ptr<OvRecordIterator> it = db->createRecordIterator(query, name);
    ASSERT_EQ(L"index_overquota.db", name);
    std::vector<OvString> seen;
    std::unique_ptr<OvRecord> record;
    ASSERT_TRUE(it->nextRecord(record));
    seen.push_back(OvDatastoreObject::getRecordPath(*record).getPath());
    ASSERT_EQ(OV_DB_SUCCESS, db->remove(OvPath(seen.front()), nullptr));
    ASSERT_EQ(OV_DB_SUCCESS, db->remove(OvPath(ovTestBucketPath(7, L"b")), nullptr));
    while (it->nextRecord(record))
        seen.push_back(OvDatastoreObject::getRecordPath(*record).getPath());
    EXPECT_EQ((std::vector<OvString>{ovTestBucketPath(7, L"a"), ovTestBucketPath(7, L"b"), ovTestBucketPath(7, L"c"),
                                     ovTestBucketPath(7, L"d")}),
              seen);
    it.reset();
    OvRecord gone;
    EXPECT_EQ(OV_DB_NOT_FOUND, db->getRecord(OvPath(ovTestBucketPath(7, L"b")), gone, nullptr));
}

TEST_F(OvBdbIndexMaintenanceTest, IndexIdWithoutAClassOpensNothing)
{
    auto db = ovTestIndexDb(dir.path(), false, L"odd.bdb");
    db->getOptions().addIndex(OV_DB_INDEX_OVER_QUOTA, L"index_overquota.db");
    db->getOptions().addIndex(12, L"twelve.db");
    EXPECT_THROW(db->open(), OvBdbException);
    EXPECT_FALSE(db->isOpen());
    EXPECT_EQ(0u, db->getIndexCount());
    EXPECT_FALSE(exists(dir.file("twelve.db")));
}

// Every index type configuration may name has its class: a database built
// from the element opens with that index.
TEST_F(OvBdbIndexMaintenanceTest, EveryConfigurableIndexTypeOpens)
{
    for (const wchar_t* type :
         {L"changeid", L"object_type", L"sync", L"download", L"fs_single_parent", L"dsid", L"fsid", L"reco_chid"}) {
        SCOPED_TRACE(std::string(type, type + std::wstring(type).size()));
        OvConfigElement element;
        element.setName(L"database");
        element.addAttribute(L"type", L"BerkeleyDb");
        element.addAttribute(L"path", dir.wpath());
        element.addAttribute(L"name", OvString(type) + L".bdb");
        auto index = std::make_unique<OvConfigElement>();
        index->setName(L"index");
        index->addAttribute(L"name", OvString(type) + L".idx");
        index->addAttribute(L"type", type);
        element.addChild(std::move(index));
        std::unique_ptr<OvDatabase> db;
        OvDatabaseManager::instance().createDatabase(element, db);
        auto* bdb = dynamic_cast<OvBdbDatabase*>(db.get());
        ASSERT_NE(nullptr, bdb);
        bdb->open();
        EXPECT_EQ(1u, bdb->getIndexCount());
        EXPECT_TRUE(exists(dir.file(std::string(type, type + std::wstring(type).size()) + ".idx.assoc")));
        bdb->close();
    }
}

// Without an index the scan reads from the query path's key while the keys
// begin with its text, ignoring case, and reports what it read.
TEST_F(OvBdbIndexMaintenanceTest, ScanReadsTheRangeOfTheQueryPath)
{
    auto db = openDb(false);
    for (const wchar_t* name : {L"a", L"a/x", L"a/y", L"ab", L"b"}) {
        OvTestDsRecord r;
        r.path = L"/" + OvString(name);
        OvRecord record = r.build();
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(r.path), record, nullptr));
    }
    struct Case {
        const wchar_t* path;
        std::vector<OvString> delivered;
        int read;
    };
    const Case cases[] = {
        {L"/", {L"/a", L"/a/x", L"/a/y", L"/ab", L"/b"}, 5},
        // "/ab" is read (its text starts with "/a") and passed over.
        {L"/a", {L"/a", L"/a/x", L"/a/y"}, 3},
        {L"/a/x", {L"/a/x"}, 1},
        {L"/c", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + wcslen(c.path)));
        OvTestLogCapture capture(ovGetLogger(L"datastore.bdb.database"), 7);
        OvQuery query;
        query.setPath(OvPath(c.path));
        query.setName(L"scan");
        EXPECT_EQ(c.delivered, ovTestRunQuery(*db, query));
        EXPECT_TRUE(capture.contains(L"Unindexed query.  Performing table scan: "));
        const OvString summary = L"executed query scan in ";
        bool found = false;
        for (const OvString& m : capture.messages()) {
            if (m.find(summary) == OvString::npos)
                continue;
            found = true;
            EXPECT_NE(OvString::npos, m.find(L"ms (" + std::to_wstring(c.read) + L" records read from DB, " +
                                             std::to_wstring(c.delivered.size()) + L" matched query)"))
                << std::string(m.begin(), m.end());
        }
        EXPECT_TRUE(found);
    }
}

} // namespace
