#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvDatabaseListener.h"
#include "OvMembershipSpec.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvSqliteDatabase.h"
#include "OvTempDir.h"
#include "OvValue.h"

namespace {

constexpr uint32_t kOffFlags = 12; // the "f" of records that never travel

// One record as the window orders it: without a change id first, then by
// change id, the path breaking ties.
struct ChidKey {
    bool hasChid = false;
    int64_t chid = 0;
    OvString path;
    bool operator<(const ChidKey& o) const { return std::tie(hasChid, chid, path) < std::tie(o.hasChid, o.chid, o.path); }
    bool operator==(const ChidKey& o) const { return !(*this < o) && !(o < *this); }
};

class ChidKeyCollector : public OvDatabaseListener {
public:
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        ChidKey key;
        OvPath path;
        record->getPathField("p", path);
        key.path = path.getPath();
        key.hasChid = record->getInt64Field("ch", key.chid) == OvRecord::kFieldRead;
        keys.push_back(key);
    }
    std::vector<ChidKey> keys;
};

// A download page as the syncer asks for it: above the floor and, after the
// first page, above the last key of the one before; `size` in change-id order.
std::unique_ptr<OvQuery> chidPageQuery(size_t size, const ChidKey* after, bool ignoreFloor = false)
{
    auto query = std::make_unique<OvQuery>();
    query->setPath(OvPath(L"/ov/1"));
    std::unique_ptr<OvTestOp> test = std::make_unique<OvNotEqualOp>("f", OvValue(kOffFlags), true);
    if (after) {
        auto sameChid = std::make_unique<OvAndOp>(
            std::make_unique<OvEqualOp>("ch", OvValue(static_cast<long long>(after->chid)), false),
            std::make_unique<OvGreaterThanOp>("p", OvValue(OvPath(after->path)), false));
        auto above = std::make_unique<OvOrOp>(
            std::make_unique<OvGreaterThanOp>("ch", OvValue(static_cast<long long>(after->chid)), false),
            std::move(sameChid));
        test = std::make_unique<OvAndOp>(std::move(test), std::move(above));
    }
    query->setChidMin(after ? after->chid : 0, ignoreFloor);
    query->addTestSpec(OvObjectType(L"OvDatastoreObject"), std::move(test), nullptr, "ch", true,
                       static_cast<int32_t>(size), 0);
    return query;
}

class OvSqliteChidOrderTest : public ::testing::Test {
protected:
    void openDb(bool server)
    {
        if (db)
            db->close();
        db = std::make_unique<OvSqliteDatabase>(OvPath(dir.wpath()), OvString(L"order.sqlite"));
        db->setServer(server);
        db->open();
    }
    void TearDown() override
    {
        if (db)
            db->close();
    }

    // chid < 0: no change id at all.
    void save(const OvString& path, int64_t chid, uint32_t flags = 0)
    {
        OvRecord record;
        record.setObjectType(OvObjectType(L"OvDatastoreObject"));
        record.setPathField("p", OvPath(path));
        if (chid >= 0)
            record.setInt64Field("ch", chid);
        if (flags)
            record.setUIntField("f", flags);
        record.pack();
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(path), record, nullptr));
    }

    // A bucket whose change ids run against its key order, with ties across
    // page boundaries, records without a change id, kept-off records, one
    // in a folder below, the bucket's own record, and neighbours (another
    // bucket with the same change ids, a key that only shares the text).
    void fill()
    {
        // Written from the last key down: records of one change id are then
        // stored against their key order.
        for (int i = 39; i >= 0; --i) {
            wchar_t name[16];
            std::swprintf(name, 16, L"/ov/1/r%02d", i);
            save(name, 100 - (i / 3) * 2, i % 7 == 6 ? kOffFlags : 0);
        }
        save(L"/ov/1/none1", -1);
        save(L"/ov/1/none2", -1);
        save(L"/ov/1/sub/deep", 81);
        save(L"/ov/1", 79);
        save(L"/ov/0/x", 80);
        save(L"/ov/2/x", 80);
        save(L"/ov/1 x", 80);
        save(L"/ov/10/x", 80);
    }

    // needed 0: every match, by a full read.
    std::vector<ChidKey> run(OvQuery& query, size_t needed)
    {
        ChidKeyCollector collector;
        EXPECT_EQ(OV_DB_SUCCESS, needed ? db->executeQueryInChidOrder(query, collector, needed)
                                        : db->executeQuery(query, collector));
        return collector.keys;
    }

    // The first `size` of what the change-id read handed over, in order,
    // against the same cut from every match of a full read; and how many
    // records the change-id read handed over.
    std::vector<ChidKey> page(size_t size, const ChidKey* after, size_t* handed = nullptr, bool ignoreFloor = false)
    {
        std::unique_ptr<OvQuery> ordered = chidPageQuery(size, after, ignoreFloor);
        std::unique_ptr<OvQuery> full = chidPageQuery(size, after, ignoreFloor);
        full->clearResultWindows();
        std::vector<ChidKey> got = run(*ordered, size);
        std::vector<ChidKey> all = run(*full, 0);
        EXPECT_EQ(got.size(), std::set<ChidKey>(got.begin(), got.end()).size()) << "a record handed over twice";
        for (const ChidKey& key : got)
            EXPECT_NE(all.end(), std::find(all.begin(), all.end(), key)) << "not a match: " << key.path;
        std::sort(got.begin(), got.end());
        std::sort(all.begin(), all.end());
        got.resize(std::min(got.size(), size));
        all.resize(std::min(all.size(), size));
        EXPECT_EQ(all.size(), got.size());
        for (size_t i = 0; i < std::min(all.size(), got.size()); ++i)
            EXPECT_EQ(all[i].path, got[i].path) << "at " << i;
        if (handed)
            *handed = run(*chidPageQuery(size, after, ignoreFloor), size).size();
        return got;
    }

    // Every page of a pass, each from the last key of the one before.
    std::vector<ChidKey> pass(size_t size)
    {
        std::vector<ChidKey> joined;
        const ChidKey* after = nullptr;
        for (int pages = 0; pages < 100; ++pages) {
            const std::vector<ChidKey> got = page(size, after);
            if (got.empty())
                break;
            joined.insert(joined.end(), got.begin(), got.end());
            after = &joined.back();
        }
        return joined;
    }

    std::vector<ChidKey> everyMatch()
    {
        std::unique_ptr<OvQuery> full = chidPageQuery(1, nullptr);
        full->clearResultWindows();
        std::vector<ChidKey> all = run(*full, 0);
        std::sort(all.begin(), all.end());
        return all;
    }

    // A pass of pages of `size` brings every match once, in order.
    std::vector<ChidKey> expectPassIsEveryMatch(size_t size)
    {
        const std::vector<ChidKey> all = everyMatch();
        const std::vector<ChidKey> joined = pass(size);
        EXPECT_EQ(all.size(), joined.size());
        for (size_t i = 0; i < std::min(all.size(), joined.size()); ++i)
            EXPECT_EQ(all[i].path, joined[i].path) << "at " << i;
        return joined;
    }

    OvTempDir dir;
    std::unique_ptr<OvSqliteDatabase> db;
};

} // namespace

// Every page of a pass holds the first matches in change-id order above the
// last key of the page before, as a read of every match would give them,
// whatever the page size; the pages together are every match once. A small
// page hands over far fewer records than the bucket holds.
TEST_F(OvSqliteChidOrderTest, PagesInChangeIdOrderAreThoseOfAFullRead)
{
    openDb(true);
    fill();
    // From 2 on, so that the two records without a change id share the
    // first page: the key after one of them says nothing of the other.
    for (const size_t size : {2, 3, 5, 10, 100}) {
        SCOPED_TRACE(size);
        expectPassIsEveryMatch(size);
    }
    size_t handed = 0;
    const ChidKey middle{true, 80, L"/ov/1/r30"};
    page(2, &middle, &handed);
    EXPECT_LE(handed, 2u + 2u + 2u + 1u) << "two pages, the ties of the last, the records without change id, deep";
    // A floor that is ignored: every record from the bottom of the order.
    page(4, &middle, nullptr, true);
}

// A file written without the change-id order (by a client's open) gets it at
// its first open as a service database, and an open that is not a service's
// keeps it up to date afterwards: changed and removed records move with it.
TEST_F(OvSqliteChidOrderTest, AFileWrittenWithoutTheOrderGetsItAndKeepsIt)
{
    openDb(false);
    fill();
    openDb(true);
    expectPassIsEveryMatch(4);
    openDb(false);
    save(L"/ov/1/r00", 5);          // moves to the front
    save(L"/ov/1/none1", 200);      // gets a change id, to the back
    save(L"/ov/1/r39", -1);         // loses it
    ASSERT_EQ(OV_DB_SUCCESS, db->remove(OvPath(L"/ov/1/r01"), nullptr));
    openDb(true);
    const std::vector<ChidKey> joined = expectPassIsEveryMatch(3);
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(L"/ov/1/none2", joined.front().path);
    EXPECT_EQ(L"/ov/1/none1", joined.back().path);
}

// A program that does not keep the change-id order (an older one) writes to
// a file that has it: an update of a record alone and new rows. Pages still
// bring every match once, in order: the update's old change id does not
// hide it, and the new rows are found without one.
TEST_F(OvSqliteChidOrderTest, RecordsWrittenWithoutKeepingTheOrderAreStillPaged)
{
    openDb(true);
    fill();
    db->close();
    // The writes are made in a file of their own and copied with the older
    // program's statement, which sets the record alone.
    db = std::make_unique<OvSqliteDatabase>(OvPath(dir.wpath()), OvString(L"older.sqlite"));
    db->open();
    save(L"/ov/1/r00", 3);         // an update that moves to the front
    save(L"/ov/1/r21", 300);       // one that moves to the back
    save(L"/ov/1/r30", -1);        // one that loses its change id
    save(L"/ov/1/late", 150);      // new rows, here and further down
    save(L"/ov/1/sub/later", 160);
    save(L"/ov/2/y", 2);           // and in another bucket
    db->close();
    db.reset();
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file("order.sqlite").c_str(), &raw));
    const std::string copy = "ATTACH '" + dir.file("older.sqlite") +
                             "' AS older; INSERT INTO objects (path, data) SELECT path, data FROM older.objects "
                             "WHERE true ON CONFLICT (path) DO UPDATE SET data = excluded.data;";
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(raw, copy.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);

    openDb(true);
    for (const size_t size : {4, 7, 100}) {
        SCOPED_TRACE(size);
        const std::vector<ChidKey> joined = expectPassIsEveryMatch(size);
        const auto firstWithChid = std::find_if(joined.begin(), joined.end(), [](const ChidKey& k) { return k.hasChid; });
        ASSERT_NE(joined.end(), firstWithChid);
        EXPECT_EQ(L"/ov/1/r00", firstWithChid->path);
        EXPECT_EQ(L"/ov/1/r21", joined.back().path);
        EXPECT_NE(joined.end(), std::find_if(joined.begin(), joined.end(), [](const ChidKey& k) {
                      return k.path == L"/ov/1/r30" && !k.hasChid;
                  }));
        EXPECT_NE(joined.end(),
                  std::find_if(joined.begin(), joined.end(), [](const ChidKey& k) { return k.path == L"/ov/1/late"; }));
    }
}
