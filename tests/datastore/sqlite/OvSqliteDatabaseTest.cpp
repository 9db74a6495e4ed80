#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include <sqlite3.h>

#include "OvConfigElement.h"
#include "OvCountdown.h"
#include "OvDataBlock.h"
#include "OvDatabaseContract.h"
#include "OvDatabaseManager.h"
#include "OvException.h"
#include "OvFileStat.h"
#include "OvHeldSyncVfs.h"
#include "OvLog.h"
#include "OvMemDatabase.h"
#include "OvObjectType.h"
#include "OvSqliteDatabase.h"
#include "OvSqliteManager.h"
#include "OvSqliteTxn.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"

namespace {

const OvString kName = L"objects.sqlite";

OvPath dbDir(const OvTempDir& dir) { return OvPath(dir.wpath() + L"/store/sub"); }

struct OvSqliteDatabaseFactory {
    static std::unique_ptr<OvDatabase> create(const OvTempDir& dir)
    {
        return std::make_unique<OvSqliteDatabase>(dbDir(dir), kName);
    }
    static constexpr bool kKeepsRecordsWhenClosed = true;
    static constexpr bool kTransactionsIsolate = true;
    static constexpr bool kAnswersHasRecord = false;
    static constexpr bool kSegmentHoldsPackedRecord = true;
};

size_t sqliteRegistrations(const OvDatabase* db)
{
    const std::vector<OvDatabase*> all = OvDatabaseManager::instance().getRegisteredDatabases();
    return static_cast<size_t>(std::count(all.begin(), all.end(), db));
}

void saveRow(OvDatabase& db, const OvString& path, const OvString& payload = L"payload", OvTxn* txn = nullptr)
{
    OvRecord record = ovContractRecord(path, payload);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveRecord(OvPath(path), record, txn));
}

OvDatabaseStatus presence(OvDatabase& db, const OvString& path)
{
    OvDataBlock segment;
    return db.getRecord(OvPath(path), segment, nullptr);
}

OvString payloadAt(OvDatabase& db, const OvString& path)
{
    OvRecord record;
    if (db.getRecord(OvPath(path), record, nullptr) != OV_DB_SUCCESS)
        return L"<missing>";
    OvString payload;
    record.getStringField("v", payload);
    return payload;
}

// A service's database in its own folder, open, with the row "/ov/1/first".
std::unique_ptr<OvSqliteDatabase> openServiceWithFirstRow(const OvTempDir& dir)
{
    auto service = std::make_unique<OvSqliteDatabase>(dbDir(dir), kName);
    service->setServer(true);
    service->open();
    saveRow(*service, L"/ov/1/first", L"first");
    return service;
}

std::vector<OvString> walk(OvDatabase& db, const OvString& path)
{
    OvQuery query;
    query.setPath(OvPath(path));
    OvContractPathCollector collector;
    EXPECT_EQ(OV_DB_SUCCESS, db.executeQuery(query, collector));
    return collector.paths;
}

OvString fromUnits(const void* text, int bytes)
{
    const auto* units = static_cast<const char16_t*>(text);
    OvString out;
    for (int i = 0; i < bytes / 2; ++i)
        out.push_back(static_cast<wchar_t>(units[i]));
    return out;
}

std::u16string toUnits(const OvString& text)
{
    std::u16string out;
    for (wchar_t c : text)
        out.push_back(static_cast<char16_t>(c));
    return out;
}

// A second, independent connection to the file, to look at what was stored.
class RawFile {
public:
    explicit RawFile(const OvString& file)
    {
        EXPECT_EQ(SQLITE_OK, sqlite3_open16(toUnits(file).c_str(), &m_db));
    }
    ~RawFile() { sqlite3_close_v2(m_db); }
    // Every stored key, in the table's order.
    std::vector<OvString> keys() const
    {
        std::vector<OvString> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(m_db, "SELECT path FROM objects ORDER BY path;", -1, &stmt, nullptr));
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.push_back(fromUnits(sqlite3_column_text16(stmt, 0), sqlite3_column_bytes16(stmt, 0)));
        sqlite3_finalize(stmt);
        return out;
    }
    void exec(const char* sql) { EXPECT_EQ(SQLITE_OK, sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)) << sql; }

private:
    sqlite3* m_db = nullptr;
};

class OvSqliteDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<OvSqliteDatabase>(dbDir(dir), kName);
        db->open();
    }
    void TearDown() override
    {
        txns.clear();
        if (db)
            db->close();
    }
    OvSqliteTxn* newTxn()
    {
        std::unique_ptr<OvTxn> txn = db->createTxn();
        txns.push_back(std::move(txn));
        return static_cast<OvSqliteTxn*>(txns.back().get());
    }

    OvTempDir dir;
    std::vector<std::unique_ptr<OvTxn>> txns;
    std::unique_ptr<OvSqliteDatabase> db;
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, OvDatabaseContract, OvSqliteDatabaseFactory);

// Paths are values bound to the statements, never part of their text: quotes,
// comment markers, statement separators and parameter names are stored and
// found as the exact characters they are, and touch no other row.
TEST_F(OvSqliteDatabaseTest, HostilePathsAreStoredAndFoundAsData)
{
    const std::vector<OvString> paths = {
        L"/ov/1' OR 1=1 --",
        L"/ov/1'; DROP TABLE objects; --",
        L"/ov/1\" OR \"\"=\"",
        L"/ov/1/:1",
        L"/ov/1/?2",
        L"/ov/1%",
        L"/ov/1_",
        L"/ov/1/\u00e4\u20ac",
        L"/ov/1/\xD83D\xDE00",
        L"/ov/1/\xD800", // lone surrogates stay distinct keys
        L"/ov/1/\xDC00",
    };
    saveRow(*db, L"/ov/1", L"plain");
    saveRow(*db, L"/ov/2", L"other");
    for (size_t i = 0; i < paths.size(); ++i)
        saveRow(*db, paths[i], L"payload " + std::to_wstring(i));

    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(L"payload " + std::to_wstring(i), payloadAt(*db, paths[i])) << i;
    EXPECT_EQ(L"plain", payloadAt(*db, L"/ov/1"));

    // Stored under exactly those texts, one row each, as another reader sees them.
    {
        std::vector<OvString> expected = paths;
        expected.push_back(L"/ov/1");
        expected.push_back(L"/ov/2");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, RawFile(db->getFilePath()).keys());
    }

    // Removing and querying by such a path touch that path only.
    ASSERT_EQ(OV_DB_SUCCESS, db->remove(OvPath(paths[0]), nullptr));
    EXPECT_EQ(OV_DB_NOT_FOUND, presence(*db, paths[0]));
    EXPECT_EQ(OV_DB_NOT_FOUND, db->remove(OvPath(paths[0]), nullptr));
    EXPECT_EQ(L"plain", payloadAt(*db, L"/ov/1"));
    EXPECT_EQ(L"other", payloadAt(*db, L"/ov/2"));
    EXPECT_EQ(std::vector<OvString>{paths[1]}, walk(*db, paths[1]));
    EXPECT_EQ(paths.size() + 1, RawFile(db->getFilePath()).keys().size());
}

// Keys run in the order of their 16-bit units, as in every other store of
// the core: U+00FF before U+0100, and a surrogate pair (a character above
// U+FFFF) before U+E000.
TEST_F(OvSqliteDatabaseTest, KeysRunInSixteenBitUnitOrderLikeTheMemoryDatabase)
{
    const std::vector<OvString> keys = {
        L"/ov/1/\uE000", L"/ov/1/\x0100", L"/ov/1/~", L"/ov/1/\xD83D\xDE00", L"/ov/1/\x00FF", L"/ov/1/a",
        L"/~top",        L"/\u00e9t\u00e9", L"/\xFFFF",   L"/ov/1",
    };
    OvMemDatabase mem;
    mem.open();
    for (const OvString& key : keys) {
        saveRow(*db, key);
        saveRow(mem, key);
    }
    for (const wchar_t* queryPath : {L"/ov/1", L"/"}) {
        SCOPED_TRACE(ovToOsString(queryPath));
        const std::vector<OvString> fromSqlite = walk(*db, queryPath);
        EXPECT_EQ(walk(mem, queryPath), fromSqlite);
        EXPECT_TRUE(std::is_sorted(fromSqlite.begin(), fromSqlite.end()));
    }
    EXPECT_EQ((std::vector<OvString>{L"/ov/1", L"/ov/1/a", L"/ov/1/~", L"/ov/1/\x00FF", L"/ov/1/\x0100",
                                     L"/ov/1/\xD83D\xDE00", L"/ov/1/\uE000"}),
              walk(*db, L"/ov/1"));
    // The root reaches keys whose first character sorts after "~".
    EXPECT_EQ(keys.size(), walk(*db, L"/").size());
    mem.close();
}

