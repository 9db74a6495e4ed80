// The commit batcher against a real Berkeley DB store whose commits leave
// their log unsynced: an answer comes only once the log holds the commit on
// the disk (the environment's own log statistics say so), a burst costs one
// log sync per batch, a lone caller never waits for the spacing, answers
// keep their order per group, stop and forget leave no caller behind, and a
// store whose commits are durable is answered at once without a flush.
#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>
#include <db_cxx.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OvBdbEnv.h"
#include "OvBdbTestUtil.h"
#include "OvCommitBatcher.h"
#include "OvCountdown.h"
#include "OvMemDatabase.h"
#include "OvTaskGroup.h"
#include "OvTempDir.h"
#include "OvThreadTaskManager.h"
#include "OvTxn.h"

namespace {

struct LogPosition {
    uint32_t file = 0;
    uint32_t offset = 0;
    bool operator>=(const LogPosition& other) const
    {
        return file != other.file ? file > other.file : offset >= other.offset;
    }
};

struct LogStat {
    LogPosition current;  // where the next log record goes
    LogPosition disk;     // up to where the log is known to be on the disk
    uint64_t syncs = 0;
};

LogStat logStat(OvBdbDatabase& db)
{
    DB_LOG_STAT* stat = nullptr;
    EXPECT_EQ(0, db.getEnv()->getHandle()->log_stat(&stat, 0));
    LogStat out;
    if (stat) {
        out.current = {stat->st_cur_file, stat->st_cur_offset};
        out.disk = {stat->st_disk_file, stat->st_disk_offset};
        out.syncs = stat->st_scount;
        std::free(stat);
    }
    return out;
}

ACE_Time_Value deadline(int seconds) { return ACE_OS::gettimeofday() + ACE_Time_Value(seconds); }

// What the answers saw: each caller's number in its group's order, whether
// the log held its commit on the disk when it ran, its status.
struct Answers {
    std::mutex lock;
    std::map<int, std::vector<int>> orderByGroup;
    int notOnDisk = 0;
    int failed = 0;
};

class OvCommitBatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db = ovTestBdb(m_dir.path(), false);
        m_db->open();
        m_manager = std::make_unique<OvThreadTaskManager>(L"commit_batcher_test", nullptr);
        m_manager->setNumThreads(2);
        m_manager->start();
        for (auto& group : m_groups) {
            group = std::make_unique<OvTaskGroup>(m_manager.get(), true, true);
            group->start();
        }
    }
    void TearDown() override
    {
        for (auto& group : m_groups)
            group->stop();
        m_manager->stop();
        m_db->close();
    }

    void commit(int n)
    {
        const OvString path = L"/1/r" + std::to_wstring(n);
        auto txn = m_db->createTxn();
        ASSERT_EQ(OV_DB_SUCCESS, txn->start());
        OvRecord record = ovTestBdbRecord(path, L"payload " + std::to_wstring(n));
        ASSERT_EQ(OV_DB_SUCCESS, m_db->saveRecord(OvPath(path), record, txn.get()));
        ASSERT_EQ(OV_DB_SUCCESS, txn->commit());
    }

    // Commits record n, then asks the batcher for an answer on group g that
    // checks the commit reached the disk first.
    void commitAndWait(OvCommitBatcher& batcher, int n, int g, Answers& answers, OvCountdown& latch)
    {
        commit(n);
        const LogPosition committed = logStat(*m_db).current;
        OvBdbDatabase* db = m_db.get();
        batcher.afterDurable(*m_groups[g], [db, committed, n, g, &answers, &latch](OvDatabaseStatus status) {
            const bool onDisk = logStat(*db).disk >= committed;
            {
                std::lock_guard<std::mutex> guard(answers.lock);
                answers.orderByGroup[g].push_back(n);
                answers.notOnDisk += onDisk ? 0 : 1;
                answers.failed += status == OV_DB_SUCCESS ? 0 : 1;
            }
            latch.countDown();
        });
    }

    // A batcher past its first batch whose spacing holds the next one for
    // an hour: a caller now waits for the size bound, a hurry or a stop.
    std::unique_ptr<OvCommitBatcher> heldBatcher(Answers& answers, size_t maxItems = OvCommitBatcher::kMaxItems)
    {
        OvCommitBatcher::Limits limits;
        limits.spacing = ACE_Time_Value(3600);
        limits.maxItems = maxItems;
        auto batcher = std::make_unique<OvCommitBatcher>(std::vector<OvDatabase*>{m_db.get()}, limits);
        OvCountdown first(1);
        commitAndWait(*batcher, 0, 0, answers, first);
        EXPECT_TRUE(first.timedWait(deadline(60)));
        return batcher;
    }

    OvTempDir m_dir;
    std::unique_ptr<OvBdbDatabase> m_db;
    std::unique_ptr<OvThreadTaskManager> m_manager;
    std::unique_ptr<OvTaskGroup> m_groups[2];
};

