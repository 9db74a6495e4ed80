// Stored file content through the storage manager and the file device, each
// beside the peer tool on the same 1 GiB file in the same run (page cache
// warm after the first pass): the Merkle hash of a stored file against
// "openssl dgst -sha1", and the manager's copy between two "file://" keys
// against "cp".
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "OvFileGroup.h"
#include "OvFileHash.h"
#include "OvFileHashTask.h"
#include "OvFileInfo.h"
#include "OvLocalStorageProvider.h"
#include "OvLog.h"
#include "OvStorageManager.h"

namespace {

// Four benchmarks share one generated file of 2^30 bytes, which the first of them to ask for it
// builds and which stays until the process exits. One pair hashes it, in-process through
// OvFileHashTask and by running openssl; the other copies it, through OvStorageManager::copyFile
// and by running cp. The in-process side addresses the file by storage key, the tools by plain
// path. Each benchmark reports iterations times file size as bytes processed, so the two rates of
// a pair compare directly.
constexpr int64_t kStoredFileSize = int64_t(1) << 30;

// The 1 GiB file in a directory that a local provider serves.
struct StoredBigFile {
    StoredBigFile()
    {
        char pattern[] = "/tmp/ov-storage-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        path = dir + "/big";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::vector<unsigned char> chunk(1 << 20);
        // The fixed seed gives the same bytes in every run, and x carries over from one 1 MiB
        // chunk to the next, so the 1024 chunks do not repeat one block.
        uint32_t x = 54321;
        for (int64_t written = 0; written < kStoredFileSize; written += static_cast<int64_t>(chunk.size())) {
            for (auto& b : chunk)
                b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
            std::fwrite(chunk.data(), 1, chunk.size(), f);
        }
        std::fclose(f);
        OvStorageManager& storage = OvStorageManager::instance();
        // The provider's root is the store subdirectory, so big lies outside it and is reached by
        // a key made from its full path.
        storage.addProvider(OvLocalStorageProvider::forDirectory(OvPath(ovFromOsString(dir + "/store"))));
        OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(path)), key);
    }
    ~StoredBigFile()
    {
        std::system(("rm -rf " + dir).c_str());
    }
    std::string dir;
    std::string path;
    OvString key;
};

StoredBigFile& storedBigFile()
{
    // Built on the first call, which each benchmark makes before its timed loop, so writing the
    // file is not measured. The destructor removes the whole directory at normal exit.
    static StoredBigFile file;
    return file;
}

void BM_MerkleHashThroughStorageManager1GiB(benchmark::State& state)
{
    ovGetLogger(L"datastore")->setLevel(3);
    const OvString key = storedBigFile().key;
    for (auto _ : state) {
        std::unique_ptr<OvFileHash> hash = OvFileHashTask::hashStoredFile(key);
        if (!hash)
            state.SkipWithError("hash failed");
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(state.iterations() * kStoredFileSize);
}
BENCHMARK(BM_MerkleHashThroughStorageManager1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpensslDgstSha1Stored1GiB(benchmark::State& state)
{
    const std::string command = "openssl dgst -sha1 " + storedBigFile().path + " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("openssl failed");
    }
    state.SetBytesProcessed(state.iterations() * kStoredFileSize);
}
// Real time matters here: the hashing happens in a child process, whose CPU time would not show up
// in this thread's.
BENCHMARK(BM_OpensslDgstSha1Stored1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CopyFileThroughStorageManager1GiB(benchmark::State& state)
{
    ovGetLogger(L"datastore")->setLevel(3);
    StoredBigFile& file = storedBigFile();
    OvFileInfo source;
    source.setStorageKey(file.key);
    OvFileGroup group;
    group.setPath(OvPath(L"/ov/5/copy"));
    // The group needs an entry under the same version key that copyFile is given below.
    group.getGlobalMap()[L"!1_1"] = OvFileInfo();
    for (auto _ : state) {
        OvString key;
        OvString storageClass;
        if (OvStorageManager::instance().copyFile(group, source, L"!1_1", nullptr, key, storageClass) != 0)
            state.SkipWithError("copy failed");
        // Deleting each copy keeps disk use at about two files, and the pause keeps the deletion
        // out of the copy's time.
        state.PauseTiming();
        OvStorageManager::instance().removeFile(key);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kStoredFileSize);
}
BENCHMARK(BM_CopyFileThroughStorageManager1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CpStored1GiB(benchmark::State& state)
{
    StoredBigFile& file = storedBigFile();
    const std::string copy = file.dir + "/cp-copy";
    const std::string command = "cp " + file.path + " " + copy;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
        state.PauseTiming();
        std::remove(copy.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kStoredFileSize);
}
BENCHMARK(BM_CpStored1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