// The range read also meets keys that only share the query path's text; they
// are left out whatever record they hold, not only datastore objects.
TEST_F(OvSqliteDatabaseTest, RangeQueryDeliversOnlyThePathAndBelow)
{
    auto plain = [](const OvString& tag) {
        OvRecord record;
        record.setObjectType(OvObjectType(L"OvSqliteTestThing"));
        record.setStringField("v", tag);
        record.pack();
        return record;
    };
    for (const wchar_t* path : {L"/ov/1", L"/ov/1/a", L"/ov/10", L"/ov/1 x", L"/ov/1/a/b", L"/ov/2"}) {
        OvRecord record = plain(path);
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(path), record, nullptr));
    }
    class Tags : public OvDatabaseListener {
    public:
        void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
        {
            OvString tag;
            record->getStringField("v", tag);
            tags.push_back(tag);
        }
        std::vector<OvString> tags;
    };
    struct Case {
        const wchar_t* queryPath;
        std::vector<OvString> expected;
    };
    const std::vector<Case> cases = {
        {L"/ov/1", {L"/ov/1", L"/ov/1/a", L"/ov/1/a/b"}},
        {L"/ov/1/a", {L"/ov/1/a", L"/ov/1/a/b"}},
        {L"/ov/10", {L"/ov/10"}},
        {L"/ov/3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ovToOsString(c.queryPath));
        OvQuery query;
        query.setPath(OvPath(c.queryPath));
        Tags tags;
        ASSERT_EQ(OV_DB_SUCCESS, db->executeQuery(query, tags));
        EXPECT_EQ(c.expected, tags.tags);
    }
}

// A query whose only window is full reads no further rows.
TEST_F(OvSqliteDatabaseTest, QueryStopsReadingOnceTheWindowIsFull)
{
    for (const wchar_t* p : {L"/ov/1/a", L"/ov/1/b", L"/ov/1/c", L"/ov/1/d", L"/ov/1/e"})
        saveRow(*db, p);
    OvQuery query;
    query.setPath(OvPath(L"/ov/1"));
    query.addTypeTestSpec(OvObjectType(L"OvDatastoreObject"), nullptr, 2, 0);
    OvTestLogCapture capture(OvSqliteDatabase::s_plog, 8);
    OvContractPathCollector collector;
    ASSERT_EQ(OV_DB_SUCCESS, db->executeQuery(query, collector));
    EXPECT_EQ((std::vector<OvString>{L"/ov/1/a", L"/ov/1/b"}), collector.paths);
    const std::vector<OvString> lines = capture.messages();
    const auto reads = std::count_if(lines.begin(), lines.end(), [](const OvString& line) {
        return line.find(L".readBlobCol:") != OvString::npos;
    });
    EXPECT_EQ(2, reads);
}

// The listener runs on the querying thread once the walk is done and the
// database's lock released: it may read, write and query the same database,
// and even close it; the matches already read are still delivered.
TEST_F(OvSqliteDatabaseTest, ListenerMayUseAndCloseTheDatabase)
{
    for (const wchar_t* p : {L"/ov/1/a", L"/ov/1/b", L"/ov/1/c"})
        saveRow(*db, p);
    class Reentrant : public OvDatabaseListener {
    public:
        Reentrant(OvSqliteDatabase& db, bool closeAfterFirst) : m_db(db), m_close(closeAfterFirst) {}
        void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
        {
            OvPath path;
            record->getPathField("p", path);
            seen.push_back(path.getPath());
            if (m_close) {
                m_db.close();
                return;
            }
            inner.push_back(walk(m_db, L"/ov/1").size());
            OvDataBlock bytes;
            EXPECT_EQ(OV_DB_SUCCESS, m_db.getRecord(path, bytes, nullptr));
            saveRow(m_db, path.getPath() + L"/child");
        }
        std::vector<OvString> seen;
        std::vector<size_t> inner;

    private:
        OvSqliteDatabase& m_db;
        bool m_close;
    };

    {
        OvQuery query;
        query.setPath(OvPath(L"/ov/1"));
        Reentrant listener(*db, false);
        ASSERT_EQ(OV_DB_SUCCESS, db->executeQuery(query, listener));
        ASSERT_GE(listener.seen.size(), 3u);
        EXPECT_EQ(L"/ov/1/a", listener.seen[0]);
        EXPECT_EQ(3u, listener.inner[0]);
        EXPECT_EQ(L"payload", payloadAt(*db, L"/ov/1/c/child"));
        // The cached statements still work afterwards.
        EXPECT_EQ(6u, walk(*db, L"/ov/1").size());
    }
    {
        OvQuery query;
        query.setPath(OvPath(L"/ov/1"));
        Reentrant listener(*db, true);
        ASSERT_EQ(OV_DB_SUCCESS, db->executeQuery(query, listener));
        // The matches were read before the first of them was delivered.
        EXPECT_EQ((std::vector<OvString>{L"/ov/1/a", L"/ov/1/a/child", L"/ov/1/b", L"/ov/1/b/child", L"/ov/1/c",
                                         L"/ov/1/c/child"}),
                  listener.seen);
        EXPECT_FALSE(db->isOpen());
        db->open();
        EXPECT_EQ(6u, walk(*db, L"/ov/1").size());
    }
}

