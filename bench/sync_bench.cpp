// The sync layer's periodic and bulk costs: one "sync_status" publication
// with 10,000 pending uploads (goal: under 10 ms of CPU), and the upload
// queue's hash task on a 1 GiB file beside `openssl dgst -sha1` of the same
// file in the same run (goal: at least 0.9 of its throughput). The file lives
// in a temp dir and is removed at the end.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "OvBufCursor.h"
#include "OvFileGroup.h"
#include "OvFileHash.h"
#include "OvFileHashTask.h"
#include "OvLog.h"
#include "OvPlatformEventTypes.h"
#include "OvStorageAccess.h"
#include "OvSyncStatusManager.h"
#include "OvURL.h"
#include "OvURLHandle.h"

namespace {

constexpr int64_t kFileSize = int64_t(1) << 30;

// Storage keys name files on disk, read through the file device.
class FileStorage : public OvStorageAccess {
public:
    FileStorage() : m_previous(OvStorageAccess::install(this)) {}
    ~FileStorage() override { OvStorageAccess::install(m_previous); }
    int32_t size(const OvString&, int64_t& out) override
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return kStatusNotFound;
        out = st.st_size;
        return kStatusOk;
    }
    int32_t createReadTxn(const OvString&, uint64_t offset, std::unique_ptr<OvURLHandle>& out) override
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return 1;
        out = std::make_unique<OvURLHandle>(OvURL(OvPath(ovFromOsString(path))), static_cast<int64_t>(offset), -1,
                                            true);
        return kStatusOk;
    }
    std::string path;

private:
    OvStorageAccess* m_previous;
};

// The 1 GiB file, made once for every benchmark of the run.
struct BigFile {
    BigFile()
    {
        char pattern[] = "/tmp/ov-sync-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        storage.path = dir + "/big";
        std::FILE* f = std::fopen(storage.path.c_str(), "wb");
        std::vector<unsigned char> chunk(1 << 20);
        uint32_t x = 12345;
        for (int64_t written = 0; written < kFileSize; written += static_cast<int64_t>(chunk.size())) {
            for (auto& b : chunk)
                b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
            std::fwrite(chunk.data(), 1, chunk.size(), f);
        }
        std::fclose(f);
    }
    ~BigFile()
    {
        std::remove(storage.path.c_str());
        ::rmdir(dir.c_str());
    }
    std::string dir;
    FileStorage storage;
};

BigFile& bigFile()
{
    static BigFile file;
    return file;
}

void BM_HashTask1GiB(benchmark::State& state)
{
    BigFile& file = bigFile();
    for (auto _ : state) {
        std::unique_ptr<OvFileHash> hash = OvFileHashTask::hashStoredFile(L"file:big");
        if (!hash)
            state.SkipWithError("hash failed");
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
    (void)file;
}
BENCHMARK(BM_HashTask1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Baseline: the peer tool on the same file, output discarded.
void BM_OpensslDgstSha1_1GiB(benchmark::State& state)
{
    const std::string command = "openssl dgst -sha1 " + bigFile().storage.path + " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("openssl failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_OpensslDgstSha1_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A status manager holding count pending uploads, each of 1 MB; with active,
// each has reported progress and is copied into every publication.
std::unique_ptr<OvSyncStatusManager> statusWith(int count, bool active)
{
    OvSyncStatusManager::Environment env;
    env.syncConfigured = [] { return false; };
    auto manager = std::make_unique<OvSyncStatusManager>(env);
    for (int i = 0; i < count; ++i) {
        OvFileGroup group;
        const OvString path = L"/ov/7/g" + std::to_wstring(i);
        group.setPath(OvPath(path));
        group.setDn(L"file " + std::to_wstring(i));
        OvFileInfo info;
        info.setHaveLocalCopy(true);
        info.setTotalSize(1000000);
        group.getGlobalMap()[L"v1"] = info;
        manager->notifyFileUpdate(&group);
        if (active)
            manager->notifyUploadStatus(OvFileTransferStatusEvent(OvPath(path), L"v1", 0, 400, 1000000));
    }
    return manager;
}

void BM_SyncStatusPublication(benchmark::State& state)
{
    ovGetLogger(L"datastore.status")->setLevel(3);
    auto manager = statusWith(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        manager->updateStatus();
    state.counters["uploads"] = static_cast<double>(manager->getPendingUploadCount());
    state.counters["listed"] = static_cast<double>(manager->getActiveUploadCount());
}
BENCHMARK(BM_SyncStatusPublication)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
