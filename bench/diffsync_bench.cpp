// A changed 100 MiB file sent as a delta over loopback: a client computer
// (ovtestclient, differential sync manager on) holds the file's first
// version on an ovserver with its differential sync role; 1 % of the bytes
// change in 100 runs spread over the file, and the new version goes up as a
// delta (signature from the service, delta on the client, patch and hash
// check on the service). Beside it, in the same run and on the same files,
// the rdiff command's three steps one after another: signature, delta,
// patch. Counters: the bytes the client sent for the change, the share of
// the file they are, and the signature's size.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestScatteredChange.h"
#include "OvTestServer.h"

namespace {

using DiffBenchClock = std::chrono::steady_clock;

constexpr int64_t kDiffBenchFileBytes = 100LL * 1024 * 1024;

std::string diffBenchBytes(bool changed)
{
    std::string bytes(static_cast<size_t>(kDiffBenchFileBytes), '\0');
    uint64_t x = 88172645463325252ULL;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    if (changed)
        ovScatterOnePercent(bytes);
    return bytes;
}

struct DiffBenchFiles {
    OvTempDir dir;
    std::string oldFile = dir.file("old");
    std::string newFile = dir.file("new");

    DiffBenchFiles()
    {
        std::ofstream(oldFile, std::ios::binary) << diffBenchBytes(false);
        std::ofstream(newFile, std::ios::binary) << diffBenchBytes(true);
    }
};

DiffBenchFiles& diffBenchFiles()
{
    static DiffBenchFiles s_files;
    return s_files;
}

int64_t diffBenchSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

uint64_t diffBenchNumber(const std::string& answer)
{
    return answer.compare(0, 3, "ok ") == 0 ? std::stoull(answer.substr(3)) : 0;
}

void BM_DifferentialUpload(benchmark::State& state)
{
    DiffBenchFiles& files = diffBenchFiles();
    for (auto _ : state) {
        OvTestServer::Options options = OvTestServer::clientService();
        options.extraConfig += "<diff_sync_service enabled=\"true\"/>";
        OvTestServer server(options);
        if (!server.start()) {
            state.SkipWithError("the server did not start");
            return;
        }
        OvTestClient client(server);
        client.setExtraConfig("<diff_sync_manager enabled=\"true\"/>");
        if (!client.start()) {
            state.SkipWithError("the client did not start");
            return;
        }
        const std::string pushed = client.command("pushfile f " + files.oldFile + " 600", 700).back();
        if (pushed.compare(0, 3, "ok ") != 0 || !client.ok("candiffsync f")) {
            state.SkipWithError(("the first version did not go up: " + pushed).c_str());
            return;
        }
        const uint64_t sentBefore = diffBenchNumber(client.command("sentbytes").back());
        const auto start = DiffBenchClock::now();
        const std::string added = client.command("addfile f " + files.newFile).back();
        if (added.compare(0, 3, "ok ") != 0 || !client.ok("waitupload f " + added.substr(3) + " 600", 700)) {
            state.SkipWithError("the change did not go up");
            return;
        }
        const double seconds = std::chrono::duration<double>(DiffBenchClock::now() - start).count();
        const uint64_t sent = diffBenchNumber(client.command("sentbytes").back()) - sentBefore;
        state.SetIterationTime(seconds);
        state.counters["sent_bytes"] = static_cast<double>(sent);
        state.counters["sent_percent"] = 100.0 * static_cast<double>(sent) / static_cast<double>(kDiffBenchFileBytes);
        client.quit();
        server.stop();
    }
}
BENCHMARK(BM_DifferentialUpload)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The baseline: the command-line tool's signature, delta and patch.
void BM_RdiffThreeSteps(benchmark::State& state)
{
    DiffBenchFiles& files = diffBenchFiles();
    const std::string sig = files.dir.file("sig");
    const std::string delta = files.dir.file("delta");
    const std::string out = files.dir.file("out");
    for (auto _ : state) {
        const auto start = DiffBenchClock::now();
        if (std::system(("rdiff -f signature " + files.oldFile + " " + sig).c_str()) != 0 ||
            std::system(("rdiff -f delta " + sig + " " + files.newFile + " " + delta).c_str()) != 0 ||
            std::system(("rdiff -f patch " + files.oldFile + " " + delta + " " + out).c_str()) != 0) {
            state.SkipWithError("rdiff failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(DiffBenchClock::now() - start).count());
        state.counters["signature_bytes"] = static_cast<double>(diffBenchSize(sig));
        state.counters["delta_bytes"] = static_cast<double>(diffBenchSize(delta));
    }
}
BENCHMARK(BM_RdiffThreeSteps)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