// One transaction at a time; while it is active every write and remove must
// pass it, and nothing else starts.
TEST_F(OvSqliteDatabaseTest, OneActiveTransactionAtATime)
{
    OvSqliteTxn* first = newTxn();
    OvSqliteTxn* second = newTxn();
    OvTestLogCapture capture(OvSqliteDatabase::s_plog, 8);

    ASSERT_EQ(OV_DB_SUCCESS, first->start());
    EXPECT_EQ(OV_DB_UNSUPPORTED, first->start());
    EXPECT_TRUE(capture.contains(L".startTxn: txn is already open"));
    EXPECT_EQ(OV_DB_UNSUPPORTED, second->start());
    EXPECT_TRUE(capture.contains(L".startTxn: recursive txns are not supported"));
    EXPECT_EQ(OV_DB_UNSUPPORTED, second->commit());
    EXPECT_EQ(OV_DB_UNSUPPORTED, second->abort());

    OvRecord record = ovContractRecord(L"/ov/5/a");
    struct Wrong {
        const char* name;
        OvTxn* txn;
    };
    for (const Wrong& w : {Wrong{"no transaction", nullptr}, Wrong{"another transaction", second}}) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(L"ptxn was not the active transaction", ovTestMessageOf<OvSqliteException>([&] {
                      db->saveRecord(OvPath(L"/ov/5/a"), record, w.txn);
                  }));
        EXPECT_EQ(L"ptxn was not the active transaction",
                  ovTestMessageOf<OvSqliteException>([&] { db->remove(OvPath(L"/ov/5/a"), w.txn); }));
    }
    EXPECT_EQ(OV_DB_NOT_FOUND, presence(*db, L"/ov/5/a"));

    saveRow(*db, L"/ov/5/a", L"in first", first);
    EXPECT_EQ(L"in first", payloadAt(*db, L"/ov/5/a")); // reads see the active transaction
    ASSERT_EQ(OV_DB_SUCCESS, first->commit());
    EXPECT_EQ(OV_DB_UNSUPPORTED, first->commit());

    // Once the first has ended the second may start, and writes without it
    // fail again until it ends.
    ASSERT_EQ(OV_DB_SUCCESS, second->start());
    EXPECT_THROW(saveRow(*db, L"/ov/5/b"), OvSqliteException);
    ASSERT_EQ(OV_DB_SUCCESS, db->remove(OvPath(L"/ov/5/a"), second));
    ASSERT_EQ(OV_DB_SUCCESS, second->abort());
    EXPECT_EQ(L"in first", payloadAt(*db, L"/ov/5/a"));
    saveRow(*db, L"/ov/5/b"); // autocommit again
    EXPECT_EQ(OV_DB_SUCCESS, presence(*db, L"/ov/5/b"));
}

// One connection, many threads: the database lock serialises them. The
// active transaction belongs to the connection, so another thread may write
// through it, and a write from any thread that does not pass it fails.
TEST_F(OvSqliteDatabaseTest, ThreadsShareTheConnectionAndTheActiveTransaction)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                saveRow(*db, L"/ov/" + std::to_wstring(t) + L"/" + std::to_wstring(i));
                walk(*db, L"/ov/" + std::to_wstring(t));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), walk(*db, L"/").size());

    OvSqliteTxn* txn = newTxn();
    ASSERT_EQ(OV_DB_SUCCESS, txn->start());
    bool refusedWithout = false;
    std::thread other([&] {
        saveRow(*db, L"/ov/9/through", L"x", txn);
        try {
            saveRow(*db, L"/ov/9/without");
        } catch (const OvSqliteException&) {
            refusedWithout = true;
        }
    });
    other.join();
    EXPECT_TRUE(refusedWithout);
    ASSERT_EQ(OV_DB_SUCCESS, txn->commit());
    EXPECT_EQ(OV_DB_SUCCESS, presence(*db, L"/ov/9/through"));
    EXPECT_EQ(OV_DB_NOT_FOUND, presence(*db, L"/ov/9/without"));
}

