// Moving a 1 GiB version's file out of its cache (releaseFile) and into it
// (moveToCache) beside the peer tools, in the same run: within one file
// system beside `mv` of the same file (the goal is a rename: at most mv's
// time plus 10 ms), and between a tmpfs (/dev/shm) and the disk beside `cp`
// then `rm` (the goal is at least 0.8 times their rate). Where /dev/shm is
// not a file system of its own, the cross ones are skipped with a message.
// Each iteration times one move; the move back that readies the next one is
// not timed.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "OvBenchLogin.h"
#include "OvDatastoreSession.h"
#include "OvFileCache.h"
#include "OvFileCacheManager.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileReference.h"
#include "OvLocalStorageProvider.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvLogManager.h"
#include "OvMemDatabase.h"
#include "OvStorageManager.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"

namespace {

constexpr int64_t kFileSize = int64_t(1) << 30;
const wchar_t* const kCache = L"large_file";
const OvString kKey = L"!7_1";

std::string makeTempDir(const std::string& base)
{
    std::string pattern = base + "/ov-file-moves-bench-XXXXXX";
    return ::mkdtemp(&pattern[0]) ? pattern : std::string();
}

bool sameDevice(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// A file of size bytes that are not all one value (no sparse shortcut).
void writeFile(const std::string& path, int64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7 + 3);
    for (int64_t done = 0; done < size; done += static_cast<int64_t>(chunk.size()))
        if (::write(fd, chunk.data(), chunk.size()) < 0)
            break;
    ::close(fd);
}

OvString keyOf(const std::string& path)
{
    OvString key;
    OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(path)), key);
    return key;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// The cache manager over a memory volume at "/", its cache directory under
// cacheBase and the sync folder under folderBase, with one version of 1 GiB
// booked in the cache. Made once per benchmark.
struct MoveWorld {
    MoveWorld(const std::string& cacheBase, const std::string& folderBase)
        : cacheDir(makeTempDir(cacheBase)), folderDir(makeTempDir(folderBase))
    {
        OvLogManager::instance().getRoot()->setLevel(3);
        ovBenchLogIn();
        OvThreadTaskManager::instance()->start();
        ovBenchMountMemoryVolume();
        OvStorageManager::instance().setExceptions(false);
        OvStorageManager::instance().addProvider(OvLocalStorageProvider::forDirectory(OvPath(ovFromOsString(cacheDir))));
        folderProvider = OvLocalStorageProvider::forDirectory(OvPath(ovFromOsString(folderDir)));

        OvFileCacheManager& manager = OvFileCacheManager::instance();
        manager.setEnabled(true);
        manager.setDatabase(std::make_unique<OvMemDatabase>());
        manager.start();
        manager.setCacheLimit(kCache, 4 * kFileSize);

        // The version starts in the sync folder and moves into the cache.
        folderFile = folderDir + "/big.bin";
        writeFile(folderFile, kFileSize);
        OvFileGroup group;
        group.setPath(OvPath(L"/ov/7/big"));
        group.setDn(L"big");
        OvFileInfo info;
        info.setTotalSize(kFileSize);
        info.setLocalSize(kFileSize);
        info.setHaveLocalCopy(true);
        info.setPresentOnServer(true);
        info.setCacheName(OvFileInfo::kCacheNone);
        info.setStorageKey(keyOf(folderFile));
        group.addGlobalFile(kKey, info);
        session.open(ovBenchSuperToken());
        session.saveObject(group, 0);
        ok = intoCache() == 0;
    }
    ~MoveWorld()
    {
        session.close();
        OvFileCacheManager::resetInstance();
        OvStorageManager::resetInstance();
        OvVolumeManager::instance()->dropVolumes();
        run("rm -rf " + quoted(cacheDir) + " " + quoted(folderDir));
    }

    std::unique_ptr<OvFileGroup> current()
    {
        std::unique_ptr<OvFileGroup> group;
        OvFileInfo* info = nullptr;
        OvFileCacheManager::instance().lookupInfo(OvPath(L"/ov/7/big"), kKey, group, info);
        return group;
    }

    int intoCache()
    {
        std::unique_ptr<OvFileGroup> group = current();
        return group ? OvFileCacheManager::instance().moveToCache(kCache, *group, kKey, OvPath(ovFromOsString(folderFile)))
                     : -1;
    }

    int outOfCache()
    {
        std::unique_ptr<OvFileGroup> group = current();
        if (!group)
            return -1;
        OvFileCacheManager::instance().getCache(kCache)->addReference(group->getPath(), kKey);
        auto reference = std::make_unique<OvFileReference>(std::move(group), kKey);
        return OvFileCacheManager::instance().releaseFile(std::move(reference), OvPath(ovFromOsString(folderFile)),
                                                          *folderProvider);
    }

    std::string cacheDir;
    std::string folderDir;
    std::string folderFile;
    std::unique_ptr<OvLocalStorageProvider> folderProvider;
    OvDatastoreSession session{OvThreadTaskManager::instance()};
    bool ok = false;
};

const char* const kShm = "/dev/shm";
const char* const kDisk = "/var/tmp";

bool crossAvailable(benchmark::State& state)
{
    if (sameDevice(kShm, kDisk)) {
        state.SkipWithError("skipped: /dev/shm is not a file system of its own here");
        return false;
    }
    return true;
}

enum class Direction { Release, MoveIn };

// Times one direction of the move per iteration; the other one, untimed,
// readies the next.
void timeMoves(benchmark::State& state, MoveWorld& world, Direction direction)
{
    if (!world.ok) {
        state.SkipWithError("could not set up the cached version");
        return;
    }
    if (direction == Direction::MoveIn && world.outOfCache() != 0) {
        state.SkipWithError("could not release the version");
        return;
    }
    for (auto _ : state) {
        const int status = direction == Direction::Release ? world.outOfCache() : world.intoCache();
        state.PauseTiming();
        if (status != 0) {
            state.SkipWithError("the move failed");
            break;
        }
        const int back = direction == Direction::Release ? world.intoCache() : world.outOfCache();
        if (back != 0) {
            state.SkipWithError("the move back failed");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

enum class Command { Mv, CpRm, CpSyncRm };

// The same file moved by the peer commands, there and back.
void timeCommands(benchmark::State& state, const std::string& fromBase, const std::string& toBase, Command command)
{
    const std::string from = makeTempDir(fromBase);
    const std::string to = makeTempDir(toBase);
    const std::string a = from + "/big.bin";
    const std::string b = to + "/big.bin";
    writeFile(a, kFileSize);
    run("sync " + quoted(a));
    auto moving = [command](const std::string& from, const std::string& to) {
        if (command == Command::Mv)
            return "mv " + quoted(from) + " " + quoted(to);
        return "cp " + quoted(from) + " " + quoted(to) + (command == Command::CpSyncRm ? " && sync " + quoted(to) : "")
               + " && rm " + quoted(from);
    };
    const std::string there = moving(a, b);
    // The file each timed command starts from is on the disk, as a cached
    // file or one in a sync folder is (unlinking a file whose blocks were
    // never allocated costs far less).
    const std::string back = command == Command::Mv ? moving(b, a)
                                                    : "cp " + quoted(b) + " " + quoted(a) + " && sync " + quoted(a)
                                                          + " && rm " + quoted(b);
    for (auto _ : state) {
        run(there);
        state.PauseTiming();
        run(back);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
    run("rm -rf " + quoted(from) + " " + quoted(to));
}

void BM_ReleaseFileSameFs(benchmark::State& state)
{
    MoveWorld world(kDisk, kDisk);
    timeMoves(state, world, Direction::Release);
}
BENCHMARK(BM_ReleaseFileSameFs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_MoveToCacheSameFs(benchmark::State& state)
{
    MoveWorld world(kDisk, kDisk);
    timeMoves(state, world, Direction::MoveIn);
}
BENCHMARK(BM_MoveToCacheSameFs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_MvSameFs(benchmark::State& state) { timeCommands(state, kDisk, kDisk, Command::Mv); }
BENCHMARK(BM_MvSameFs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Out of a cache on the disk into a folder on the tmpfs, and back in.
void BM_ReleaseFileAcrossFs(benchmark::State& state)
{
    if (!crossAvailable(state))
        return;
    MoveWorld world(kDisk, kShm);
    timeMoves(state, world, Direction::Release);
}
BENCHMARK(BM_ReleaseFileAcrossFs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MoveToCacheAcrossFs(benchmark::State& state)
{
    if (!crossAvailable(state))
        return;
    MoveWorld world(kDisk, kShm);
    timeMoves(state, world, Direction::MoveIn);
}
BENCHMARK(BM_MoveToCacheAcrossFs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CpRmDiskToShm(benchmark::State& state)
{
    if (!crossAvailable(state))
        return;
    timeCommands(state, kDisk, kShm, Command::CpRm);
}
BENCHMARK(BM_CpRmDiskToShm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CpRmShmToDisk(benchmark::State& state)
{
    if (!crossAvailable(state))
        return;
    timeCommands(state, kShm, kDisk, Command::CpRm);
}
BENCHMARK(BM_CpRmShmToDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The moves write through (the copy is on the disk when they return): cp
// with the same flush, for comparison.
void BM_CpSyncRmShmToDisk(benchmark::State& state)
{
    if (!crossAvailable(state))
        return;
    timeCommands(state, kShm, kDisk, Command::CpSyncRm);
}
BENCHMARK(BM_CpSyncRmShmToDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
