// The server's side of an initial download: a server volume on SQLite holding
// 10,000 records of one bucket, queried page by page (1000 results, records
// with "f" 12 left out): by result offset in "sp" order as the download once
// paged, and as the download syncer pages now, in change-id order from the
// last key (change id, path) of the page before. The results go to no
// listener, so the figures are the volume's and the database's work.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "OvAuthToken.h"
#include "OvBoolOp.h"
#include "OvBenchLogin.h"
#include "OvChidRecord.h"
#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvDownloadSyncer.h"
#include "OvLocalVolume.h"
#include "OvMembershipSpec.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvSqliteDatabase.h"
#include "OvTempDir.h"
#include "OvValue.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 10000;
constexpr int kPage = 1000;

OvAuthToken superToken() { return ovBenchSuperToken(); }
void logIn() { ovBenchLogIn(); }

// The records are stamped by a server volume in memory, written in pages to
// the SQLite file the way a download stores them (stamps kept), and the file
// is then opened as the server volume: one save per record with the file
// synced each time would take minutes.
struct ServerVolume {
    OvTempDir dir;
    OvLocalVolume volume;
    // The last key of each page in change-id order: the records were
    // stamped one after the other, so their change ids rise with i.
    std::vector<std::pair<int64_t, OvPath>> pageKeys;

    ServerVolume()
    {
        logIn();
        std::vector<OvRecord> records = ovBenchStampedRecords(kRecords, 1);
        if (records.size() != static_cast<size_t>(kRecords))
            throw std::runtime_error("stamping failed");
        {
            OvLocalVolume writer;
            writer.setDatabase(std::make_unique<OvSqliteDatabase>(OvPath(dir.wpath()), OvString(L"server.sqlite")));
            writer.setVolumeId(1);
            writer.open();
            for (int first = 0; first < kRecords; first += kPage) {
                std::vector<OvRecord*> page;
                for (int i = first; i < first + kPage; ++i)
                    page.push_back(&records[i]);
                if (writer.saveRecords(superToken(), page, OvDownloadSyncer::kSyncFlags) != OvVolume::VOL_STATUS_OK)
                    throw std::runtime_error("batch save failed");
            }
            writer.close();
        }
        for (int last = kPage - 1; last < kRecords; last += kPage)
            pageKeys.emplace_back(OvDatastoreObject::getRecordChid(records[last]),
                                  OvDatastoreObject::getRecordPath(records[last]));
        volume.setDatabase(std::make_unique<OvSqliteDatabase>(OvPath(dir.wpath()), OvString(L"server.sqlite")));
        volume.setVolumeId(1);
        volume.setServer(true);
        volume.open();
    }
    ~ServerVolume() { volume.close(); }
};

ServerVolume& server()
{
    static ServerVolume* s = new ServerVolume();
    return *s;
}

// The query of one download page, as the syncer builds it for the user's
// own bucket on a first pass.
std::unique_ptr<OvQuery> pageQuery(int32_t firstResult)
{
    auto query = std::make_unique<OvQuery>(nullptr);
    query->setPath(OvPath(L"/ov/7"));
    query->setChidMin(0, false);
    query->addTestSpec(OvDatastoreObject::getObjectType(),
                       std::make_unique<OvNotEqualOp>("f", OvValue(static_cast<uint32_t>(OvChidRecord::kFlags)), true),
                       nullptr, "sp", false, kPage, firstResult);
    return query;
}

// Every page of the bucket, one after the other; pageOf(n) is the query of
// page n.
void timePages(benchmark::State& state, const std::function<std::unique_ptr<OvQuery>(int)>& pageOf)
{
    ServerVolume& s = server();
    {
        OvQuery all(nullptr, OvPath(L"/ov/7"), 0);
        uint32_t count = 0;
        if (s.volume.getQueryResultCount(superToken(), all, count) != OvVolume::VOL_STATUS_OK ||
            count < static_cast<uint32_t>(kRecords)) {
            state.SkipWithError("the records are not on the server volume");
            return;
        }
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int page = 0; page < kRecords / kPage; ++page) {
            std::unique_ptr<OvQuery> query = pageOf(page);
            if (s.volume.executeQuery(superToken(), *query) != OvVolume::VOL_STATUS_OK)
                state.SkipWithError("query failed");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["records_per_s"] = kRecords / seconds;
    }
}

void BM_ServerDownloadPages(benchmark::State& state)
{
    timePages(state, [](int page) { return pageQuery(page * kPage); });
}
BENCHMARK(BM_ServerDownloadPages)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A page as the download syncer asks for it in the user's own bucket: change
// ids from the floor on, above the last key of the page before, the first
// kPage in (change id, path) order.
std::unique_ptr<OvQuery> keyPageQuery(const std::pair<int64_t, OvPath>* after)
{
    auto query = std::make_unique<OvQuery>(nullptr);
    query->setPath(OvPath(L"/ov/7"));
    std::unique_ptr<OvTestOp> test =
        std::make_unique<OvNotEqualOp>("f", OvValue(static_cast<uint32_t>(OvChidRecord::kFlags)), true);
    if (after) {
        auto sameChid = std::make_unique<OvAndOp>(
            std::make_unique<OvEqualOp>("ch", OvValue(static_cast<long long>(after->first)), false),
            std::make_unique<OvGreaterThanOp>("p", OvValue(after->second), false));
        auto above = std::make_unique<OvOrOp>(
            std::make_unique<OvGreaterThanOp>("ch", OvValue(static_cast<long long>(after->first)), false),
            std::move(sameChid));
        test = std::make_unique<OvAndOp>(std::move(test), std::move(above));
    }
    query->setChidMin(after ? after->first : 0, false);
    query->addTestSpec(OvDatastoreObject::getObjectType(), std::move(test), nullptr, "ch", true, kPage, 0);
    return query;
}

void BM_ServerDownloadPagesByKey(benchmark::State& state)
{
    timePages(state, [](int page) { return keyPageQuery(page == 0 ? nullptr : &server().pageKeys[page - 1]); });
}
BENCHMARK(BM_ServerDownloadPagesByKey)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