TEST_F(OvSqliteDatabaseTest, TransactionOfAnotherDatabaseIsRefused)
{
    OvSqliteDatabase other(OvPath(dir.wpath() + L"/other"), kName);
    other.open();
    std::unique_ptr<OvTxn> foreign = other.createTxn();
    ASSERT_EQ(OV_DB_SUCCESS, foreign->start());
    EXPECT_THROW(saveRow(*db, L"/ov/5/a", L"x", foreign.get()), OvSqliteException);
    ASSERT_EQ(OV_DB_SUCCESS, newTxn()->start()); // each database has its own active transaction
    foreign.reset();
    other.close();
}

// Destroying an active transaction and closing the database under one both
// roll back; a transaction detached by the close answers 3 afterwards.
TEST_F(OvSqliteDatabaseTest, DestroyingOrClosingRollsBackTheActiveTransaction)
{
    {
        std::unique_ptr<OvTxn> txn = db->createTxn();
        ASSERT_EQ(OV_DB_SUCCESS, txn->start());
        saveRow(*db, L"/ov/5/a", L"x", txn.get());
    }
    EXPECT_EQ(OV_DB_NOT_FOUND, presence(*db, L"/ov/5/a"));
    saveRow(*db, L"/ov/5/a"); // nothing is active any more

    OvSqliteTxn* active = newTxn();
    OvSqliteTxn* idle = newTxn();
    ASSERT_EQ(OV_DB_SUCCESS, active->start());
    saveRow(*db, L"/ov/5/b", L"x", active);
    OvTestLogCapture capture(OvSqliteTxn::s_plog, 8);
    db->close();
    EXPECT_EQ(nullptr, active->getDatabase());
    EXPECT_EQ(nullptr, idle->getDatabase());
    EXPECT_EQ(OV_DB_UNSUPPORTED, active->commit());
    EXPECT_TRUE(capture.contains(L".commit: called after the db was closed"));
    EXPECT_EQ(OV_DB_UNSUPPORTED, idle->start());
    EXPECT_EQ(OV_DB_UNSUPPORTED, idle->abort());

    db->open();
    EXPECT_EQ(OV_DB_NOT_FOUND, presence(*db, L"/ov/5/b"));
    EXPECT_EQ(OV_DB_SUCCESS, presence(*db, L"/ov/5/a"));
    EXPECT_EQ(OV_DB_UNSUPPORTED, idle->start()); // detached for good
    txns.clear();                                // detached: destroying them leaves the database alone
    ASSERT_EQ(OV_DB_SUCCESS, newTxn()->start());
}

// Every per-record operation answers 2 on a closed database; drop answers 2
// on an open one and deletes the file of a closed one.
TEST_F(OvSqliteDatabaseTest, ClosedAndOpenAnswers)
{
    saveRow(*db, L"/ov/1/a");
    EXPECT_EQ(OV_DB_NOT_OPEN, db->drop());
    EXPECT_EQ(OV_DB_UNSUPPORTED, db->hasRecord(OvPath(L"/ov/1/a"), nullptr));
    db->close();

    OvRecord record = ovContractRecord(L"/ov/1/b");
    OvDataBlock segment;
    OvQuery query;
    query.setPath(OvPath(L"/ov/1"));
    OvContractPathCollector collector;
    EXPECT_EQ(OV_DB_NOT_OPEN, db->getRecord(OvPath(L"/ov/1/a"), segment, nullptr));
    EXPECT_EQ(OV_DB_NOT_OPEN, db->saveRecord(OvPath(L"/ov/1/b"), record, nullptr));
    EXPECT_EQ(OV_DB_NOT_OPEN, db->remove(OvPath(L"/ov/1/a"), nullptr));
    EXPECT_EQ(OV_DB_NOT_OPEN, db->executeQuery(query, collector));
    EXPECT_EQ(OV_DB_NOT_OPEN, db->truncate());
    EXPECT_EQ(OV_DB_UNSUPPORTED, db->createTxn()->start());

    OvFileStat stat;
    ASSERT_EQ(0, OvFileStat::stat(stat, db->getFilePath()));
    EXPECT_EQ(OV_DB_SUCCESS, db->drop());
    EXPECT_NE(0, OvFileStat::stat(stat, db->getFilePath()));
    EXPECT_EQ(OV_DB_SUCCESS, db->drop()); // nothing left to delete
}

