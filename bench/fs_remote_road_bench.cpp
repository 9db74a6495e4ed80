// The disk side of a remote edit reaching a sync folder: 1,000 small files
// each swapped with its new content (ovplatform::replaceFile: the mode
// carried over, the old file linked to a backup name, the new one renamed
// over it, the folder synced) and the backup trashed, beside the same steps
// done directly (link, rename, trash) in the same run; the goal is at least
// 0.5 times the direct rate. The files are 4 KiB in /var/tmp; the trash is a
// fresh one below the benchmark's folder (XDG_DATA_HOME), emptied untimed
// between iterations, as are the files made again for the next one.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "OvPlatformFile.h"
#include "OvPlatformTrash.h"

namespace {

constexpr int kRoadBenchFiles = 1000;
constexpr size_t kRoadBenchFileSize = 4096;

int roadBenchRemoveOne(const char* path, const struct stat*, int type, struct FTW*)
{
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

void roadBenchRemoveTree(const std::string& path)
{
    ::nftw(path.c_str(), roadBenchRemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

bool roadBenchWrite(const std::string& path, char fill)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string bytes(kRoadBenchFileSize, fill);
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

// One folder of files with their new content beside them, and the trash
// their backups go to, for the whole run.
struct RoadBenchWorld {
    RoadBenchWorld()
    {
        std::string pattern = "/var/tmp/ov-remote-road-bench-XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            return;
        root = pattern;
        data = root + "/data";
        folder = root + "/folder";
        if (::mkdir(data.c_str(), 0700) != 0 || ::mkdir(folder.c_str(), 0700) != 0)
            return;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ready = true;
    }
    ~RoadBenchWorld()
    {
        if (!root.empty())
            roadBenchRemoveTree(root);
    }

    std::string file(int i, const char* suffix) const { return folder + "/file" + std::to_string(i) + suffix; }

    // Every file with its new content beside it, and an empty trash.
    bool prepare()
    {
        roadBenchRemoveTree(data + "/Trash");
        for (int i = 0; i < kRoadBenchFiles; ++i) {
            if (!roadBenchWrite(file(i, ".txt"), 'o') || !roadBenchWrite(file(i, ".new"), 'n'))
                return false;
        }
        return true;
    }

    bool ready = false;
    std::string root;
    std::string data;
    std::string folder;
};

RoadBenchWorld& roadBenchWorld()
{
    static RoadBenchWorld world;
    return world;
}

template <typename Swap>
void roadBenchRun(benchmark::State& state, Swap swap)
{
    RoadBenchWorld& world = roadBenchWorld();
    if (!world.ready) {
        state.SkipWithError("no benchmark folder in /var/tmp");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!world.prepare()) {
            state.SkipWithError("could not write the files");
            return;
        }
        state.ResumeTiming();
        for (int i = 0; i < kRoadBenchFiles; ++i) {
            const std::string p = world.file(i, ".txt");
            const std::string b = world.file(i, ".bak");
            if (!swap(p, world.file(i, ".new"), b) || !ovplatform::moveToTrash(b)) {
                state.SkipWithError("a swap or its trashing failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRoadBenchFiles);
}

void BM_SwapThroughReplaceFile(benchmark::State& state)
{
    roadBenchRun(state, [](const std::string& p, const std::string& s, const std::string& b) {
        return ovplatform::replaceFile(p, s, b);
    });
}
BENCHMARK(BM_SwapThroughReplaceFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// The baseline: the same link, rename and trashing with nothing around them.
void BM_SwapByLinkAndRename(benchmark::State& state)
{
    roadBenchRun(state, [](const std::string& p, const std::string& s, const std::string& b) {
        return ::link(p.c_str(), b.c_str()) == 0 && ::rename(s.c_str(), p.c_str()) == 0;
    });
}
BENCHMARK(BM_SwapByLinkAndRename)->Unit(benchmark::kMillisecond)->Iterations(5);

// The baseline with the folder synced after each rename, as the swap does so
// that a crash never finds the name without either content: where the gap
// to the swap lies.
void BM_SwapByLinkRenameAndFolderSync(benchmark::State& state)
{
    roadBenchRun(state, [](const std::string& p, const std::string& s, const std::string& b) {
        if (::link(p.c_str(), b.c_str()) != 0 || ::rename(s.c_str(), p.c_str()) != 0)
            return false;
        const int fd = ::open(p.substr(0, p.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return synced;
    });
}
BENCHMARK(BM_SwapByLinkRenameAndFolderSync)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
