// The road of local files into the account: a folder of small files (4 KiB
// each) copied with `cp -r` into a sync root of a client running the folder
// sync engine (an ovtestclient process against an ovserver over loopback),
// timed until every file is a file group whose version is linked to it and
// saved, beside the same client creating, linking and saving one group per
// file of the same tree directly through a datastore session in a loop. The
// goal is at least 0.3 times the direct rate. The road's time runs until
// the engine is idle again, which includes the settle time its upload queue
// keeps each linked file for (5 s, plus up to one 2 s pass). Each run also
// reports the copy's own time and the longest a task on the engine's thread
// had to wait to run.
//
// The sizes run smallest first: 1,000 files, then 10,000. The files land
// in the root itself, which the engine watches already: the files of a new
// folder reach it through the scan the folder's creation asks for.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestServer.h"

namespace {

using LocalRoadClock = std::chrono::steady_clock;

constexpr size_t kLocalRoadFileSize = 4096;
constexpr int kLocalRoadWaitSeconds = 3600;

double localRoadSeconds(LocalRoadClock::time_point from, LocalRoadClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The number after "ok" on an answer's last line, or -1.
double localRoadOkNumber(const std::vector<std::string>& answer, size_t field = 1)
{
    if (answer.empty() || answer.back().compare(0, 3, "ok ") != 0)
        return -1;
    std::istringstream in(answer.back());
    std::string word;
    for (size_t i = 0; i <= field && (in >> word); ++i) {
    }
    try {
        return std::stod(word);
    } catch (...) {
        return -1;
    }
}

// The server and client A with its engine running on one root, for the
// whole run; the trees to copy beside A's home.
struct LocalRoadWorld {
    OvTempDir dir;
    OvTestServer server{OvTestServer::clientService()};
    std::unique_ptr<OvTestClient> a;
    std::string root;
    std::string error;

    LocalRoadWorld()
    {
        if (!server.start()) {
            error = "server did not start";
            return;
        }
        const std::string home = dir.file("a");
        root = home + "/sync";
        std::filesystem::create_directories(root);
        // OV_BENCH_LOG_LEVEL=debug2 puts a line per step of the road in A's log.
        const char* level = std::getenv("OV_BENCH_LOG_LEVEL");
        a = std::make_unique<OvTestClient>(server, 0, level ? level : "info");
        a->setHome(home);
        a->setExtraConfig("<this_computer id=\"5101\"/>\n");
        if (!a->start() || !a->ok("fsworkspace ws_5101") || !a->ok("fsroot sync " + root) ||
            !a->ok("fsstart 60", 90) || a->command("fsroots 1 60", 90).back() != "ok")
            error = "client A did not start its engine";
    }

    // The folder of count files, made once per count: each its own name
    // and bytes.
    std::string tree(int count)
    {
        const std::string folder = dir.file("tree" + std::to_string(count));
        if (std::filesystem::exists(folder))
            return folder;
        std::filesystem::create_directories(folder);
        std::string bytes(kLocalRoadFileSize, 'x');
        for (int i = 0; i < count; ++i) {
            const std::string name = "t" + std::to_string(count) + "-" + std::to_string(i) + ".txt";
            bytes.replace(0, name.size(), name);
            std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
        }
        return folder;
    }

    // The file groups A holds.
    long groups() { return static_cast<long>(localRoadOkNumber(a->command("groups", 300))); }
};

// Each iteration runs once with the world and the folder of state.range(0)
// files; one that returns false has marked the run skipped.
template <typename Iteration>
void localRoadRun(benchmark::State& state, Iteration iteration)
{
    static LocalRoadWorld* world = new LocalRoadWorld(); // the processes end with the program
    if (!world->error.empty()) {
        state.SkipWithError(world->error.c_str());
        return;
    }
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (!iteration(*world, world->tree(count), count))
            return;
    }
}

void BM_CopyIntoSyncRoot(benchmark::State& state)
{
    localRoadRun(state, [&state](LocalRoadWorld& w, const std::string& tree, int count) {
        const long before = w.groups();
        if (before < 0 || !w.a->ok("fsprobe start")) {
            state.SkipWithError("client A did not answer");
            return false;
        }
        const auto start = LocalRoadClock::now();
        if (std::system(("cp -r " + tree + "/. " + w.root).c_str()) != 0) {
            state.SkipWithError("cp -r failed");
            return false;
        }
        const auto copied = LocalRoadClock::now();
        // The first group shows the events are on their way; idle, the engine
        // has linked and saved every file and its upload queue has let each
        // go after the settle time. Waiting on the group count instead would
        // read every group of the volume at each look, a load of its own.
        const std::string wait = std::to_string(kLocalRoadWaitSeconds);
        if (!w.a->ok("waitgroups " + std::to_string(before + 1) + " " + wait, kLocalRoadWaitSeconds + 60) ||
            !w.a->ok("fsidle " + wait, kLocalRoadWaitSeconds + 60)) {
            state.SkipWithError("the engine did not become idle");
            return false;
        }
        const auto idle = LocalRoadClock::now();
        const double waited = localRoadOkNumber(w.a->command("fsprobe stop"));
        if (w.groups() != before + count) {
            state.SkipWithError("idle without every file linked as a group");
            return false;
        }
        const double seconds = localRoadSeconds(start, idle);
        state.SetIterationTime(seconds);
        state.counters["files_per_s"] = count / seconds;
        state.counters["cp_ms"] = 1000 * localRoadSeconds(start, copied);
        state.counters["fs_wait_max_ms"] = waited;
        std::fprintf(stderr, "road %d files: cp -r %.3f s, linked, saved and idle %.3f s, fs thread wait <= %.1f ms\n",
                     count, localRoadSeconds(start, copied), seconds, waited);
        return true;
    });
}

// The baseline: the same client makes, links and saves a group per file of
// the same tree through a datastore session, one after the other.
void BM_LinkDirectlyThroughSession(benchmark::State& state)
{
    localRoadRun(state, [&state](LocalRoadWorld& w, const std::string& tree, int count) {
        const auto start = LocalRoadClock::now();
        const std::vector<std::string> answer = w.a->command("linkfiles " + tree, kLocalRoadWaitSeconds);
        const double seconds = localRoadSeconds(start, LocalRoadClock::now());
        if (localRoadOkNumber(answer) != count) {
            const std::string error = "linkfiles: " + (answer.empty() ? std::string("no answer") : answer.back());
            state.SkipWithError(error.c_str());
            return false;
        }
        state.SetIterationTime(seconds);
        state.counters["files_per_s"] = count / seconds;
        std::fprintf(stderr, "direct %d files: %.3f s\n", count, seconds);
        return true;
    });
}

// Smallest first, each size's road beside its baseline.
BENCHMARK(BM_CopyIntoSyncRoot)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkDirectlyThroughSession)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyIntoSyncRoot)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkDirectlyThroughSession)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