// Opening makes the directories, the file and the table; the rows outlive the
// database object; opening an open database reopens it and keeps it listed
// once; a destroyed database leaves the manager's list.
TEST_F(OvSqliteDatabaseTest, OpenCreatesReopensAndRegistersOnce)
{
    saveRow(*db, L"/ov/1/a", L"kept");
    EXPECT_EQ(1u, sqliteRegistrations(db.get()));
    db->open();
    EXPECT_EQ(1u, sqliteRegistrations(db.get()));
    EXPECT_EQ(L"kept", payloadAt(*db, L"/ov/1/a"));
    db->close();
    EXPECT_EQ(0u, sqliteRegistrations(db.get()));

    auto again = std::make_unique<OvSqliteDatabase>(dbDir(dir), kName);
    const OvDatabase* address = again.get();
    again->open();
    EXPECT_EQ(L"kept", payloadAt(*again, L"/ov/1/a"));
    again.reset(); // destroyed while open
    EXPECT_EQ(0u, sqliteRegistrations(address));
}

TEST_F(OvSqliteDatabaseTest, ServiceDatabaseLogsAheadWithFullFlushAcrossReopens)
{
    db->close();
    db.reset();
    struct Case {
        const char* name;
        bool server;
        const wchar_t* mode;
    };
    const Case cases[] = {{"service", true, L"wal"}, {"client", false, L"delete"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTempDir own;
        for (int round = 0; round < 2; ++round) {
            OvSqliteDatabase opened(dbDir(own), kName);
            opened.setServer(c.server);
            opened.open();
            EXPECT_EQ(c.mode, opened.getJournalMode());
            if (c.server) {
                EXPECT_EQ(2, opened.getSyncLevel());
            }
            if (round == 0) {
                saveRow(opened, L"/ov/1/a", L"logged");
            } else {
                EXPECT_EQ(L"logged", payloadAt(opened, L"/ov/1/a"));
            }
            opened.close();
            EXPECT_EQ(L"", opened.getJournalMode());
            EXPECT_EQ(-1, opened.getSyncLevel());
        }
        // The mode is the file's: another connection finds it too.
        sqlite3* raw = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(own.file("store/sub/objects.sqlite").c_str(), &raw,
                                             SQLITE_OPEN_READONLY, nullptr));
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(raw, "PRAGMA journal_mode;", -1, &stmt, nullptr));
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
        EXPECT_EQ(c.server ? std::string("wal") : std::string("delete"),
                  reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        sqlite3_close(raw);
    }
}

// A commit that need not flush leaves the log unsynced (no flush of the
// log is made, so none is held) and the database flushing again afterwards:
// the next commit's flush is the one held, and both commits' rows are there.
TEST_F(OvSqliteDatabaseTest, ACommitWithoutFlushSkipsTheLogsSyncAndTheNextCommitFlushesAgain)
{
    db->close();
    db.reset();
    OvHeldSyncVfs logFlush(OvHeldSyncVfs::File::Log);
    OvTempDir own;
    const std::unique_ptr<OvSqliteDatabase> opened = openServiceWithFirstRow(own);
    OvSqliteDatabase& service = *opened;
    OvCountdown lazyCommitted(1);
    std::thread writer([&] {
        logFlush.arm(true);
        std::unique_ptr<OvTxn> lazy = service.createTxn();
        lazy->setFlushOnCommit(false);
        ASSERT_EQ(OV_DB_SUCCESS, lazy->start());
        saveRow(service, L"/ov/1/lazy", L"lazy", lazy.get());
        ASSERT_EQ(OV_DB_SUCCESS, lazy->commit());
        lazyCommitted.countDown();
        std::unique_ptr<OvTxn> flushed = service.createTxn();
        ASSERT_EQ(OV_DB_SUCCESS, flushed->start());
        saveRow(service, L"/ov/1/flushed", L"flushed", flushed.get());
        ASSERT_EQ(OV_DB_SUCCESS, flushed->commit());
    });
    EXPECT_TRUE(lazyCommitted.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)))
        << "the commit without flush waited for the log's flush";
    EXPECT_TRUE(logFlush.waitHeld()) << "the next commit did not flush the log";
    logFlush.release();
    writer.join();
    EXPECT_EQ(2, service.getSyncLevel());
    EXPECT_EQ(L"lazy", payloadAt(service, L"/ov/1/lazy"));
    EXPECT_EQ(L"flushed", payloadAt(service, L"/ov/1/flushed"));
    service.close();
}

