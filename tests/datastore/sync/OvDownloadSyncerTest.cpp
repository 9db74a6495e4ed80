// The download syncer's passes: pages of 1000 in change-id order, each
// above the last key of the one before, page saves, the recorded change id,
// what a failed local save does to it, and the batches changes are applied
// in after the initial sync.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <utility>

#include "OvChidRecord.h"
#include "OvDownloadSyncer.h"
#include "OvDsIdManager.h"
#include "OvSyncSet.h"
#include "OvSyncTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvUtf8.h"
#include "OvVolumeSyncer.h"

namespace {

using Opening = std::pair<int64_t, int64_t>; // change-id floor, first result

std::vector<Opening> openings(const OvTestLogCapture& log)
{
    std::vector<Opening> result;
    const std::wregex pattern(L"7_downloader - opening sync query for path /ov/7 with chidMin (\\d+) res_first=(\\d+)");
    for (const OvString& m : log.messages()) {
        std::wsmatch match;
        if (std::regex_search(m, match, pattern))
            result.emplace_back(std::stoll(match[1]), std::stoll(match[2]));
    }
    return result;
}

} // namespace

class OvDownloadSyncerTest : public OvSyncFixture {
protected:
    int64_t recordedChid()
    {
        OvDsId path;
        OvDsIdManager::instance().getSyncChidRecordDsId(7, path);
        std::unique_ptr<OvRecord> record;
        if (client().getRecord(ovSyncSuperToken(), path, record) != OvVolume::VOL_STATUS_OK)
            return -1;
        return OvChidRecord::readChid(*record);
    }
    static int64_t chidOn(OvVolume& volume, const OvString& path)
    {
        std::unique_ptr<OvRecord> record;
        if (volume.getRecord(ovSyncSuperToken(), OvDsId(path), record) != OvVolume::VOL_STATUS_OK)
            return -1;
        return OvDatastoreObject::getRecordChid(*record);
    }
    // The change ids of the service's live records, by path.
    std::map<OvString, int64_t> serverChids()
    {
        std::map<OvString, int64_t> chids;
        for (const auto& entry : ovLiveRecords(*server))
            chids[entry.first] = chidOn(*server, entry.first);
        return chids;
    }
    // How many records the recorded progress covers that the client lacks.
    int notHeldBelowRecorded(const std::map<OvString, int64_t>& chids)
    {
        const int64_t recorded = recordedChid();
        int missing = 0;
        for (const auto& entry : chids)
            if (entry.second <= recorded && !has(client(), entry.first))
                ++missing;
        return missing;
    }
    bool downloadsComplete(OvSyncEventRecorder& events)
    {
        for (const auto& b : events.buckets())
            if (b.downloadsComplete)
                return true;
        return false;
    }
};

// One process per pass size: the sync manager is process-wide.
class OvDownloadPagingTest : public OvDownloadSyncerTest, public ::testing::WithParamInterface<int> {};

TEST_P(OvDownloadPagingTest, PagesOfAThousand)
{
    const int records = GetParam();
    serverSaveMany(records, L"/ov/7/r");
    const int64_t target = serverBucketChid();
    OvSyncEventRecorder events;
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return downloadsComplete(events); }, 60));
    EXPECT_TRUE(has(client(), L"/ov/7/r0"));
    EXPECT_TRUE(has(client(), L"/ov/7/r" + std::to_wstring(records - 1)));

    // Each page after the first starts at the change id of the last record
    // of the page before (saved in order: r999, r1999), never at a position.
    const int64_t firstPageEnd = chidOn(*server, L"/ov/7/r999");
    EXPECT_TRUE(log.contains(L"7_downloader - opening sync query for path /ov/7 with chidMin " +
                             std::to_wstring(firstPageEnd) + L" res_first=0 above chid " +
                             std::to_wstring(firstPageEnd) + L" at /ov/7/r999"));
    if (records > 1000) {
        // Three pages of one pass, then a pass above the target.
        ASSERT_TRUE(ovEventually([&] { return openings(log).size() >= 4; }));
        const int64_t secondPageEnd = chidOn(*server, L"/ov/7/r1999");
        EXPECT_EQ((std::vector<Opening>{{0, 0}, {firstPageEnd, 0}, {secondPageEnd, 0}, {target + 1, 0}}),
                  openings(log));
        EXPECT_EQ((std::vector<size_t>{1000, 1000, 500}), client().pages());
        EXPECT_EQ(target, recordedChid());
        EXPECT_TRUE(log.contains(L"finished batch queries.  re-opening starting from chid " + std::to_wstring(target)));
    } else {
        // A full first page asks once more, finds nothing, and ends the pass.
        EXPECT_EQ((std::vector<Opening>{{0, 0}, {firstPageEnd, 0}}), openings(log));
        EXPECT_EQ((std::vector<size_t>{1000}), client().pages());
        EXPECT_TRUE(log.contains(L"exec complete"));
        EXPECT_FALSE(log.contains(L"finished batch queries"));
        EXPECT_GE(recordedChid(), target);
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, OvDownloadPagingTest, ::testing::Values(2500, 1000));

