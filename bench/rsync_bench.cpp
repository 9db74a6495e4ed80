// Delta generation of a 100 MiB file with 1 % of it changed in scattered
// runs, against the signature of its previous content: ours (signature load
// and a whole-file pass through the delta generator, output to a file URL)
// beside the command-line rsync tool's "delta" on the same files in the same
// run, both over librsync. The tool's "signature" and "patch" are timed too,
// for the other two steps of a differential upload. Counters give the
// signature and delta sizes as fractions of the file.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "OvPath.h"
#include "OvRsyncDeltaGenerator.h"
#include "OvRsyncFileProcessor.h"
#include "OvURL.h"
#include "OvURLHandle.h"

extern char** environ;

namespace {

constexpr int64_t kFileSize = int64_t(100) << 20;
// 1 % of the file, in runs of 4 KiB at random offsets.
constexpr int64_t kRunSize = 4096;
constexpr int64_t kRuns = kFileSize / 100 / kRunSize;

int64_t sizeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool runTool(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The old and new content and the tool's signature of the old, made once.
struct DeltaFiles {
    DeltaFiles()
    {
        char pattern[] = "/tmp/ov-rsync-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        std::mt19937_64 gen(424242);
        std::vector<uint64_t> words(static_cast<size_t>(kFileSize / 8));
        for (uint64_t& w : words)
            w = gen();
        write(basis(), words);
        auto* bytes = reinterpret_cast<unsigned char*>(words.data());
        for (int64_t i = 0; i < kRuns; ++i) {
            const uint64_t at = gen() % static_cast<uint64_t>(kFileSize - kRunSize);
            for (int64_t j = 0; j < kRunSize; ++j)
                bytes[at + static_cast<uint64_t>(j)] ^= 0xa5;
        }
        write(changed(), words);
        ok = runTool({"rdiff", "--force", "signature", basis(), signature()});
    }
    ~DeltaFiles() { std::system(("rm -rf " + dir).c_str()); }

    static void write(const std::string& path, const std::vector<uint64_t>& words)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(words.data(), 8, words.size(), f);
        std::fclose(f);
    }
    std::string basis() const { return dir + "/basis"; }
    std::string changed() const { return dir + "/changed"; }
    std::string signature() const { return dir + "/signature"; }
    std::string file(const char* name) const { return dir + "/" + name; }

    std::string dir;
    bool ok = false;
};

DeltaFiles& deltaFiles()
{
    static DeltaFiles files;
    return files;
}

void reportSizes(benchmark::State& state, const std::string& delta)
{
    const DeltaFiles& files = deltaFiles();
    state.counters["delta_pct"] = 100.0 * static_cast<double>(sizeOf(delta)) / static_cast<double>(kFileSize);
    state.counters["sig_pct"] =
        100.0 * static_cast<double>(sizeOf(files.signature())) / static_cast<double>(kFileSize);
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_DeltaGenerator100MiB(benchmark::State& state)
{
    DeltaFiles& files = deltaFiles();
    if (!files.ok) {
        state.SkipWithError("rdiff signature failed (is rdiff installed?)");
        return;
    }
    const std::string delta = files.file("delta-ours");
    for (auto _ : state) {
        OvRsyncSignature signature;
        OvRsyncFileProcessor::loadSignature(OvURL(OvPath(ovFromOsString(files.signature()))), signature);
        OvURLHandle out(OvURL(OvPath(ovFromOsString(delta))), 0, -1, false);
        OvURLHandle in(OvURL(OvPath(ovFromOsString(files.changed()))), 0, -1, false);
        OvRsyncDeltaGenerator generator(out, *signature);
        OvRsyncFileProcessor::processFull(generator, in, kFileSize);
    }
    reportSizes(state, delta);
}
BENCHMARK(BM_DeltaGenerator100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_RdiffDelta100MiB(benchmark::State& state)
{
    DeltaFiles& files = deltaFiles();
    const std::string delta = files.file("delta-tool");
    for (auto _ : state)
        if (!runTool({"rdiff", "--force", "delta", files.signature(), files.changed(), delta}))
            state.SkipWithError("rdiff delta failed");
    reportSizes(state, delta);
}
BENCHMARK(BM_RdiffDelta100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_RdiffSignature100MiB(benchmark::State& state)
{
    DeltaFiles& files = deltaFiles();
    for (auto _ : state)
        if (!runTool({"rdiff", "--force", "signature", files.basis(), files.file("signature-again")}))
            state.SkipWithError("rdiff signature failed");
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_RdiffSignature100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// Applies our delta, so the run also shows that it patches back.
void BM_RdiffPatch100MiB(benchmark::State& state)
{
    DeltaFiles& files = deltaFiles();
    const std::string delta = files.file("delta-ours");
    if (sizeOf(delta) < 0) {
        state.SkipWithError("no delta of ours to apply");
        return;
    }
    for (auto _ : state)
        if (!runTool({"rdiff", "--force", "patch", files.basis(), delta, files.file("patched")}))
            state.SkipWithError("rdiff patch failed");
    state.counters["identical"] = runTool({"cmp", "-s", files.changed(), files.file("patched")}) ? 1 : 0;
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_RdiffPatch100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

} // namespace

BENCHMARK_MAIN();