// A crash leaves the write-ahead log and its index beside the file; dropping
// the database takes them with it, and a new file of the same name starts
// empty.
TEST_F(OvSqliteDatabaseTest, DropTakesTheLogACrashLeftBesideTheFile)
{
    db->close();
    db.reset();
    OvTempDir own;
    const std::string file = own.file("store/sub/objects.sqlite");
    OvSqliteDatabase first(dbDir(own), kName);
    first.setServer(true);
    first.open();
    saveRow(first, L"/ov/1/a", L"dropped");
    // The log as the crash would have left it: the commit is only there.
    const std::string log = ovTestReadFile(file + "-wal");
    ASSERT_FALSE(log.empty());
    first.close();
    ovTestWriteFile(file + "-wal", log);
    ovTestWriteFile(file + "-shm", std::string());

    ASSERT_EQ(OV_DB_SUCCESS, first.drop());
    OvFileStat stat;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        EXPECT_NE(0, OvFileStat::stat(stat, ovFromOsString(file + suffix))) << suffix << " left behind";
    }

    OvSqliteDatabase second(dbDir(own), kName);
    second.setServer(true);
    second.open();
    EXPECT_EQ(L"<missing>", payloadAt(second, L"/ov/1/a"));
    saveRow(second, L"/ov/1/b", L"new");
    EXPECT_EQ(L"new", payloadAt(second, L"/ov/1/b"));
    second.close();
}

// A service database copies its log back into the file on a thread of its
// own: while that copy waits for the file's flush, commits go on, well past
// the log size at which a commit would otherwise copy it back by itself, and
// a snapshot read still answers.
TEST_F(OvSqliteDatabaseTest, CommitsNeverWaitForTheLogsCheckpoint)
{
    db->close();
    db.reset();
    OvHeldSyncVfs fileFlush(OvHeldSyncVfs::File::Database);
    OvTempDir own;
    const std::unique_ptr<OvSqliteDatabase> opened = openServiceWithFirstRow(own);
    OvSqliteDatabase& service = *opened;
    fileFlush.arm();

    // Each commit adds a few dozen pages to the log: the commits past the
    // hold add well over the 1,000 at which a commit checkpoints by default.
    constexpr int kRowsPerCommit = 20;
    constexpr int kCommitsPastTheHold = 60;
    const OvString big(3000, L'b');
    OvCountdown committed(1);
    bool heldSeen = false;
    std::thread writer([&] {
        int past = 0;
        for (int commit = 0; commit < 400 && past < kCommitsPastTheHold; ++commit) {
            std::unique_ptr<OvTxn> txn = service.createTxn();
            ASSERT_EQ(OV_DB_SUCCESS, txn->start());
            for (int row = 0; row < kRowsPerCommit; ++row)
                saveRow(service, L"/ov/1/r" + std::to_wstring(row), big + std::to_wstring(commit), txn.get());
            ASSERT_EQ(OV_DB_SUCCESS, txn->commit());
            // Until the checkpoint thread stands in the held flush, each
            // commit leaves it a moment to get there: on a busy machine a
            // burst of commits can otherwise end before its next turn.
            if (fileFlush.isHeld())
                ++past;
            else
                fileFlush.waitHeld(std::chrono::milliseconds(20));
        }
        heldSeen = past == kCommitsPastTheHold;
        committed.countDown();
    });
    const bool done = committed.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30));
    EXPECT_TRUE(done) << "a commit waited for the checkpoint's flush";
    EXPECT_TRUE(heldSeen) << "no checkpoint reached the file's flush";
    EXPECT_TRUE(fileFlush.isHeld());
    ASSERT_TRUE(service.beginReadSnapshot());
    EXPECT_EQ(L"first", payloadAt(service, L"/ov/1/first"));
    service.endReadSnapshot();
    fileFlush.release();
    writer.join();
    service.close();
}

TEST_F(OvSqliteDatabaseTest, RelativeDirectoryIsTakenAgainstTheWorkingDirectory)
{
    OvSqliteDatabase relative(OvPath(L"some/where"), kName);
    EXPECT_TRUE(relative.getDirectory().isAbsolute());
    EXPECT_EQ(OvPath(L"some/where").fromWorkingDirectory(), relative.getDirectory());
    EXPECT_EQ(relative.getDirectory(), OvSqliteManager::instance().getDirectory());
}

// Bytes come back exactly, empty and large blocks included.
TEST_F(OvSqliteDatabaseTest, BytesRoundTripExactly)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> large(3 * 1024 * 1024);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    const std::vector<Case> cases = {
        {"empty", {}},
        {"zero bytes inside", {0, 1, 0, 0, 255, 0}},
        {"large", large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> copy = c.bytes;
        OvDataBlock in(copy.data(), static_cast<uint32_t>(copy.size()), static_cast<uint32_t>(copy.size()), false);
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(L"/ov/1/bytes"), in, nullptr));
        OvDataBlock out;
        ASSERT_EQ(OV_DB_SUCCESS, db->getRecord(OvPath(L"/ov/1/bytes"), out, nullptr));
        ASSERT_EQ(c.bytes.size(), out.getSize());
        EXPECT_TRUE(c.bytes.empty() || std::memcmp(c.bytes.data(), out.getData(), c.bytes.size()) == 0);
    }
}