TEST_F(OvDownloadSyncerTest, StoredChangeIdIsTheFloorOfTheNextStart)
{
    serverSaveMany(5, L"/ov/7/r");
    const int64_t target = serverBucketChid();
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return log.contains(L"exec complete"); }));
    EXPECT_EQ((std::vector<Opening>{{0, 0}}), openings(log)) << "a first start asks from the beginning";
    // The pass says it is complete just before it records its change id.
    ASSERT_TRUE(ovEventually([&] { return recordedChid() == target; })) << "recorded " << recordedChid();

    log.clear();
    link->report(OvSyncManager::kChannelClosed);
    ASSERT_TRUE(restarted(1));
    const int64_t recorded = recordedChid();
    link->report(OvSyncManager::kChannelOpen);
    ASSERT_TRUE(ovEventually([&] { return !openings(log).empty(); }));
    EXPECT_EQ(Opening(recorded + 1, 0), openings(log).front());
}

TEST_F(OvDownloadSyncerTest, FailedLocalSaveKeepsTheChangeIdBelowItAndIsFetchedAgain)
{
    serverSaveMany(3, L"/ov/7/r");
    const int64_t first = chidOn(*server, L"/ov/7/r0");
    const int64_t last = chidOn(*server, L"/ov/7/r2");
    client().failPath(L"/ov/7/r1", 1); // fails the page holding it
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return has(client(), L"/ov/7/r1"); }));
    EXPECT_TRUE(log.contains(L"batch save failed"));
    EXPECT_TRUE(log.contains(L"7_downloader - changes not applied locally; fetching again from change id " +
                             std::to_wstring(first) + L" in 20 ms"))
        << "nothing recorded from the failed page on";
    ASSERT_TRUE(ovEventually([&] { return recordedChid() >= last; }));

    // After the initial sync: a change that fails alone is fetched again too.
    const int64_t before = recordedChid();
    client().failPath(L"/ov/7/later", 2);
    log.clear();
    serverSave(L"/ov/7/later");
    const int64_t later = chidOn(*server, L"/ov/7/later");
    ASSERT_TRUE(ovEventually([&] { return has(client(), L"/ov/7/later"); }));
    EXPECT_TRUE(log.contains(L"7_downloader - sync of record /ov/7/later failed with status 3"));
    EXPECT_TRUE(log.contains(L"fetching again from change id " + std::to_wstring(before + 1)));
    ASSERT_TRUE(ovEventually([&] { return recordedChid() >= later; }));
}

// After the initial sync, the changes waiting when one is applied go into
// one local transaction with the progress they bring. The client's first
// such transaction is held while the service changes a path five times and
// saves ten more: they wait on the query's callbacks meanwhile, and come in
// one batch that stores the path once, at its last value. A record of that
// batch that the client refuses costs only itself: the batch is applied one
// change at a time, progress stays below the refused change, and it is
// fetched again.
struct OvHeldChangesCase {
    const char* name;
    const wchar_t* failing; // null: nothing fails
};

