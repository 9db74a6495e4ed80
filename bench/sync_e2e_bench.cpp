// Record sync between processes over loopback: the initial download of 10,000
// server records into a fresh client (an ovtestclient process against an
// ovserver process, through the relay), beside the floor of that work measured
// in this process in the same run, the client volume's batch save of the same
// records in pages of 1000 with the sync flags on SQLite, as the client keeps
// them; then the delay from a save on client A to its arrival on client B.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "OvAuthToken.h"
#include "OvBenchLogin.h"
#include "OvDownloadSyncer.h"
#include "OvDsId.h"
#include "OvLocalVolume.h"
#include "OvRecord.h"
#include "OvSqliteDatabase.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 10000;
constexpr int kPage = 1000;
constexpr int kDelaySamples = 200;

OvAuthToken superToken() { return ovBenchSuperToken(); }
void logIn() { ovBenchLogIn(); }

// The server and client A, which has put kRecords records "r0".. on it.
struct World {
    OvTestServer server{OvTestServer::clientService()};
    std::unique_ptr<OvTestClient> a;
    std::unique_ptr<OvTestClient> b;
    std::string error;

    World()
    {
        if (!server.start()) {
            error = "server did not start";
            return;
        }
        a = std::make_unique<OvTestClient>(server);
        if (!a->start() || !a->ok("savemany r " + std::to_string(kRecords) + " v", 300)) {
            error = "client A did not save";
            return;
        }
        // All uploaded once another client has downloaded the last one.
        OvTestClient probe(server);
        if (!probe.start() || !probe.ok("wait r" + std::to_string(kRecords - 1) + " 300", 400))
            error = "records did not reach the server";
        probe.quit();
    }
};

World& world()
{
    static World* w = new World(); // the processes end with this one
    return *w;
}

void BM_LocalBatchSave(benchmark::State& state)
{
    logIn();
    // The records as a download receives them: stamped by a server volume.
    std::vector<OvRecord> records = ovBenchStampedRecords(kRecords, 9);
    if (records.size() != static_cast<size_t>(kRecords)) {
        state.SkipWithError("stamping failed");
        return;
    }
    for (auto _ : state) {
        OvTempDir dir;
        OvLocalVolume client;
        client.setDatabase(std::make_unique<OvSqliteDatabase>(OvPath(dir.wpath()), OvString(L"client.sqlite")));
        client.setVolumeId(7);
        client.open();
        const auto start = Clock::now();
        for (int first = 0; first < kRecords; first += kPage) {
            std::vector<OvRecord*> page;
            for (int i = first; i < first + kPage; ++i)
                page.push_back(&records[i]);
            if (client.saveRecords(superToken(), page, OvDownloadSyncer::kSyncFlags) != 0)
                state.SkipWithError("batch save failed");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["records_per_s"] = kRecords / seconds;
        client.close();
    }
}
BENCHMARK(BM_LocalBatchSave)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the start of a fresh client process to its holding every record (and,
// beside it, from its services' start on): the download pages arrive in
// change order, so the last record saved comes last.
void BM_InitialDownload(benchmark::State& state)
{
    World& w = world();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    for (auto _ : state) {
        w.b = std::make_unique<OvTestClient>(w.server);
        const auto start = Clock::now();
        if (!w.b->start()) {
            state.SkipWithError("client B did not start");
            return;
        }
        // Its services started (the volume id fetched, sync connecting).
        const auto ready = Clock::now();
        if (!w.b->ok("wait r" + std::to_string(kRecords - 1) + " 300", 400)) {
            state.SkipWithError("download did not finish");
            return;
        }
        const auto done = Clock::now();
        const double seconds = std::chrono::duration<double>(done - start).count();
        state.SetIterationTime(seconds);
        state.counters["records_per_s"] = kRecords / seconds;
        state.counters["records_per_s_from_ready"] = kRecords / std::chrono::duration<double>(done - ready).count();
        if (w.b->records().size() != static_cast<size_t>(kRecords))
            state.SkipWithError("records missing");
    }
}
BENCHMARK(BM_InitialDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A save on A until B holds it, both already in step; B polls every
// millisecond.
void BM_SaveToArrival(benchmark::State& state)
{
    World& w = world();
    if (!w.b) {
        state.SkipWithError("needs the initial download first");
        return;
    }
    for (auto _ : state) {
        std::vector<double> delays;
        for (int i = 0; i < kDelaySamples; ++i) {
            const std::string name = "late" + std::to_string(i);
            const auto saved = Clock::now();
            if (!w.a->ok("save " + name + " x") || !w.b->ok("wait " + name + " 10")) {
                state.SkipWithError("a save did not arrive");
                return;
            }
            delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - saved).count());
        }
        std::sort(delays.begin(), delays.end());
        state.counters["p50_ms"] = delays[delays.size() / 2];
        state.counters["p99_ms"] = delays[delays.size() * 99 / 100];
    }
    w.a->quit();
    w.b->quit();
    w.server.stop();
}
BENCHMARK(BM_SaveToArrival)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
