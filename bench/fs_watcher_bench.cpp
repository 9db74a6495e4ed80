// The watcher's side of the engine against plain file calls, in one run:
// - recycling 1,000 files to the trash (OvFsRecycler, a description written
//   and one rename each) beside renaming each file into another folder and
//   writing 100 bytes beside it, the least that trashing a file can cost
//   (goal: at least half the plain calls' files/s).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvFsRecycler.h"
#include "OvString.h"

namespace {

constexpr int kWatcherBenchFiles = 1000;

int watcherBenchRemove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void watcherBenchEmpty(const std::string& dir)
{
    ::nftw(dir.c_str(), watcherBenchRemove, 64, FTW_DEPTH | FTW_PHYS);
    if (::mkdir(dir.c_str(), 0700) != 0)
        std::abort();
}

// A work folder and a trash of the benchmark's own, on one file system: the
// data home points into it, so no real trash is touched.
class WatcherBenchPlace {
public:
    static WatcherBenchPlace& instance()
    {
        static WatcherBenchPlace place;
        return place;
    }
    ~WatcherBenchPlace() { ::nftw(m_root.c_str(), watcherBenchRemove, 64, FTW_DEPTH | FTW_PHYS); }

    const std::string& source() const { return m_source; }
    const std::string& target() const { return m_target; }
    const std::string& trash() const { return m_trash; }
    const std::vector<std::string>& names() const { return m_names; }

    // Makes the files to move (8 bytes each) in an empty source folder.
    void makeFiles()
    {
        watcherBenchEmpty(m_source);
        for (const std::string& name : m_names) {
            const int fd = ::open((m_source + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "content\n", 8) != 8)
                std::abort();
            ::close(fd);
        }
    }

private:
    WatcherBenchPlace()
    {
        const char* base = std::getenv("TMPDIR");
        m_root = std::string(base && *base ? base : "/tmp") + "/ovfswatcherbench.XXXXXX";
        if (!::mkdtemp(m_root.data()))
            std::abort();
        m_source = m_root + "/source";
        m_target = m_root + "/target";
        m_trash = m_root + "/data/Trash";
        ::mkdir((m_root + "/data").c_str(), 0700);
        ::setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        char name[32];
        for (int i = 0; i < kWatcherBenchFiles; ++i) {
            std::snprintf(name, sizeof(name), "Report %04d.txt", i);
            m_names.push_back(name);
        }
    }

    std::string m_root;
    std::string m_source;
    std::string m_target;
    std::string m_trash;
    std::vector<std::string> m_names;
};

void BM_RecycleToTrash(benchmark::State& state)
{
    WatcherBenchPlace& place = WatcherBenchPlace::instance();
    std::vector<OvString> paths;
    for (const std::string& name : place.names())
        paths.push_back(ovFromOsString(place.source() + "/" + name));
    for (auto _ : state) {
        state.PauseTiming();
        place.makeFiles();
        watcherBenchEmpty(place.trash());
        state.ResumeTiming();
        for (const OvString& path : paths) {
            if (!OvFsRecycler::moveToRecycleBin(path, false)) {
                state.SkipWithError("recycling failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kWatcherBenchFiles);
}
BENCHMARK(BM_RecycleToTrash)->Unit(benchmark::kMillisecond);

// The baseline: per file one exclusive create with 100 bytes written and
// one rename, the calls a trashed file cannot do without.
void BM_RenameAndWriteBaseline(benchmark::State& state)
{
    WatcherBenchPlace& place = WatcherBenchPlace::instance();
    const std::string bytes(100, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        place.makeFiles();
        watcherBenchEmpty(place.target());
        state.ResumeTiming();
        for (const std::string& name : place.names()) {
            const std::string beside = place.target() + "/" + name + ".info";
            const int fd = ::open(beside.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
                state.SkipWithError("writing failed");
                return;
            }
            ::close(fd);
            if (::rename((place.source() + "/" + name).c_str(), (place.target() + "/" + name).c_str()) != 0) {
                state.SkipWithError("renaming failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kWatcherBenchFiles);
}
BENCHMARK(BM_RenameAndWriteBaseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
