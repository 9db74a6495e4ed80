// 1,000 versions of 4 KiB fetched from an ovserver process into a fresh
// ovtestclient: through the file cache manager (a reference asked for each,
// fetched one at a time in queue order, each handed to its caller) beside
// the same versions marked for download straight through the sync manager
// (all handed to the file channel at once), in the same run.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "OvFileChannelTestServer.h"
#include "OvTestClient.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kVersions = 1000;
constexpr int64_t kVersionSize = 4096;

std::string name(int i) { return "f" + std::to_string(i); }

// The server with kVersions groups "/ov/40/f<i>" of one version "!1_1" each.
struct RefServer : OvFileChannelTestServer {
    RefServer()
    {
        std::vector<std::pair<OvString, std::vector<OvSeededVersion>>> groups;
        for (int i = 0; i < kVersions; ++i)
            groups.push_back({L"/ov/40/" + ovFromOsString(name(i)),
                              {{L"!1_1", kVersionSize, kVersionSize, true, false, true}}});
        seed(groups);
        started = server().start();
    }
    bool started = false;
};

RefServer& refServer()
{
    static RefServer server;
    return server;
}

// A fresh client that knows every group (untimed); null with the reason.
std::unique_ptr<OvTestClient> freshClient(benchmark::State& state)
{
    RefServer& seeded = refServer();
    if (!seeded.started) {
        state.SkipWithError("ovserver did not start");
        return nullptr;
    }
    auto client = std::make_unique<OvTestClient>(seeded.server());
    if (!client->start() || !client->ok("waitgroups " + std::to_string(kVersions) + " 600", 700)) {
        state.SkipWithError("the client did not get the groups");
        return nullptr;
    }
    return client;
}

void report(benchmark::State& state, Clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    state.SetIterationTime(seconds);
    state.counters["versions_per_s"] = kVersions / seconds;
}

// Every command of ask, then every command of wait; the time of both.
bool fetchAll(OvTestClient& client, const std::string& ask, const std::string& wait, Clock::duration& elapsed)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kVersions; ++i)
        if (!client.ok(ask + " " + name(i) + " !1_1" + (ask == "ref" ? " 3 small_file" : "")))
            return false;
    for (int i = 0; i < kVersions; ++i)
        if (!client.ok(wait + " " + name(i) + " !1_1 600", 700))
            return false;
    elapsed = Clock::now() - start;
    return true;
}

// One fresh client fetching every version with ask, then wait.
void runFetch(benchmark::State& state, const std::string& ask, const std::string& wait)
{
    for (auto _ : state) {
        std::unique_ptr<OvTestClient> client = freshClient(state);
        if (!client)
            return;
        Clock::duration elapsed{};
        if (!fetchAll(*client, ask, wait, elapsed)) {
            state.SkipWithError("a version did not arrive");
            return;
        }
        report(state, elapsed);
        client->quit();
    }
}

void BM_FetchMarkedThroughSyncManager(benchmark::State& state) { runFetch(state, "download", "waitdownload"); }
BENCHMARK(BM_FetchMarkedThroughSyncManager)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FetchThroughFileReferences(benchmark::State& state) { runFetch(state, "ref", "waitref"); }
BENCHMARK(BM_FetchThroughFileReferences)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