class OvDownloadHeldChangesTest : public OvDownloadSyncerTest,
                                  public ::testing::WithParamInterface<OvHeldChangesCase> {};

TEST_P(OvDownloadHeldChangesTest, WaitingChangesAreAppliedInOneTransactionWithTheirProgress)
{
    const OvHeldChangesCase& c = GetParam();
    serverSave(L"/ov/7/seed");
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return log.contains(L"exec complete"); }));
    ASSERT_EQ((std::vector<size_t>{1}), client().pages());

    client().holdPage(2);
    serverSave(L"/ov/7/first");
    ASSERT_TRUE(ovEventually([&] { return client().pages().size() == 2; })) << "the first change is being applied";
    for (int i = 0; i < 5; ++i)
        serverSave(L"/ov/7/same", L"v" + std::to_wstring(i));
    for (int i = 0; i < 10; ++i)
        serverSave(L"/ov/7/d" + std::to_wstring(i));
    if (c.failing)
        client().failPath(c.failing, 2); // the batch, then the change alone
    const std::map<OvString, int64_t> chids = serverChids();
    ASSERT_TRUE(client().releasePage());

    ASSERT_TRUE(ovEventually([&] { return ovLiveRecords(*server) == ovLiveRecords(client()); }, 60));
    EXPECT_EQ(OvString(L"v4"), ovLiveRecords(client()).at(L"/ov/7/same"));
    EXPECT_TRUE(ovEventually([&] { return recordedChid() == serverBucketChid(); }))
        << "recorded " << recordedChid() << ", bucket " << serverBucketChid();
    const std::vector<size_t> pages = client().pages();
    ASSERT_LE(3u, pages.size());
    EXPECT_EQ(1u, pages[1]);
    EXPECT_EQ(11u, pages[2]) << "the waiting changes, the path changed five times stored once";
    if (c.failing) {
        EXPECT_TRUE(log.contains(L"7_downloader - batch of 11 changes failed with status 3; applying them one at a "
                                 L"time"));
        EXPECT_TRUE(log.contains(L"7_downloader - sync of record " + OvString(c.failing) + L" failed with status 3"));
        EXPECT_TRUE(log.contains(L"fetching again from change id " + std::to_wstring(chids.at(L"/ov/7/first") + 1)))
            << "progress stopped below the refused change";
    } else {
        EXPECT_EQ(3u, pages.size());
    }
}

void PrintTo(const OvHeldChangesCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Changes, OvDownloadHeldChangesTest,
                         ::testing::Values(OvHeldChangesCase{"AllApplied", nullptr},
                                           OvHeldChangesCase{"OneRefused", L"/ov/7/d3"}),
                         [](const ::testing::TestParamInfo<OvHeldChangesCase>& info) {
                             return std::string(info.param.name);
                         });

// A held batch keeps the service's order: a path changed, another saved,
// then the first changed again (a group moved to the recycle bin between
// two changes of it, a new file taking its old name in between) comes as
// three changes in that order, never with the first path's latest moved
// past the other.
TEST_F(OvDownloadSyncerTest, AHeldBatchKeepsTheServicesOrderOfChangesOfDifferentPaths)
{
    serverSave(L"/ov/7/seed");
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return log.contains(L"exec complete"); }));

    client().holdPage(2);
    serverSave(L"/ov/7/first");
    ASSERT_TRUE(ovEventually([&] { return client().pages().size() == 2; })) << "the first change is being applied";
    serverSave(L"/ov/7/moved", L"in the folder");
    serverSave(L"/ov/7/taker", L"the freed name");
    serverSave(L"/ov/7/moved", L"in the recycle bin");
    ASSERT_TRUE(client().releasePage());

    ASSERT_TRUE(ovEventually([&] { return ovLiveRecords(*server) == ovLiveRecords(client()); }, 60));
    EXPECT_EQ(OvString(L"in the recycle bin"), ovLiveRecords(client()).at(L"/ov/7/moved"));
    const std::vector<std::vector<OvString>> pages = client().pagePaths();
    ASSERT_LE(3u, pages.size());
    EXPECT_EQ((std::vector<OvString>{L"/ov/7/moved", L"/ov/7/taker", L"/ov/7/moved"}), pages[2]);
}

