// The engine's status of local entries against the system's own tools, warm
// cache, in one run:
// - a 100,000-file tree in 1,000 folders walked with OvDirectoryReader and
//   OvFsFileStat::statEntry on every entry, beside find printing inode, size
//   and time of every entry of the same tree (goal: at least half of find's
//   entries/s);
// - getLongPathName of folded paths six deep with the listings cached, beside
//   the same with every listing read again (goal: warm at least 10x faster);
// - isReadable (faccessat) beside opening and closing the entry.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvBenchFind.h"
#include "OvDirectoryReader.h"
#include "OvFileNameHandler.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsPathResolver.h"
#include "OvPlatformFile.h"

namespace {

constexpr int kStatBenchFolders = 1000;
constexpr int kStatBenchFilesPerFolder = 100;
constexpr int kStatBenchDeepPaths = 64;

int statBenchRemove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The tree, made once for the whole run: folders f0000.. with files
// File00..; and Deep/Level1/.../Level5/File<n> for the path resolution.
class StatBenchTree {
public:
    static StatBenchTree& instance()
    {
        static StatBenchTree tree;
        return tree;
    }
    ~StatBenchTree() { ::nftw(m_root.c_str(), statBenchRemove, 64, FTW_DEPTH | FTW_PHYS); }

    const std::string& root() const { return m_root; }
    const std::vector<OvString>& foldedDeepPaths() const { return m_foldedDeep; }
    const std::string& oneFile() const { return m_oneFile; }

private:
    StatBenchTree()
    {
        const char* base = std::getenv("TMPDIR");
        m_root = std::string(base && *base ? base : "/tmp") + "/ovfsstatbench.XXXXXX";
        if (!::mkdtemp(m_root.data()))
            std::abort();
        char name[64];
        for (int f = 0; f < kStatBenchFolders; ++f) {
            std::snprintf(name, sizeof(name), "/f%04d", f);
            const std::string folder = m_root + name;
            if (::mkdir(folder.c_str(), 0755) != 0)
                std::abort();
            for (int i = 0; i < kStatBenchFilesPerFolder; ++i) {
                std::snprintf(name, sizeof(name), "/File%02d.txt", i);
                const int fd = ::open((folder + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, name, 8) != 8)
                    std::abort();
                ::close(fd);
            }
        }
        m_oneFile = m_root + "/f0000/File00.txt";
        std::string deep = m_root + "/Deep";
        ::mkdir(deep.c_str(), 0755);
        for (int level = 1; level <= 5; ++level) {
            deep += "/Level" + std::to_string(level);
            ::mkdir(deep.c_str(), 0755);
        }
        for (int i = 0; i < kStatBenchDeepPaths; ++i) {
            const std::string file = deep + "/Report" + std::to_string(i) + ".txt";
            const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ::close(fd);
            OvString folded = ovFromOsString(file);
            OvFileNameHandler::toUpperCase(folded);
            m_foldedDeep.push_back(folded);
        }
    }

    std::string m_root;
    std::string m_oneFile;
    std::vector<OvString> m_foldedDeep;
};

// Walks the tree, statEntry on every entry; the number of entries synced.
int64_t statBenchWalk(const OvString& root)
{
    int64_t entries = 0;
    OvDirectoryReader top(root);
    if (top.open() != 0)
        return -1;
    int error = 0;
    while (top.next(error) && error == 0) {
        OvString canonical;
        OvFsInfo info;
        const OvString folder = top.getEntryPath();
        if (OvFsFileStat::statEntry(folder, canonical, info) != 0)
            continue;
        ++entries;
        OvDirectoryReader reader(folder);
        if (reader.open() != 0)
            continue;
        while (reader.next(error) && error == 0) {
            if (OvFsFileStat::statEntry(reader.getEntryPath(), canonical, info) == 0)
                ++entries;
            benchmark::DoNotOptimize(info);
        }
    }
    return entries;
}

void BM_WalkWithStatEntry(benchmark::State& state)
{
    const OvString root = ovFromOsString(StatBenchTree::instance().root());
    // Warm: the system's caches and the resolver's listings, as find's run
    // after it finds them.
    statBenchWalk(root);
    int64_t entries = 0;
    for (auto _ : state) {
        const int64_t walked = statBenchWalk(root);
        if (walked < 0)
            state.SkipWithError("cannot list the tree");
        entries += walked;
    }
    state.SetItemsProcessed(entries);
    state.counters["entries"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WalkWithStatEntry)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);


void BM_FindPrintf(benchmark::State& state)
{
    ovBenchFindPrintf(state, StatBenchTree::instance().root());
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_GetLongPathNameWarm(benchmark::State& state)
{
    const auto& paths = StatBenchTree::instance().foldedDeepPaths();
    OvFsPathResolver resolver;
    OvString out;
    for (const OvString& p : paths)
        resolver.resolve(p, out);
    size_t i = 0;
    for (auto _ : state) {
        if (resolver.resolve(paths[i++ % paths.size()], out) != 0)
            state.SkipWithError("a path did not resolve");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetLongPathNameWarm)->Iterations(1000000);

void BM_GetLongPathNameCold(benchmark::State& state)
{
    const auto& paths = StatBenchTree::instance().foldedDeepPaths();
    OvFsPathResolver resolver;
    OvString out;
    size_t i = 0;
    for (auto _ : state) {
        resolver.clear();
        if (resolver.resolve(paths[i++ % paths.size()], out) != 0)
            state.SkipWithError("a path did not resolve");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetLongPathNameCold);

void BM_IsReadableAccess(benchmark::State& state)
{
    const std::string file = StatBenchTree::instance().oneFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(ovplatform::isReadable(file));
}
BENCHMARK(BM_IsReadableAccess);

void BM_IsReadableOpenClose(benchmark::State& state)
{
    const std::string file = StatBenchTree::instance().oneFile();
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(fd);
        if (fd >= 0)
            ::close(fd);
    }
}
BENCHMARK(BM_IsReadableOpenClose);

} // namespace

BENCHMARK_MAIN();
