// Uploads between processes over loopback: 10,000 files of 4 KB added on a
// client computer (an ovtestclient process against an ovserver process) until
// its sync manager has had every push answered, beside 10,000 plain records
// saved by the same kind of client until another computer holds the last one.
// A file costs its group record's upload, a hash, a "PushFile" round trip,
// the server's lookups and two saves, and the pull of its bytes.
#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "OvTestClient.h"
#include "OvTestServer.h"

namespace {

using UploadClock = std::chrono::steady_clock;

constexpr int kUploadItems = 10000;
constexpr int kUploadFileBytes = 4096;

// A fresh server and client for each measurement: what one uploaded does not
// wait in the other's queue.
struct UploadWorld {
    OvTestServer server{OvTestServer::clientService()};
    std::unique_ptr<OvTestClient> client;
    std::string error;

    UploadWorld()
    {
        if (!server.start()) {
            error = "server did not start";
            return;
        }
        client = std::make_unique<OvTestClient>(server);
        if (!client->start())
            error = "client did not start";
    }
    ~UploadWorld()
    {
        if (client)
            client->quit();
        server.stop();
    }
};

void BM_RecordUpload(benchmark::State& state)
{
    for (auto _ : state) {
        UploadWorld world;
        OvTestClient probe(world.server);
        if (!world.error.empty() || !probe.start()) {
            state.SkipWithError("the processes did not start");
            return;
        }
        const auto start = UploadClock::now();
        if (!world.client->ok("savemany r " + std::to_string(kUploadItems) + " v", 600) ||
            !probe.ok("wait r" + std::to_string(kUploadItems - 1) + " 600", 700)) {
            state.SkipWithError("the records did not arrive");
            return;
        }
        const double seconds = std::chrono::duration<double>(UploadClock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["records_per_s"] = kUploadItems / seconds;
        probe.quit();
    }
}
BENCHMARK(BM_RecordUpload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FileUploads(benchmark::State& state)
{
    for (auto _ : state) {
        UploadWorld world;
        if (!world.error.empty()) {
            state.SkipWithError(world.error.c_str());
            return;
        }
        const auto start = UploadClock::now();
        if (!world.client->ok("addfiles f " + std::to_string(kUploadItems) + " " + std::to_string(kUploadFileBytes),
                              600)) {
            state.SkipWithError("the files were not added");
            return;
        }
        const auto added = UploadClock::now();
        if (!world.client->ok("waituploads " + std::to_string(kUploadItems) + " 1200", 1300)) {
            state.SkipWithError("the uploads did not complete");
            return;
        }
        const auto done = UploadClock::now();
        const double seconds = std::chrono::duration<double>(done - start).count();
        state.SetIterationTime(seconds);
        state.counters["files_per_s"] = kUploadItems / seconds;
        state.counters["add_s"] = std::chrono::duration<double>(added - start).count();
    }
}
BENCHMARK(BM_FileUploads)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