TEST_F(OvDownloadSyncerTest, AnEmptyBucketIsAnAnswerAndOnlyAnUnreadableChangeIdRestarts)
{
    // A bucket without any change yet answers change id 0: the pass runs,
    // finds nothing and completes; sync is not restarted for it.
    ASSERT_EQ(0, serverBucketChid());
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return log.contains(L"exec complete"); })) << "the empty pass completes";
    EXPECT_EQ((std::vector<Opening>{{0, 0}}), openings(log));
    EXPECT_FALSE(log.contains(L"getBucketChid failed"));
    EXPECT_EQ(0u, sync().getRestartCount());
    EXPECT_FALSE(sync().isRestartScheduled());

    // A server that cannot read the change id fails the start, which is
    // tried again later.
    log.clear();
    server->close();
    ASSERT_EQ(OvVolume::kUnknownChangeId, serverBucketChid());
    link->report(OvSyncManager::kChannelClosed);
    ASSERT_TRUE(restarted(1));
    link->report(OvSyncManager::kChannelOpen);
    ASSERT_TRUE(ovEventually([&] { return log.contains(L"7_downloader - getBucketChid failed"); }));
    EXPECT_TRUE(ovEventually([&] { return sync().isRestartScheduled() || sync().getRestartCount() > 1; }));
}

// The progress a pass writes while it pages (on the page-save thread, after
// the page it covers) never names a change the client does not hold yet,
// and it does move during the pass: the fourth page's opening finds the
// first page's progress written.
TEST_F(OvDownloadSyncerTest, ProgressWrittenDuringAPassNeverPassesARecordNotYetSaved)
{
    serverSaveMany(45, L"/ov/7/r");
    const std::map<OvString, int64_t> chids = serverChids();
    std::atomic<int> pages{0};
    std::atomic<int64_t> recordedAtFourth{-1};
    std::atomic<int> ahead{0};
    OvSyncTimings timings = sync().getTimings();
    timings.downloadPageSize = 10;
    timings.beforeDownloadPage = [&](int64_t) {
        ahead += notHeldBelowRecorded(chids);
        if (++pages == 3)
            recordedAtFourth = recordedChid();
    };
    sync().setTimings(timings);
    OvSyncEventRecorder events;
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return downloadsComplete(events); }, 60));
    EXPECT_EQ(0, ahead.load()) << "progress recorded above a record the client did not hold";
    EXPECT_GE(pages.load(), 4);
    EXPECT_GE(recordedAtFourth.load(), chids.at(L"/ov/7/r9") - 1);
    EXPECT_EQ(serverBucketChid(), recordedChid());
}

TEST_F(OvDownloadSyncerTest, ChangesBetweenPagesNeitherSkipARecordNorLeaveAStaleOne)
{
    // Pages of 10 over 35 records (r0 .. r34, saved in that order). Before
    // the second page the service removes two records the first page
    // brought, changes one it brought and one it did not, and adds one whose
    // path sorts before all others: a position would now skip records.
    serverSaveMany(35, L"/ov/7/r");
    std::atomic<int> calls{0};
    OvSyncTimings timings = sync().getTimings();
    timings.downloadPageSize = 10;
    timings.beforeDownloadPage = [&](int64_t) {
        if (++calls != 1)
            return;
        const OvAuthToken token = ovSyncSuperToken();
        for (const wchar_t* gone : {L"/ov/7/r1", L"/ov/7/r8"})
            EXPECT_EQ(OvVolume::VOL_STATUS_OK, server->removeRecord(token, OvDsId(gone), 0, 0));
        serverSave(L"/ov/7/r3", L"changed");
        serverSave(L"/ov/7/r25", L"changed");
        serverSave(L"/ov/7/a_new", L"new");
    };
    sync().setTimings(timings);
    OvSyncEventRecorder events;
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return downloadsComplete(events); }, 60));

    const OvSyncRecords expected = ovLiveRecords(*server);
    ASSERT_EQ(34u, expected.size());
    EXPECT_EQ(OvString(L"changed"), expected.at(L"/ov/7/r3"));
    EXPECT_EQ(expected, ovLiveRecords(client()));
    // Progress was recorded page by page, never above what was saved.
    EXPECT_EQ(serverBucketChid(), recordedChid());
}