// Failures of the file leave as OvSqliteException with SQLite's message and
// code where there is a connection, and leave the database closed.
TEST_F(OvSqliteDatabaseTest, StoreFailuresThrowAndLeaveTheDatabaseClosed)
{
    db->close();
    {
        // The directory is a regular file: nothing can be opened.
        ovTestWriteFile(dir.file("blocked"), "x");
        OvSqliteDatabase blocked(OvPath(dir.wfile("blocked")), kName);
        try {
            blocked.open();
            ADD_FAILURE() << "open did not throw";
        } catch (const OvSqliteException& e) {
            EXPECT_EQ(L"a sqlite database error occurred.", e.getMessage());
            EXPECT_EQ(0, e.getCode());
        }
        EXPECT_FALSE(blocked.isOpen());
        EXPECT_EQ(0u, sqliteRegistrations(&blocked));
    }
    {
        // Not a database file: SQLite's own code comes through.
        ovTestWriteFile(dir.file("garbage.sqlite"), std::string(4096, 'g'));
        OvSqliteDatabase garbage(OvPath(dir.wpath()), L"garbage.sqlite");
        try {
            garbage.open();
            ADD_FAILURE() << "open did not throw";
        } catch (const OvSqliteException& e) {
            EXPECT_EQ(SQLITE_NOTADB, e.getCode());
            EXPECT_FALSE(e.getMessage().empty());
        }
        EXPECT_FALSE(garbage.isOpen());
        EXPECT_EQ(0u, sqliteRegistrations(&garbage));
        EXPECT_EQ(OV_DB_SUCCESS, garbage.drop()); // no connection was left behind
    }
    {
        // A row whose data is not a BLOB.
        db->open();
        RawFile(db->getFilePath()).exec("INSERT INTO objects (path, data) VALUES ('/ov/1/text', 'not bytes');");
        OvDataBlock out;
        EXPECT_EQ(L"data column was an unexpected data type",
                  ovTestMessageOf<OvSqliteException>([&] { db->getRecord(OvPath(L"/ov/1/text"), out, nullptr); }));
        // The statement was reset: the next read works.
        saveRow(*db, L"/ov/1/a");
        EXPECT_EQ(OV_DB_SUCCESS, presence(*db, L"/ov/1/a"));
    }
}

TEST_F(OvSqliteDatabaseTest, LogLinesCarryTheDatabasePrintForm)
{
    OvTestLogCapture capture(OvSqliteDatabase::s_plog, 8);
    EXPECT_EQ(OV_DB_NOT_FOUND, presence(*db, L"/ov/1/none"));
    std::wostringstream prefix;
    prefix << L"*OvSqliteDatabase(this=" << static_cast<const void*>(db.get()) << L", path=" << db->getDirectory()
           << L")";
    const std::vector<OvString> lines = capture.messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(prefix.str() + L".getRecord: path=/ov/1/none", lines.front());
    EXPECT_EQ(prefix.str() + L".getRecord: not found", lines.back());
    std::wostringstream nullForms;
    nullForms << static_cast<const OvSqliteDatabase*>(nullptr) << L' ' << static_cast<const OvSqliteTxn*>(nullptr);
    EXPECT_EQ(L"*OvSqliteDatabase(this=NULL) *OvSqliteTxn(this=NULL)", nullForms.str());
}

// A "database" element of type "Sqlite" builds this database.
TEST_F(OvSqliteDatabaseTest, ManagerBuildsItFromConfiguration)
{
    OvConfigElement element;
    element.setName(L"database");
    element.addAttribute(L"type", L"Sqlite");
    element.addAttribute(L"path", dir.wpath() + L"/configured");
    std::unique_ptr<OvDatabase> built;
    OvDatabaseManager::instance().createDatabase(element, built);
    auto* sqlite = dynamic_cast<OvSqliteDatabase*>(built.get());
    ASSERT_NE(nullptr, sqlite);
    EXPECT_EQ(L"default_db.sqlite", sqlite->getName());
    built->open();
    saveRow(*built, L"/ov/1/a");
    built->close();
    OvFileStat stat;
    EXPECT_EQ(0, OvFileStat::stat(stat, dir.wpath() + L"/configured/default_db.sqlite"));
}
