// Two computers on one disk, A and B, each an ovtestclient process running
// the folder sync engine on one root folder of the account, through an
// ovserver over loopback; what A's folder gets is timed until B's folder
// holds the same bytes, beside the system's own tools in the same run:
// - the record save-to-arrival delay A -> B (a plain record saved on A until
//   B holds it), p50 and p99: what the folder road adds is judged above it;
// - 200 files of 4 KiB written one at a time into A's folder (50 ms apart),
//   each from its close to identical bytes in B's folder (B's folder is
//   watched every 2 ms), p50 and p99; goals p50 <= that delay + 1.5 s,
//   p99 <= that delay + 4 s;
// - a tree of small files (4 KiB, 100 per folder) copied into A's folder with
//   `cp -a`, from the copy's start until B's tree is equal, beside `rsync -a`
//   and `cp -a` of the same tree on the same disk; goal >= 0.02x rsync's
//   files/s;
// - one large file copied into A's folder, until B holds it whole, beside
//   `cp`; goal >= 0.15x cp's bytes/s.
// The tree has 500 files and the large file 256 MiB unless
// OV_BENCH_SYNC_FILES and OV_BENCH_SYNC_LARGE_MB say otherwise (10,000 and
// 1024 are the full sizes; the tree alone takes over half an hour here).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestFolderTree.h"
#include "OvTestServer.h"

namespace {

namespace fs = std::filesystem;
using FolderSyncClock = std::chrono::steady_clock;

constexpr size_t kFolderSyncSmall = 4096;
constexpr int kFolderSyncLatencyFiles = 200;
constexpr int kFolderSyncWaitSeconds = 1800;

int folderSyncKnob(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    const int parsed = value ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : fallback;
}

double folderSyncSeconds(FolderSyncClock::time_point from, FolderSyncClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double folderSyncPercentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[at];
}

std::string folderSyncRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void folderSyncWrite(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Files below root and their bytes in all.
std::pair<int64_t, int64_t> folderSyncCount(const std::string& root)
{
    int64_t files = 0;
    int64_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code sized;
        if (it->is_regular_file(sized)) {
            ++files;
            bytes += static_cast<int64_t>(it->file_size(sized));
        }
    }
    return {files, bytes};
}

// The server and both clients with their engines on one root, for the
// whole run.
struct FolderSyncWorld {
    OvTempDir dir;
    OvTestServer server{OvTestServer::clientService()};
    std::unique_ptr<OvTestClient> a;
    std::unique_ptr<OvTestClient> b;
    std::string rootA;
    std::string rootB;
    std::string error;

    FolderSyncWorld()
    {
        if (!server.start()) {
            error = "server did not start";
            return;
        }
        rootA = dir.file("a") + "/sync";
        rootB = dir.file("b") + "/sync";
        fs::create_directories(rootA);
        fs::create_directories(rootB);
        a = startClient("a", "5401");
        b = startClient("b", "5402");
        if (!a || !b || !a->ok("fsroot sync " + rootA) || !b->ok("rootinfo sync 1 60", 90) ||
            !b->ok("fsroot sync " + rootB)) {
            error = "the root folder was not mapped on both";
            return;
        }
        for (OvTestClient* client : {a.get(), b.get()}) {
            if (!client->ok("fsstart 60", 90) || client->command("fsroots 1 60", 90).back() != "ok")
                error = "an engine did not start";
        }
    }

    std::unique_ptr<OvTestClient> startClient(const std::string& name, const std::string& computer)
    {
        const std::string home = dir.file(name);
        fs::create_directories(home);
        auto client = std::make_unique<OvTestClient>(server);
        client->setHome(home);
        client->setExtraConfig("<this_computer id=\"" + computer + "\"/>\n");
        if (!client->start() || !client->ok("fsworkspace ws_" + computer))
            return nullptr;
        return client;
    }