// The next pages are asked for while a page is still being saved, and the
// progress a page save carries stays below that page when it fails. Pages of
// 10 over 45 records; the save of one page is held until the page two after
// it is opened, and in three cases one of its records fails. The client
// keeps its records in memory (progress written after each page save) or in
// SQLite (progress inside each page's transaction).
struct OvPageBehindCase {
    const char* name;
    size_t heldPage;
    const wchar_t* failing; // null: nothing fails
    OvTestDbKind client = OvTestDbKind::Memory;
};

class OvDownloadPageBehindTest : public OvDownloadSyncerTest,
                                 public ::testing::WithParamInterface<OvPageBehindCase> {
protected:
    OvTestDbKind clientDatabase() const override { return GetParam().client; }
};

TEST_P(OvDownloadPageBehindTest, NextPagesComeWhileAPageSavesAndProgressStaysBelowItsFailure)
{
    const OvPageBehindCase& c = GetParam();
    serverSaveMany(45, L"/ov/7/r");
    const std::map<OvString, int64_t> chids = serverChids();
    if (c.failing)
        client().failPath(c.failing, 1);
    client().holdPage(c.heldPage);
    std::atomic<size_t> openings{0};
    std::atomic<bool> released{false};
    std::atomic<bool> heldWhenOpened{false};
    std::atomic<int> ahead{0};
    OvSyncTimings timings = sync().getTimings();
    timings.downloadPageSize = 10;
    timings.beforeDownloadPage = [&](int64_t) {
        ahead += notHeldBelowRecorded(chids);
        // The first call opens page 2: this one opens page heldPage + 2.
        if (++openings == c.heldPage + 1 && !released) {
            released = true;
            heldWhenOpened = client().releasePage();
        }
    };
    sync().setTimings(timings);
    OvSyncEventRecorder events;
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return downloadsComplete(events); }, 60));
    EXPECT_TRUE(heldWhenOpened.load()) << "a page was asked for only after the save of the page two before it";
    EXPECT_EQ(0, ahead.load()) << "progress recorded above a record the client did not hold";
    EXPECT_EQ(c.failing != nullptr, log.contains(L"batch save failed"));
    EXPECT_EQ(ovLiveRecords(*server), ovLiveRecords(client()));
    EXPECT_TRUE(ovEventually([&] { return recordedChid() == serverBucketChid(); }))
        << "recorded " << recordedChid() << ", bucket " << serverBucketChid();
}

void PrintTo(const OvPageBehindCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Pages, OvDownloadPageBehindTest,
    ::testing::Values(OvPageBehindCase{"FirstPageHeld", 1, nullptr},
                      OvPageBehindCase{"FirstPageFails", 1, L"/ov/7/r5"},
                      OvPageBehindCase{"SecondPageFails", 2, L"/ov/7/r15"},
                      OvPageBehindCase{"ThirdPageFailsAtItsFirstRecord", 3, L"/ov/7/r20"},
                      OvPageBehindCase{"FirstPageHeldOnSqlite", 1, nullptr, OvTestDbKind::Sqlite},
                      OvPageBehindCase{"FirstPageFailsOnSqlite", 1, L"/ov/7/r5", OvTestDbKind::Sqlite},
                      OvPageBehindCase{"SecondPageFailsOnSqlite", 2, L"/ov/7/r15", OvTestDbKind::Sqlite},
                      OvPageBehindCase{"ThirdPageFailsAtItsFirstRecordOnSqlite", 3, L"/ov/7/r20",
                                       OvTestDbKind::Sqlite}),
    [](const ::testing::TestParamInfo<OvPageBehindCase>& info) { return std::string(info.param.name); });
