// The HTTP device against the curl program, both streaming 1 GiB over
// loopback from and to the same storage service stand-in in the same run:
// a GET read through the device in 1 MiB requests beside `curl -o
// /dev/null`, and a chunked PUT written in 1 MiB chunks beside `curl -T -`
// fed from a pipe.
#include <cstdint>
#include <memory>
#include <string>

#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvCURLLifecycle.h"
#include "OvHttpURLDevice.h"
#include "OvTestStorageService.h"
#include "OvURL.h"

extern char** environ;

namespace {

constexpr int64_t kBytes = int64_t(1) << 30;
constexpr int64_t kChunk = int64_t(1) << 20;

OvTestStorageService& service()
{
    static const bool s_curlReady = [] {
        OvCURLLifecycle::instance().initialize();
        return true;
    }();
    (void)s_curlReady;
    // Stopped at exit by its destructor.
    static OvTestStorageService s_service;
    return s_service;
}

bool runShell(const std::string& command)
{
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void finish(benchmark::State& state, bool ok)
{
    if (!ok)
        state.SkipWithError("transfer failed");
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_GetDevice(benchmark::State& state)
{
    const std::string url = service().url("/bytes/" + std::to_string(kBytes));
    bool ok = service().isRunning();
    for (auto _ : state) {
        OvHttpURLDevice device(OvURL(OvString(url.begin(), url.end())), 0, -1);
        device.open(true);
        // One segment of the read size, which the allocator hands back after
        // each read, as the content hasher reads.
        OvBuf buffer(false, static_cast<uint32_t>(kChunk));
        OvBufCursor writer(buffer);
        OvBufCursor reader(buffer);
        int64_t total = 0;
        int64_t n;
        while ((n = device.read(writer, kChunk)) > 0) {
            total += n;
            reader.skip(static_cast<uint32_t>(n));
        }
        device.close(false);
        ok = ok && n == 0 && total == kBytes;
    }
    finish(state, ok);
}

void BM_GetCurl(benchmark::State& state)
{
    const std::string url = service().url("/bytes/" + std::to_string(kBytes));
    bool ok = service().isRunning();
    for (auto _ : state)
        ok = ok && runShell("curl -sSf --http1.1 -o /dev/null '" + url + "'");
    finish(state, ok);
}

void BM_PutDevice(benchmark::State& state)
{
    const std::string url = service().url("/sink/device");
    const std::string chunk(static_cast<size_t>(kChunk), 'x');
    bool ok = service().isRunning();
    for (auto _ : state) {
        OvHttpURLDevice device(OvURL(OvString(url.begin(), url.end())), 0, -1);
        device.open(false);
        OvBuf buffer(false, 65536);
        OvBufCursor writer(buffer);
        OvBufCursor reader(buffer);
        for (int64_t sent = 0; ok && sent < kBytes; sent += kChunk) {
            writer.write(chunk.data(), static_cast<uint32_t>(kChunk));
            ok = device.write(reader, kChunk) == kChunk;
        }
        try {
            device.close(!ok);
        } catch (...) {
            ok = false;
        }
    }
    finish(state, ok);
}

void BM_PutCurl(benchmark::State& state)
{
    const std::string url = service().url("/sink/curl");
    bool ok = service().isRunning();
    for (auto _ : state)
        ok = ok && runShell("head -c " + std::to_string(kBytes) + " /dev/zero | curl -sSf --http1.1 -o /dev/null -T - '" +
                            url + "'");
    finish(state, ok);
}

} // namespace

BENCHMARK(BM_GetCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GetDevice)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PutCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PutDevice)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
