// Threads meeting on one Berkeley DB database: a transaction under way beside
// readers, plain writers and checkpoints that touch its pages, and a stress
// run of all of them together with queries whose listeners read again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <db_cxx.h>

#include "OvBdbDatabase.h"
#include "OvBdbEnv.h"
#include "OvBdbTestUtil.h"
#include "OvDatabaseListener.h"
#include "OvException.h"
#include "OvQuery.h"
#include "OvMustReturn.h"
#include "OvTempDir.h"
#include "OvTxn.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lock requests that had to wait, over the environment's life.
uintmax_t lockWaits(OvBdbDatabase& db)
{
    DB_LOCK_STAT* stat = nullptr;
    if (db.getEnv()->getHandle()->lock_stat(&stat, 0) != 0 || !stat)
        return 0;
    const uintmax_t waits = stat->st_lock_wait;
    std::free(stat);
    return waits;
}

void savePayload(OvBdbDatabase& db, const OvString& path, const OvString& payload, OvTxn* txn = nullptr)
{
    OvRecord record = ovTestBdbRecord(path, payload);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveRecord(OvPath(path), record, txn));
}

} // namespace

// Thread A saves inside a transaction; B reads keys on the same page, C saves
// beside it without a transaction and a checkpoint runs; then A commits.
// Before, B and C waited inside Berkeley DB holding the database's lock, the
// commit waited for that lock, and everything (the checkpoint thread too)
// hung.
TEST(OvBdbConcurrencyTest, CommitGoesThroughWhileOthersWaitOnItsPages)
{
    OvTempDir dir;
    auto db = ovTestBdb(dir.path(), false);
    db->open();
    for (int i = 0; i < 10; ++i)
        savePayload(*db, L"/ov/1/a" + std::to_wstring(i), L"old");

    std::unique_ptr<OvTxn> txn = db->createTxn();
    ASSERT_EQ(OV_DB_SUCCESS, txn->start());
    savePayload(*db, L"/ov/1/a5", L"new", txn.get());
    savePayload(*db, L"/ov/1/a55", L"new", txn.get());

    // A reader sees the last committed state at once.
    ovMustReturnWithin(std::chrono::seconds(30), "a read beside an open transaction", [&] {
        EXPECT_EQ(L"old", ovTestBdbPayload(*db, L"/ov/1/a4"));
        EXPECT_EQ(L"old", ovTestBdbPayload(*db, L"/ov/1/a5"));
        OvRecord none;
        EXPECT_EQ(OV_DB_NOT_FOUND, db->getRecord(OvPath(L"/ov/1/a55"), none, nullptr));
        EXPECT_EQ(OV_DB_NOT_FOUND, db->hasRecord(OvPath(L"/ov/1/a55"), nullptr));
    });
    ovMustReturnWithin(std::chrono::seconds(30), "a checkpoint beside an open transaction",
                     [&] { EXPECT_EQ(OV_DB_SUCCESS, db->checkpoint()); });

    // A writer without a transaction must wait for the page until the commit.
    const uintmax_t waitsBefore = lockWaits(*db);
    std::thread writer([&] { savePayload(*db, L"/ov/1/a6", L"plain"); });
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (lockWaits(*db) == waitsBefore && Clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(lockWaits(*db), waitsBefore) << "the plain write never waited for the transaction";
    std::thread checkpointer([&] { db->checkpoint(); });

    ovMustReturnWithin(std::chrono::seconds(30), "a commit while a writer waits for its page",
                     [&] { EXPECT_EQ(OV_DB_SUCCESS, txn->commit()); });
    ovMustReturnWithin(std::chrono::seconds(30), "the waiting writer and checkpoint", [&] {
        writer.join();
        checkpointer.join();
    });
    EXPECT_EQ(L"new", ovTestBdbPayload(*db, L"/ov/1/a5"));
    EXPECT_EQ(L"new", ovTestBdbPayload(*db, L"/ov/1/a55"));
    EXPECT_EQ(L"plain", ovTestBdbPayload(*db, L"/ov/1/a6"));
    txn.reset();
    db->close();
}

namespace {

// Reads every match again through the database it came from.
class OvReadAgainListener : public OvDatabaseListener {
public:
    explicit OvReadAgainListener(OvBdbDatabase& db) : m_db(db) {}
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        OvPath path;
        record->getPathField("p", path);
        OvRecord again;
        m_db.getRecord(path, again, nullptr);
    }

private:
    OvBdbDatabase& m_db;
};

int stressSeconds()
{
    const char* text = std::getenv("OV_STRESS_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 20;
}

} // namespace

// Eight threads for OV_STRESS_SECONDS (20 by default): transactional saves,
// plain saves, plain reads, queries whose listeners read again, checkpoints.
// Nothing may deadlock, every reader keeps making progress, and every
// committed record reads back afterwards.
TEST(OvBdbConcurrencyTest, StressOfTransactionsReadsQueriesAndCheckpoints)
{
    OvTempDir dir;
    auto db = ovTestBdb(dir.path(), false);
    db->open();
    constexpr int kBase = 200;
    for (int i = 0; i < kBase; ++i)
        savePayload(*db, L"/ov/1/base" + std::to_wstring(i), L"base");

    std::atomic<bool> stop{false};
    std::mutex expectedLock;
    std::map<OvString, OvString> expected; // what each key's last commit wrote
    auto commitExpected = [&](const std::vector<std::pair<OvString, OvString>>& writes) {
        std::lock_guard<std::mutex> guard(expectedLock);
        for (const auto& w : writes)
            expected[w.first] = w.second;
    };

    // Progress of each thread that must keep moving: 2 readers, the querier,
    // the checkpointer.
    std::atomic<long> progress[4] = {{0}, {0}, {0}, {0}};
    const char* const names[4] = {"reader 1", "reader 2", "querier", "checkpointer"};
    std::atomic<long> commits{0}, plainSaves{0}, deadlocksLost{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::unique_ptr<OvTxn> txn = db->createTxn();
            for (long n = 0; !stop.load(); ++n) {
                std::vector<std::pair<OvString, OvString>> writes;
                for (int k = 0; k < 3; ++k)
                    writes.emplace_back(L"/ov/1/t" + std::to_wstring(t) + L"-" + std::to_wstring((n * 3 + k) % 40),
                                        L"txn" + std::to_wstring(n));
                try {
                    txn->start();
                    for (const auto& w : writes) {
                        OvRecord record = ovTestBdbRecord(w.first, w.second);
                        db->saveRecord(OvPath(w.first), record, txn.get());
                    }
                    txn->commit();
                    commitExpected(writes);
                    ++commits;
                } catch (const OvException&) {
                    // Lost a deadlock to Berkeley DB's detector: undo, go on.
                    ++deadlocksLost;
                    try {
                        txn->abort();
                    } catch (const OvException&) {
                    }
                }
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (long n = 0; !stop.load(); ++n) {
                const OvString path = L"/ov/1/p" + std::to_wstring(t) + L"-" + std::to_wstring(n % 40);
                const OvString payload = L"plain" + std::to_wstring(n);
                OvRecord record = ovTestBdbRecord(path, payload);
                try {
                    if (db->saveRecord(OvPath(path), record, nullptr) == OV_DB_SUCCESS) {
                        commitExpected({{path, payload}});
                        ++plainSaves;
                    }
                } catch (const OvException&) {
                    ++deadlocksLost;
                }
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            for (long n = 0; !stop.load(); ++n) {
                OvRecord record;
                if (db->getRecord(OvPath(L"/ov/1/base" + std::to_wstring((n * 13 + r) % kBase)), record, nullptr) ==
                    OV_DB_SUCCESS)
                    ++progress[r];
            }
        });
    }
    threads.emplace_back([&] {
        OvReadAgainListener listener(*db);
        while (!stop.load()) {
            OvQuery query;
            query.setPath(OvPath(L"/ov/1"));
            db->executeQuery(query, listener);
            ++progress[2];
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            db->checkpoint();
            ++progress[3];
        }
    });

    // Watch: every thread that must keep moving moves at least once in any
    // ten seconds.
    const auto window = std::chrono::seconds(10);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(stressSeconds());
    long seen[4] = {0, 0, 0, 0};
    Clock::time_point moved[4];
    for (auto& m : moved)
        m = Clock::now();
    std::mutex watchLock;
    std::condition_variable never;
    std::string stuck;
    while (Clock::now() < end && stuck.empty()) {
        {
            std::unique_lock<std::mutex> guard(watchLock);
            never.wait_for(guard, std::chrono::milliseconds(250));
        }
        for (int i = 0; i < 4; ++i) {
            const long now = progress[i].load();
            if (now != seen[i]) {
                seen[i] = now;
                moved[i] = Clock::now();
            } else if (Clock::now() - moved[i] > window) {
                stuck = names[i];
            }
        }
    }
    stop = true;
    ovMustReturnWithin(std::chrono::seconds(60), "the stress threads' end", [&] {
        for (auto& t : threads)
            t.join();
    });
    EXPECT_EQ("", stuck) << "made no progress for ten seconds";
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(progress[i].load(), 0) << names[i];
    EXPECT_GT(commits.load(), 0);
    EXPECT_GT(plainSaves.load(), 0);

    for (const auto& entry : expected)
        EXPECT_EQ(entry.second, ovTestBdbPayload(*db, entry.first)) << entry.first;
    std::printf("stress: %ld commits, %ld plain saves, %ld reads, %ld queries, %ld checkpoints, %ld deadlocks lost\n",
                commits.load(), plainSaves.load(), progress[0].load() + progress[1].load(), progress[2].load(),
                progress[3].load(), deadlocksLost.load());
    db->close();
}
