// The start scan of an unchanged tree whose records are all in fslink.db,
// against the system's own walk, warm cache, in one run:
// - the scanner and its reconciliator over 100,000 files in 1,000 folders
//   (every entry listed, stated, compared with its record and re-stamped with
//   the run's reconcile change id, then the pass over unvisited records);
// - find printing inode, size and write time of every entry of the same tree.
// Goal: the scan at least 0.2x find's entries/s. OV_BENCH_SCAN_FOLDERS sets
// the number of folders (100 files each).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvBenchFind.h"
#include "OvDsId.h"
#include "OvFileNameHandler.h"
#include "OvFsDb.h"
#include "OvFsInfo.h"
#include "OvFsRootFolderMap.h"
#include "OvFsScanner.h"
#include "OvFsWatcherListener.h"
#include "OvPath.h"
#include "OvString.h"
#include "OvThreadTaskManager.h"

namespace {

constexpr int kScanBenchFilesPerFolder = 100;

int scanBenchFolders()
{
    const char* value = std::getenv("OV_BENCH_SCAN_FOLDERS");
    const int folders = value ? std::atoi(value) : 0;
    return folders > 0 ? folders : 1000;
}

int scanBenchRemove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The engine's local side as the scanner meets it: an entry first seen gets
// a record (the first scan fills the database); anything else is counted,
// since an unchanged tree should give none.
class ScanBenchEngine : public OvFsWatcherListener {
public:
    explicit ScanBenchEngine(OvFsDb& db) : m_db(db) {}

    void handleAdd(const OvString&, OvFsInfo& info, OvFsInfo* stored) override
    {
        if (stored) {
            ++changes;
            return;
        }
        OvFsInfo record = info;
        record.setDsId(OvDsId(L"/ov/1/f" + std::to_wstring(++m_next)));
        m_db.saveFileRecord(record);
    }
    void handleDelete(const OvString&, OvFsInfo*) override { ++changes; }
    void handleMove(const OvString&, const OvString&, OvFsInfo&, OvFsInfo*) override { ++changes; }
    void handleEdit(const OvString&, OvFsInfo&, OvFsInfo*) override { ++changes; }
    void freeXattrs(const OvString&, OvFsInfo&, std::unique_ptr<OvXattrSet>, OvFsInfo*) override {}
    void rescanVolume(const OvString&) override { ++changes; }

    std::atomic<int64_t> changes{0};

private:
    OvFsDb& m_db;
    int64_t m_next = 0;
};

// The tree and its records, made once for the whole run.
class ScanBenchSetup {
public:
    static ScanBenchSetup& instance()
    {
        static ScanBenchSetup setup;
        return setup;
    }
    ~ScanBenchSetup()
    {
        m_fs.stop();
        ::nftw(m_dir.c_str(), scanBenchRemove, 64, FTW_DEPTH | FTW_PHYS);
    }

    const std::string& tree() const { return m_tree; }
    int64_t entries() const { return m_entries; }

    // One start scan: a fresh scanner, from the queued root to the end of
    // the pass over unvisited records; under a new reconcile change id (a
    // start's: every unchanged record is re-stamped) or the last one (where
    // the time goes without the re-stamps).
    void scan(bool newChid = true)
    {
        if (newChid)
            ++m_chid;
        OvFsReconciliator::Context context;
        context.engine = &m_engine;
        context.db = &m_db;
        context.roots = &m_roots;
        context.reconcileChid = [this] { return m_chid.load(); };
        OvFsScanner scanner(&m_fs, nullptr, context);
        scanner.setRootFolderMap(&m_roots);
        scanner.scheduleScan(m_folded);
        scanner.start();
        scanner.waitForTasks();
    }
    int64_t changes() const { return m_engine.changes.load(); }

private:
    ScanBenchSetup()
    {
        if (::mkdir(m_tree.c_str(), 0755) != 0)
            std::abort();
        char name[64];
        const int folders = scanBenchFolders();
        for (int f = 0; f < folders; ++f) {
            std::snprintf(name, sizeof(name), "/f%04d", f);
            const std::string folder = m_tree + name;
            if (::mkdir(folder.c_str(), 0755) != 0)
                std::abort();
            for (int i = 0; i < kScanBenchFilesPerFolder; ++i) {
                std::snprintf(name, sizeof(name), "/File%02d.txt", i);
                const int fd = ::open((folder + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, name, 8) != 8)
                    std::abort();
                ::close(fd);
            }
        }
        // Every entry below the root, as find lists them (the root itself too).
        m_entries = static_cast<int64_t>(folders) * (kScanBenchFilesPerFolder + 1) + 1;
        if (!m_db.initialize())
            std::abort();
        m_db.setReconcileChidSource([this] { return m_chid.load(); });
        m_folded = ovFromOsString(m_tree);
        OvFileNameHandler::toUpperCase(m_folded);
        m_roots.insert(m_folded, OvDsId(L"/ov/1/root"));
        m_fs.setNumThreads(1);
        m_fs.start();
        // The first scan finds every entry new and records it.
        scan();
    }

    static std::string makeDirectory()
    {
        const char* base = std::getenv("TMPDIR");
        std::string dir = std::string(base && *base ? base : "/tmp") + "/ovfsscanbench.XXXXXX";
        if (!::mkdtemp(dir.data()))
            std::abort();
        return dir;
    }

    std::string m_dir{makeDirectory()};
    std::string m_tree{m_dir + "/tree"};
    OvString m_folded;
    int64_t m_entries = 0;
    std::atomic<uint64_t> m_chid{1};
    OvFsDb m_db{OvPath(ovFromOsString(m_dir + "/fslink.db"), L'/'), nullptr};
    ScanBenchEngine m_engine{m_db};
    OvFsRootFolderMap m_roots;
    OvThreadTaskManager m_fs{L"fs", nullptr};
};

// Arg 1: a start's scan; 0: the same walk and comparisons with every
// record stamped already.
void BM_StartScanUnchangedTree(benchmark::State& state)
{
    ScanBenchSetup& setup = ScanBenchSetup::instance();
    const bool restamp = state.range(0) != 0;
    // Warm: the system's caches, as find's run after it finds them.
    setup.scan();
    const int64_t before = setup.changes();
    for (auto _ : state)
        setup.scan(restamp);
    if (setup.changes() != before)
        state.SkipWithError("the unchanged tree gave the engine changes");
    state.SetItemsProcessed(setup.entries() * static_cast<int64_t>(state.iterations()));
    state.counters["entries"] = static_cast<double>(setup.entries());
}
BENCHMARK(BM_StartScanUnchangedTree)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FindPrintf(benchmark::State& state)
{
    ovBenchFindPrintf(state, ScanBenchSetup::instance().tree());
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
