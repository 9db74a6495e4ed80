// Threads meeting on one database, for every kind of database: a query's
// listener that uses the database again (also by waiting for another
// thread's write), and readers that must get through while writers keep
// saving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "OvBdbDatabase.h"
#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvDatabaseManager.h"
#include "OvDatabaseContract.h"
#include "OvMemDatabase.h"
#include "OvQuery.h"
#include "OvSqliteDatabase.h"
#include "OvMustReturn.h"
#include "OvTempDir.h"

namespace {

struct Kind {
    const char* name;
    std::function<std::unique_ptr<OvDatabase>(const OvTempDir&)> create;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
        {"Memory", [](const OvTempDir&) { return std::unique_ptr<OvDatabase>(new OvMemDatabase()); }},
        {"Bdb",
         [](const OvTempDir& dir) {
             auto db = std::make_unique<OvBdbDatabase>(OvPath(dir.wfile("env")), L"c.bdb", false);
             OvDatabaseManager::instance().applyDefaultOptions(*db);
             return std::unique_ptr<OvDatabase>(std::move(db));
         }},
        {"Sqlite",
         [](const OvTempDir& dir) {
             return std::unique_ptr<OvDatabase>(new OvSqliteDatabase(OvPath(dir.wpath()), L"c.sqlite"));
         }},
    };
    return all;
}

OvPath keyOf(int i) { return OvPath(L"/ov/1/r" + std::to_wstring(i)); }

class OvDatabaseConcurrencyTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        m_db = GetParam().create(m_dir);
        m_db->open();
        for (int i = 0; i < 50; ++i) {
            OvRecord record = ovContractRecord(keyOf(i).getPath());
            ASSERT_EQ(OV_DB_SUCCESS, m_db->saveRecord(keyOf(i), record, nullptr));
        }
    }
    void TearDown() override
    {
        if (m_db)
            m_db->close();
    }

    OvTempDir m_dir;
    std::unique_ptr<OvDatabase> m_db;
};

// Reads and writes the database for every match, and once waits for a save
// made by another thread, which before could not get in while the query held
// the database.
class OvReenteringListener : public OvDatabaseListener {
public:
    explicit OvReenteringListener(OvDatabase& db) : m_db(db) {}

    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        OvPath path;
        record->getPathField("p", path);
        OvRecord again;
        if (m_db.getRecord(path, again, nullptr) == OV_DB_SUCCESS)
            ++reads;
        OvRecord echo = ovContractRecord(path.getPath() + L"-seen");
        if (m_db.saveRecord(OvPath(path.getPath() + L"-seen"), echo, nullptr) == OV_DB_SUCCESS)
            ++writes;
        if (!m_waited) {
            m_waited = true;
            std::thread other([this] {
                OvRecord r = ovContractRecord(L"/ov/1/other");
                otherSaved = m_db.saveRecord(OvPath(L"/ov/1/other"), r, nullptr) == OV_DB_SUCCESS;
            });
            other.join();
        }
        ++matches;
    }

    int matches = 0;
    int reads = 0;
    int writes = 0;
    bool otherSaved = false;

private:
    OvDatabase& m_db;
    bool m_waited = false;
};

} // namespace

TEST_P(OvDatabaseConcurrencyTest, QueryListenerMayUseTheDatabaseAgainAndWaitForOtherWriters)
{
    // A writer that keeps saving meanwhile, so that one is always waiting.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            OvRecord r = ovContractRecord(L"/ov/2/w" + std::to_wstring(i % 20));
            m_db->saveRecord(OvPath(L"/ov/2/w" + std::to_wstring(i % 20)), r, nullptr);
        }
    });
    OvQuery query;
    query.setPath(OvPath(L"/ov/1"));
    OvReenteringListener listener(*m_db);
    ovMustReturnWithin(std::chrono::seconds(60), "a query whose listener uses the database",
                     [&] { m_db->executeQuery(query, listener); });
    stop = true;
    writer.join();
    EXPECT_EQ(50, listener.matches);
    EXPECT_EQ(50, listener.reads);
    EXPECT_EQ(50, listener.writes);
    EXPECT_TRUE(listener.otherSaved);
    OvRecord other;
    EXPECT_EQ(OV_DB_SUCCESS, m_db->getRecord(OvPath(L"/ov/1/other"), other, nullptr));
}

// Three threads save packed records of some kilobytes without pause while
// two read: each reader must get its reads done in a bounded time, not only in
// the moments when no writer happens to wait (before, with writers first,
// the readers of a Berkeley DB database managed a few reads a second).
TEST_P(OvDatabaseConcurrencyTest, ReadersGetThroughWhileWritersKeepSaving)
{
    constexpr int kReads = 2000;
    std::atomic<bool> stop{false};
    std::atomic<long> saves{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            std::vector<OvRecord> records;
            for (int k = 0; k < 50; ++k)
                records.push_back(ovContractRecord(keyOf(k).getPath(), OvString(4000, static_cast<wchar_t>(L'a' + w))));
            for (int i = 0; !stop.load(); ++i) {
                const int k = (i * 3 + w) % 50;
                OvDataBlock bytes;
                records[k].attachTo(bytes);
                if (m_db->saveRecord(keyOf(k), bytes, nullptr) == OV_DB_SUCCESS)
                    ++saves;
            }
        });
    }
    std::atomic<int> readsDone[2] = {{0}, {0}};
    ovMustReturnWithin(std::chrono::seconds(60), "two readers beside three writers", [&] {
        // The readers start once the writers are saving: on a loaded machine
        // they could otherwise finish before a writer got a turn.
        while (saves.load() < 3)
            std::this_thread::yield();
        std::vector<std::thread> readers;
        for (int r = 0; r < 2; ++r) {
            readers.emplace_back([&, r] {
                for (int i = 0; i < kReads; ++i) {
                    OvRecord record;
                    if (m_db->getRecord(keyOf((i * 7 + r) % 50), record, nullptr) == OV_DB_SUCCESS)
                        ++readsDone[r];
                }
            });
        }
        for (auto& t : readers)
            t.join();
    });
    stop = true;
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(kReads, readsDone[0].load());
    EXPECT_EQ(kReads, readsDone[1].load());
    EXPECT_GT(saves.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, OvDatabaseConcurrencyTest, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });
