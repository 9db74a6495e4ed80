#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "OvCompOp.h"
#include "OvDatabaseContract.h"
#include "OvMembershipSpec.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvSqliteDatabase.h"
#include "OvSqliteScanResume.h"
#include "OvSqliteTxn.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvValue.h"

namespace {

constexpr int32_t kPage = 10;
constexpr uint32_t kKeptOff = 12; // the "f" of records that never travel

OvString scanKey(int i)
{
    wchar_t name[16];
    std::swprintf(name, 16, L"/ov/1/r%03d", i);
    return name;
}

// A download page: records of the bucket without "f" 12, kPage at a time.
// floor and test vary the query.
std::unique_ptr<OvQuery> pageQuery(int32_t first, int64_t floor = 0, uint32_t excluded = kKeptOff,
                                   const wchar_t* path = L"/ov/1")
{
    auto query = std::make_unique<OvQuery>();
    query->setPath(OvPath(path));
    query->setChidMin(floor, false);
    query->addTestSpec(OvObjectType(L"OvDatastoreObject"),
                       std::make_unique<OvNotEqualOp>("f", OvValue(excluded), true), nullptr, "sp", false, kPage,
                       first);
    return query;
}

// Public: the cases of a table change the database through it.
class OvSqliteScanResumeTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // A new file each time, so that a test may start over.
        db = std::make_unique<OvSqliteDatabase>(OvPath(dir.wpath()),
                                                L"paging" + std::to_wstring(++files) + L".sqlite");
        db->open();
        // Every fifth record is kept off; a neighbouring bucket and a record
        // that only shares the path's text sit on either side.
        for (int i = 0; i < 60; ++i)
            save(scanKey(i), i % 5 == 4 ? kKeptOff : 0, i);
        save(L"/ov/0/x", 0, 1);
        save(L"/ov/1 x", 0, 1);
        save(L"/ov/2/x", 0, 1);
    }
    void TearDown() override { db->close(); }

    void save(const OvString& path, uint32_t flags, int64_t chid, OvTxn* txn = nullptr)
    {
        OvRecord record;
        record.setObjectType(OvObjectType(L"OvDatastoreObject"));
        record.setPathField("p", OvPath(path));
        record.setInt64Field("ch", chid);
        if (flags)
            record.setUIntField("f", flags);
        record.pack();
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(path), record, txn));
    }

    // The paths of one page and how many rows the database read for it.
    std::vector<OvString> run(OvQuery& query, long* reads = nullptr)
    {
        OvTestLogCapture capture(OvSqliteDatabase::s_plog, 8);
        OvContractPathCollector collector;
        EXPECT_EQ(OV_DB_SUCCESS, db->executeQuery(query, collector));
        if (reads) {
            const std::vector<OvString> lines = capture.messages();
            *reads = std::count_if(lines.begin(), lines.end(), [](const OvString& line) {
                return line.find(L".readBlobCol:") != OvString::npos;
            });
        }
        return collector.paths;
    }
    std::vector<OvString> page(int32_t first, long* reads = nullptr, int64_t floor = 0, uint32_t excluded = kKeptOff)
    {
        return run(*pageQuery(first, floor, excluded), reads);
    }
    // The same page cut from every match, which nothing remembered can
    // shorten.
    std::vector<OvString> expectedPage(int32_t first, int64_t floor = 0, uint32_t excluded = kKeptOff)
    {
        auto all = std::make_unique<OvQuery>();
        all->setPath(OvPath(L"/ov/1"));
        all->setChidMin(floor, false);
        all->addTestSpec(OvObjectType(L"OvDatastoreObject"),
                         std::make_unique<OvNotEqualOp>("f", OvValue(excluded), true), nullptr, "sp", false, -1, 0);
        const std::vector<OvString> matches = run(*all);
        const auto begin = matches.begin() + std::min<size_t>(first, matches.size());
        const auto end = matches.begin() + std::min<size_t>(first + kPage, matches.size());
        return std::vector<OvString>(begin, end);
    }

    OvTempDir dir;
    int files = 0;
    std::unique_ptr<OvSqliteDatabase> db;
};

} // namespace

// Each page after the first reads on from where the last one stopped: its
// own rows and the kept-off ones among them, not every row before it again.
// The pages together are every match once, in key order.
TEST_F(OvSqliteScanResumeTest, PagesReadOnFromWhereTheLastStopped)
{
    std::vector<OvString> joined;
    for (int32_t first = 0; first < 60; first += kPage) {
        SCOPED_TRACE(first);
        long reads = 0;
        const std::vector<OvString> got = page(first, &reads);
        EXPECT_EQ(expectedPage(first), got);
        joined.insert(joined.end(), got.begin(), got.end());
        if (first > 0 && first < 40) {
            EXPECT_LE(reads, kPage + 3);
        }
    }
    std::vector<OvString> all;
    for (int i = 0; i < 60; ++i)
        if (i % 5 != 4)
            all.push_back(scanKey(i));
    EXPECT_EQ(all, joined);
    // A page past the end reads on from the last full page's place too.
    long reads = 0;
    EXPECT_TRUE(page(48, &reads).empty());
    EXPECT_LE(reads, kPage + 3);
}

// A change in the bucket between two pages is seen by the next page exactly
// as a scan from the start sees it, wherever it falls; a change outside the
// bucket keeps the place.
TEST_F(OvSqliteScanResumeTest, ChangesBetweenPagesAreSeenByTheNextPage)
{
    struct Case {
        const char* name;
        void (*change)(OvSqliteScanResumeTest&);
        bool keepsPlace;
    };
    const Case cases[] = {
        {"removal before the place", [](OvSqliteScanResumeTest& t) { t.db->remove(OvPath(scanKey(2)), nullptr); },
         false},
        {"insertion before the place", [](OvSqliteScanResumeTest& t) { t.save(L"/ov/1/a", 0, 70); }, false},
        {"record before the place kept off",
         [](OvSqliteScanResumeTest& t) { t.save(scanKey(3), kKeptOff, 71); }, false},
        {"record after the place", [](OvSqliteScanResumeTest& t) { t.save(scanKey(30), kKeptOff, 72); }, false},
        {"other bucket", [](OvSqliteScanResumeTest& t) { t.save(L"/ov/2/y", 0, 73); }, true},
        {"record sharing the path's text", [](OvSqliteScanResumeTest& t) { t.save(L"/ov/1~", 0, 74); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        page(0);
        page(kPage);
        c.change(*this);
        long reads = 0;
        const std::vector<OvString> got = page(2 * kPage, &reads);
        EXPECT_EQ(expectedPage(2 * kPage), got);
        if (c.keepsPlace) {
            EXPECT_LE(reads, kPage + 3);
        } else {
            EXPECT_GT(reads, 2 * kPage);
        }
    }
}

// Rows a rolled-back transaction wrote were seen by a page run inside it; the
// next page does not read on from that place.
TEST_F(OvSqliteScanResumeTest, RolledBackTransactionForgetsThePlaces)
{
    std::unique_ptr<OvTxn> txn = db->createTxn();
    ASSERT_EQ(OV_DB_SUCCESS, static_cast<OvSqliteTxn*>(txn.get())->start());
    for (int i = 0; i < 5; ++i)
        save(L"/ov/1/a" + std::to_wstring(i), 0, 80 + i, txn.get());
    page(0);
    ASSERT_EQ(OV_DB_SUCCESS, static_cast<OvSqliteTxn*>(txn.get())->abort());
    EXPECT_EQ(expectedPage(kPage), page(kPage));
}

// A query that differs in anything but its first result (floor, test, path,
// a window without limit) never reads on from another's place.
TEST_F(OvSqliteScanResumeTest, OnlyTheSameQueryReadsOnFromAPlace)
{
    page(0);
    EXPECT_EQ(expectedPage(kPage, 20), page(kPage, nullptr, 20));
    page(0);
    EXPECT_EQ(expectedPage(kPage, 0, 99), page(kPage, nullptr, 0, 99));
    page(0);
    auto other = pageQuery(kPage, 0, kKeptOff, L"/ov/2");
    EXPECT_EQ(std::vector<OvString>{}, run(*other));
    page(0);
    EXPECT_EQ(expectedPage(kPage), page(kPage));
    // Going back to an earlier page scans from the start.
    EXPECT_EQ(expectedPage(0), page(0));
}

// The places themselves: a place counts no more than the page wants, changes
// at the range's start (not at its end) drop it, and the least recently
// remembered goes when the table is full.
TEST(OvSqliteScanResume, PlacesAreFoundDroppedAndReplaced)
{
    OvSqliteScanResume places;
    OvSqliteScanResume::Place place;
    places.remember("a", L"/ov/1", L"/ov/1~", 10, L"/ov/1/k");
    EXPECT_FALSE(places.find("a", 9, place));
    ASSERT_TRUE(places.find("a", 10, place));
    EXPECT_EQ(10, place.count);
    EXPECT_EQ(OvString(L"/ov/1/k"), place.lastKey);
    EXPECT_FALSE(places.find("b", 10, place));
    EXPECT_FALSE(places.find("", 10, place));

    places.invalidate(L"/ov/1~");
    places.invalidate(L"/ov/0/z");
    EXPECT_TRUE(places.find("a", 10, place));
    places.invalidate(L"/ov/1");
    EXPECT_FALSE(places.find("a", 10, place));

    for (size_t i = 0; i < OvSqliteScanResume::kMaxPlaces + 1; ++i)
        places.remember("q" + std::to_string(i), L"/ov/1", L"/ov/1~", 1, L"/ov/1/k");
    EXPECT_EQ(OvSqliteScanResume::kMaxPlaces, places.size());
    EXPECT_FALSE(places.find("q0", 1, place));
    EXPECT_TRUE(places.find("q1", 1, place));
    places.clear();
    EXPECT_EQ(0u, places.size());
}