    // Until B's folder has files (and bytes in all) below relative, or the
    // wait's end.
    bool waitOnB(const std::string& relative, int64_t files, int64_t bytes)
    {
        const auto deadline = FolderSyncClock::now() + std::chrono::seconds(kFolderSyncWaitSeconds);
        while (FolderSyncClock::now() < deadline) {
            if (folderSyncCount(rootB + "/" + relative) == std::make_pair(files, bytes))
                return true;
            // Another process's disk is watched.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

FolderSyncWorld* folderSyncWorld(benchmark::State& state)
{
    static FolderSyncWorld* world = new FolderSyncWorld(); // the processes end with the program
    if (!world->error.empty()) {
        state.SkipWithError(world->error.c_str());
        return nullptr;
    }
    return world;
}

// Runs a command of the system; its time in seconds, or -1 when it failed.
double folderSyncTimed(const std::string& command)
{
    const auto start = FolderSyncClock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return folderSyncSeconds(start, FolderSyncClock::now());
}

// The record save on A until B holds it, 50 times; the delay the folder
// road's figures are judged against.
double g_folderSyncArrivalP50 = -1;

void BM_RecordSaveToArrival(benchmark::State& state)
{
    FolderSyncWorld* w = folderSyncWorld(state);
    if (!w)
        return;
    std::vector<double> delays;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            const std::string name = "arrival" + std::to_string(i);
            const auto saved = FolderSyncClock::now();
            if (!w->a->ok("save " + name + " x") || !w->b->ok("wait " + name + " 10")) {
                state.SkipWithError("a save did not arrive");
                return;
            }
            delays.push_back(1000 * folderSyncSeconds(saved, FolderSyncClock::now()));
        }
    }
    g_folderSyncArrivalP50 = folderSyncPercentile(delays, 0.5);
    state.counters["p50_ms"] = g_folderSyncArrivalP50;
    state.counters["p99_ms"] = folderSyncPercentile(delays, 0.99);
}
BENCHMARK(BM_RecordSaveToArrival)->Iterations(1)->Unit(benchmark::kMillisecond);

// 200 small files written 50 ms apart; a thread watches B's folder and
// notes when each file's bytes are there.
void BM_FileCloseToIdenticalOnB(benchmark::State& state)
{
    FolderSyncWorld* w = folderSyncWorld(state);
    if (!w)
        return;
    std::vector<double> delays;
    for (auto _ : state) {
        fs::create_directories(w->rootA + "/latency");
        std::vector<std::string> bytes(kFolderSyncLatencyFiles);
        std::vector<FolderSyncClock::time_point> closed(kFolderSyncLatencyFiles);
        std::vector<FolderSyncClock::time_point> arrived(kFolderSyncLatencyFiles);
        std::vector<char> seen(kFolderSyncLatencyFiles, 0);
        std::atomic<int> written{0};
        std::thread watcher([&] {
            int left = kFolderSyncLatencyFiles;
            const auto deadline = FolderSyncClock::now() + std::chrono::seconds(600);
            while (left > 0 && FolderSyncClock::now() < deadline) {
                const int upTo = written.load();
                for (int i = 0; i < upTo; ++i) {
                    if (seen[i])
                        continue;
                    const std::string path = w->rootB + "/latency/l" + std::to_string(i) + ".txt";
                    std::error_code error;
                    if (fs::file_size(path, error) == kFolderSyncSmall && !error && folderSyncRead(path) == bytes[i]) {
                        arrived[i] = FolderSyncClock::now();
                        seen[i] = 1;
                        --left;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        for (int i = 0; i < kFolderSyncLatencyFiles; ++i) {
            std::string content(kFolderSyncSmall, static_cast<char>('a' + i % 26));
            const std::string name = "latency file " + std::to_string(i);
            content.replace(0, name.size(), name);
            bytes[i] = content;
            folderSyncWrite(w->rootA + "/latency/l" + std::to_string(i) + ".txt", content);
            closed[i] = FolderSyncClock::now();
            written.store(i + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the writer's pace
        }
        watcher.join();
        for (int i = 0; i < kFolderSyncLatencyFiles; ++i) {
            if (!seen[i]) {
                state.SkipWithError("a file never reached B");
                return;
            }
            delays.push_back(1000 * folderSyncSeconds(closed[i], arrived[i]));
        }
    }
    state.counters["p50_ms"] = folderSyncPercentile(delays, 0.5);
    state.counters["p99_ms"] = folderSyncPercentile(delays, 0.99);
    state.counters["arrival_p50_ms"] = g_folderSyncArrivalP50;
}
BENCHMARK(BM_FileCloseToIdenticalOnB)->Iterations(1)->Unit(benchmark::kMillisecond);

// The tree of small files, made once beside the homes.
std::string folderSyncTree(FolderSyncWorld& w, int files)
{
    const std::string tree = w.dir.file("tree" + std::to_string(files));
    if (fs::exists(tree))
        return tree;
    std::string bytes(kFolderSyncSmall, 'x');
    for (int i = 0; i < files; ++i) {
        const std::string folder = tree + "/d" + std::to_string(i / 100);
        if (i % 100 == 0)
            fs::create_directories(folder);
        const std::string name = "t" + std::to_string(i) + ".txt";
        bytes.replace(0, name.size(), name);
        folderSyncWrite(folder + "/" + name, bytes);
    }
    return tree;
}

void BM_TreeCopiedIntoAUntilEqualOnB(benchmark::State& state)
{
    FolderSyncWorld* w = folderSyncWorld(state);
    if (!w)
        return;
    const int files = folderSyncKnob("OV_BENCH_SYNC_FILES", 500);
    const std::string tree = folderSyncTree(*w, files);
    const std::string target = "tree" + std::to_string(files);
    for (auto _ : state) {
        const auto start = FolderSyncClock::now();
        if (std::system(("cp -a '" + tree + "' '" + w->rootA + "/" + target + "'").c_str()) != 0) {
            state.SkipWithError("cp failed");
            return;
        }
        const auto copied = FolderSyncClock::now();
        if (!w->waitOnB(target, files, static_cast<int64_t>(files) * kFolderSyncSmall)) {
            state.SkipWithError("B's tree never became equal");
            return;
        }
        const double seconds = folderSyncSeconds(start, FolderSyncClock::now());
        state.SetIterationTime(seconds);
        if (!OvTestFolderTree::read(w->rootA + "/" + target)
                 .differences(OvTestFolderTree::read(w->rootB + "/" + target))
                 .empty())
            state.SkipWithError("B's tree holds other bytes");
        state.counters["files_per_s"] = files / seconds;
        state.counters["cp_into_A_ms"] = 1000 * folderSyncSeconds(start, copied);
    }
    // The system's tools on the same tree and disk.
    const double rsync = folderSyncTimed("rsync -a '" + tree + "/' '" + w->dir.file("rsync" + target) + "/'");
    const double cp = folderSyncTimed("cp -a '" + tree + "' '" + w->dir.file("cp" + target) + "'");
    state.counters["rsync_files_per_s"] = rsync > 0 ? files / rsync : -1;
    state.counters["cp_files_per_s"] = cp > 0 ? files / cp : -1;
    state.counters["files"] = files;
}
BENCHMARK(BM_TreeCopiedIntoAUntilEqualOnB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LargeFileCopiedIntoAUntilWholeOnB(benchmark::State& state)
{
    FolderSyncWorld* w = folderSyncWorld(state);
    if (!w)
        return;
    const int64_t size = static_cast<int64_t>(folderSyncKnob("OV_BENCH_SYNC_LARGE_MB", 256)) << 20;
    const std::string large = w->dir.file("large.bin");
    {
        std::ofstream out(large, std::ios::binary | std::ios::trunc);
        std::vector<char> block(1 << 20);
        uint32_t x = 2463534242u;
        for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
            for (size_t i = 0; i < block.size(); i += sizeof(x)) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                std::memcpy(&block[i], &x, sizeof(x));
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    fs::create_directories(w->rootA + "/large");
    for (auto _ : state) {
        const auto start = FolderSyncClock::now();
        if (std::system(("cp '" + large + "' '" + w->rootA + "/large/large.bin'").c_str()) != 0) {
            state.SkipWithError("cp failed");
            return;
        }
        if (!w->waitOnB("large", 1, size)) {
            state.SkipWithError("B never held the whole file");
            return;
        }
        const double seconds = folderSyncSeconds(start, FolderSyncClock::now());
        state.SetIterationTime(seconds);
        if (OvTestFolderTree::sha1Of(large) != OvTestFolderTree::sha1Of(w->rootB + "/large/large.bin"))
            state.SkipWithError("B's copy holds other bytes");
        state.counters["MiB_per_s"] = static_cast<double>(size >> 20) / seconds;
    }
    const double cp = folderSyncTimed("cp '" + large + "' '" + w->dir.file("cp-large.bin") + "'");
    state.counters["cp_MiB_per_s"] = cp > 0 ? static_cast<double>(size >> 20) / cp : -1;
}
BENCHMARK(BM_LargeFileCopiedIntoAUntilWholeOnB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
