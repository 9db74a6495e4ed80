// The file group query tests through a Berkeley DB store: the hinted queries
// the file syncer and the download scheduling open select the same groups
// as the same test over a scan.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvBdbDatabase.h"
#include "OvBdbIndexTestUtil.h"
#include "OvBoolOp.h"
#include "OvDatabaseOptions.h"
#include "OvDatabaseStatus.h"
#include "OvFileGroup.h"
#include "OvFileGroupQueryCases.h"
#include "OvQuery.h"
#include "OvSyncManager.h"
#include "OvTempDir.h"

namespace {

// Stores one record for each row of a shared case table in a Berkeley DB database with a sync and
// a download index, then compares what the file group tests select with the answers in that table.
// The test built here goes into the shared sync manager before the first record is saved, because
// the sync index relies on it. Record names carry the row number, and that number links a
// delivered path back to its row. Upload and download run both without and with a hint, and the
// two results must be equal.
std::unique_ptr<OvTestOp> fileGroupSyncTest()
{
    return std::make_unique<OvOrOp>(OvFileGroup::createNeedsUploadTest(), OvFileGroup::createNeedsDownloadTest());
}

class OvBdbFileGroupQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sync index answers by the sync manager's file-sync test.
        OvSyncManager::instance().setFileSyncTest(fileGroupSyncTest());
        m_db = ovTestIndexDb(m_dir.path(), false, L"groups.bdb");
        m_db->getOptions().addIndex(OV_DB_INDEX_SYNC, L"index_sync.db");
        m_db->getOptions().addIndex(OV_DB_INDEX_DOWNLOAD, L"index_download.db");
        m_db->open();
        const std::vector<GroupQueryCase>& cases = groupQueryCases();
        for (size_t i = 0; i < cases.size(); ++i) {
            // Row 3 is stored as "g3"; expected() builds its names the same way, so the two must
            // change together.
            const OvString path = ovTestBucketPath(7, L"g" + std::to_wstring(i));
            OvRecord record = groupQueryRecord(cases[i], path);
            record.pack();
            ASSERT_EQ(OV_DB_SUCCESS, m_db->saveRecord(OvPath(path), record, nullptr));
        }
    }
    void TearDown() override
    {
        // The database goes first, while the sync manager still holds the test its index was
        // opened with.
        m_db.reset();
        OvSyncManager::instance().setFileSyncTest(fileGroupSyncTest());
    }

    std::set<OvString> run(const wchar_t* hints, std::unique_ptr<OvTestOp> test)
    {
        OvQuery query;
        query.setPath(OvPath(ovTestBucketPath(7, L"")));
        if (hints)
            query.setHints(hints);
        // The qualified call runs OvObject's own getObjectType on a temporary group, bypassing
        // virtual dispatch.
        query.addTypeTestSpec(OvFileGroup().OvObject::getObjectType(), std::move(test), -1, 0);
        OvString index;
        const std::vector<OvString> paths = ovTestRunQuery(*m_db, query, &index);
        // A fallback to the scan would still deliver the right names, so only this check notices a
        // hint that had no effect.
        if (hints) {
            EXPECT_NE(OvString(L"primary"), index) << "the hint chose no index";
        }
        std::set<OvString> names;
        for (const OvString& p : paths)
            names.insert(p.substr(p.rfind(L'/') + 1));
        return names;
    }

    // The table's answer over the stored groups a query delivers: a store's
    // query leaves deleted records out.
    std::set<OvString> expected(bool GroupQueryCase::*answer)
    {
        // The member pointer picks the answer column: with &GroupQueryCase::upload, row 3 adds
        // "g3" if its upload is true and its deleted is false.
        std::set<OvString> names;
        const std::vector<GroupQueryCase>& cases = groupQueryCases();
        for (size_t i = 0; i < cases.size(); ++i)
            if (cases[i].*answer && !cases[i].deleted)
                names.insert(L"g" + std::to_wstring(i));
        return names;
    }

    OvTempDir m_dir;
    std::unique_ptr<OvBdbDatabase> m_db;
};

TEST_F(OvBdbFileGroupQueryTest, HintedQueriesSelectWhatThePlainOnesSelect)
{
    const std::set<OvString> upload = run(nullptr, OvFileGroup::createNeedsUploadTest());
    EXPECT_EQ(expected(&GroupQueryCase::upload), upload);
    EXPECT_EQ(upload, run(L"qhints_bdb_file_sync", OvFileGroup::createNeedsUploadTest()));
    const std::set<OvString> download = run(nullptr, OvFileGroup::createNeedsDownloadTest());
    EXPECT_EQ(expected(&GroupQueryCase::download), download);
    EXPECT_EQ(download, run(L"qhints_bdb_marked_downloads", OvFileGroup::createNeedsDownloadTest()));
    EXPECT_EQ(expected(&GroupQueryCase::cached), run(nullptr, OvFileGroup::createCachedFilesTest()));
    EXPECT_EQ(expected(&GroupQueryCase::pendingUpload), run(nullptr, OvFileGroup::createCachePendingUploadTest()));
}

} // namespace