struct BurstCase {
    const char* name;
    int commits;
    int groups;
    size_t maxItems;
};

TEST_F(OvCommitBatcherTest, BurstsAreAnsweredOnlyOnceOnDiskWithOneLogSyncPerBatch)
{
    const BurstCase cases[] = {
        {"one commit", 1, 1, OvCommitBatcher::kMaxItems},
        {"a full batch and a few", 300, 1, OvCommitBatcher::kMaxItems},
        {"a long burst on two groups", 1000, 2, OvCommitBatcher::kMaxItems},
        {"small batches", 200, 2, 16},
    };
    int next = 0;
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.name);
        OvCommitBatcher::Limits limits;
        limits.maxItems = c.maxItems;
        OvCommitBatcher batcher({m_db.get()}, limits);
        ASSERT_TRUE(batcher.batches());
        Answers answers;
        OvCountdown latch(c.commits);
        const uint64_t syncsBefore = logStat(*m_db).syncs;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < c.commits; ++i)
            commitAndWait(batcher, next++, i % c.groups, answers, latch);
        ASSERT_TRUE(latch.timedWait(deadline(120)));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        EXPECT_EQ(0, answers.notOnDisk);
        EXPECT_EQ(0, answers.failed);
        for (const auto& group : answers.orderByGroup) {
            std::vector<int> sorted = group.second;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, group.second) << "group " << group.first;
        }
        // A batch starts when the size bound is reached or the spacing is
        // over: a full batch each, one each spacing, and the first at once.
        // The database manager's checkpoint may add one more sync.
        const double spacing = OvCommitBatcher::kSpacingMs / 1000.0;
        const auto bound = static_cast<uint64_t>((c.commits + c.maxItems - 1) / c.maxItems + seconds / spacing + 2);
        EXPECT_LE(logStat(*m_db).syncs - syncsBefore, bound) << seconds << " s";
        EXPECT_LE(batcher.stats().flushes, bound);
        EXPECT_EQ(static_cast<uint64_t>(c.commits), batcher.stats().items);
    }
}

TEST_F(OvCommitBatcherTest, ALoneCallerAfterAQuietSpellWaitsForNoSpacing)
{
    OvCommitBatcher::Limits limits;
    limits.spacing = ACE_Time_Value(3600);
    OvCommitBatcher batcher({m_db.get()}, limits);
    Answers answers;
    OvCountdown latch(1);
    commitAndWait(batcher, 1, 0, answers, latch);
    // Far within the hour the spacing would hold it.
    ASSERT_TRUE(latch.timedWait(deadline(60)));
    EXPECT_EQ(0, answers.notOnDisk);
    EXPECT_EQ(1u, batcher.stats().flushes);
}

TEST_F(OvCommitBatcherTest, AFullBatchStartsWithoutWaitingForTheSpacing)
{
    Answers answers;
    const auto owned = heldBatcher(answers, 8);
    OvCommitBatcher& batcher = *owned;
    // The spacing holds the next batch for an hour unless it fills.
    OvCountdown full(8);
    for (int i = 1; i <= 8; ++i)
        commitAndWait(batcher, i, i % 2, answers, full);
    ASSERT_TRUE(full.timedWait(deadline(60)));
    EXPECT_EQ(0, answers.notOnDisk);
    EXPECT_EQ(2u, batcher.stats().batches);
}

TEST_F(OvCommitBatcherTest, AHurriedBatcherFlushesForEachCallerWhateverTheSpacing)
{
    Answers answers;
    const auto owned = heldBatcher(answers);
    OvCommitBatcher& batcher = *owned;
    // Held by the spacing for an hour when the hurry comes, and one after it.
    OvCountdown held(1);
    commitAndWait(batcher, 1, 1, answers, held);
    batcher.hurry(true);
    ASSERT_TRUE(held.timedWait(deadline(60)));
    OvCountdown next(1);
    commitAndWait(batcher, 2, 0, answers, next);
    ASSERT_TRUE(next.timedWait(deadline(60)));
    EXPECT_EQ(0, answers.notOnDisk);
    EXPECT_EQ(3u, batcher.stats().batches);
}

TEST_F(OvCommitBatcherTest, WaitDurableReturnsOnceTheCommitIsOnDisk)
{
    OvCommitBatcher batcher({m_db.get()});
    commit(1);
    const LogPosition committed = logStat(*m_db).current;
    ASSERT_FALSE(logStat(*m_db).disk >= committed) << "the commit was synced on its own";
    EXPECT_EQ(OV_DB_SUCCESS, batcher.waitDurable());
    EXPECT_TRUE(logStat(*m_db).disk >= committed);
}

TEST_F(OvCommitBatcherTest, StopAnswersEveryCallerWithAFailure)
{
    Answers answers;
    const auto owned = heldBatcher(answers);
    OvCommitBatcher& batcher = *owned;

    // Held by the spacing when stop comes; and one asked after stop.
    OvCountdown held(11);
    for (int i = 1; i <= 10; ++i)
        commitAndWait(batcher, i, i % 2, answers, held);
    batcher.stop();
    commitAndWait(batcher, 11, 0, answers, held);
    ASSERT_TRUE(held.timedWait(deadline(60)));
    EXPECT_EQ(11, answers.failed);
    EXPECT_NE(OV_DB_SUCCESS, batcher.waitDurable());
    EXPECT_EQ(1u, batcher.stats().batches);
}

TEST_F(OvCommitBatcherTest, AForgottenGroupHearsNothingMore)
{
    Answers answers;
    const auto owned = heldBatcher(answers);
    OvCommitBatcher& batcher = *owned;

    OvCountdown kept(2);
    commitAndWait(batcher, 1, 1, answers, kept);
    OvCountdown forgotten(1);
    commitAndWait(batcher, 2, 0, answers, forgotten);
    commitAndWait(batcher, 3, 1, answers, kept);
    OvCommitBatcher::forgetEverywhere(*m_groups[0]);
    batcher.stop();
    ASSERT_TRUE(kept.timedWait(deadline(60)));
    m_groups[0]->waitForAllTasks();
    m_groups[1]->waitForAllTasks();
    EXPECT_EQ(1, forgotten.getCount());
    EXPECT_EQ((std::vector<int>{1, 3}), answers.orderByGroup[1]);
}

TEST_F(OvCommitBatcherTest, AStoreWhoseCommitsAreDurableIsAnsweredAtOnceWithoutAFlush)
{
    OvTempDir syncedDir;
    auto synced = ovTestBdb(syncedDir.path(), false);
    synced->getOptions().txnWriteNoSync = false;
    synced->open();
    OvMemDatabase memory;
    memory.open();
    struct Case {
        const char* name;
        OvDatabase* store;
    };
    for (const Case& c : {Case{"Berkeley DB synced at every commit", synced.get()}, Case{"memory", &memory}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.store->commitsLazily());
        OvCommitBatcher batcher({c.store});
        EXPECT_FALSE(batcher.batches());
        OvCountdown answered(1);
        OvDatabaseStatus seen = OV_DB_UNSUPPORTED;
        batcher.afterDurable(*m_groups[0], [&](OvDatabaseStatus status) {
            seen = status;
            answered.countDown();
        });
        ASSERT_TRUE(answered.timedWait(deadline(60)));
        EXPECT_EQ(OV_DB_SUCCESS, seen);
        EXPECT_EQ(OV_DB_SUCCESS, batcher.waitDurable());
        EXPECT_EQ(0u, batcher.stats().flushes);
    }
    EXPECT_TRUE(m_db->commitsLazily());
    memory.close();
    synced->close();
}

} // namespace
