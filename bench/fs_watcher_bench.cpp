// The watcher's side of the engine against plain file calls, in one run:
// - dispatching 100,000 consolidated edits (OvFsWatcher::dispatchEvent: the
//   stored record, the entry's canonical path and status, the engine's call)
//   in a tree of 100,000 files with a record each, beside the same record
//   look-ups (OvFsDb::get) and statNoFollow calls made directly (goal: at
//   least 0.7 of the direct calls' events/s);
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

#include "OvDatabase.h"
#include "OvFsDb.h"
#include "OvFsEvent.h"
#include "OvFsInfo.h"
#include "OvFsPathResolver.h"
#include "OvFsRecycler.h"
#include "OvFsWatcher.h"
#include "OvFsWatcherListener.h"
#include "OvFileNameHandler.h"
#include "OvPath.h"
#include "OvPlatformFile.h"
#include "OvRecord.h"
#include "OvString.h"
#include "OvTxn.h"
#include "OvXattrSet.h"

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

constexpr int kDispatchBenchFolders = 100;
constexpr int kDispatchBenchFilesPerFolder = 1000;

// The engine's side: counts the calls, does nothing else.
class DispatchBenchEngine : public OvFsWatcherListener {
public:
    void handleAdd(const OvString&, OvFsInfo&, OvFsInfo*) override { ++calls; }
    void handleDelete(const OvString&, OvFsInfo*) override { ++calls; }
    void handleMove(const OvString&, const OvString&, OvFsInfo&, OvFsInfo*) override { ++calls; }
    void handleEdit(const OvString&, OvFsInfo& info, OvFsInfo* stored) override
    {
        calls += stored && info.getFsId() == stored->getFsId() ? 1 : 1000000;
    }
    void freeXattrs(const OvString&, OvFsInfo&, std::unique_ptr<OvXattrSet>, OvFsInfo*) override { ++calls; }
    void rescanVolume(const OvString&) override {}

    long long calls = 0;
};

// A tree of 100 folders of 1,000 files (mixed case, as users name them), a
// record of each in a local file database, and the edit events of them all.
class DispatchBenchTree {
public:
    static DispatchBenchTree& instance()
    {
        static DispatchBenchTree tree;
        return tree;
    }
    ~DispatchBenchTree()
    {
        m_db.reset();
        ::nftw(m_root.c_str(), watcherBenchRemove, 64, FTW_DEPTH | FTW_PHYS);
    }

    OvFsDb& db() { return *m_db; }
    const std::vector<OvString>& folded() const { return m_folded; }
    const std::vector<std::string>& real() const { return m_real; }

private:
    DispatchBenchTree()
    {
        const char* base = std::getenv("TMPDIR");
        m_root = std::string(base && *base ? base : "/tmp") + "/ovfsdispatchbench.XXXXXX";
        if (!::mkdtemp(m_root.data()))
            std::abort();
        m_db = std::make_unique<OvFsDb>(OvPath(ovFromOsString(m_root + "/fslink.db")), nullptr);
        if (!m_db->initialize())
            std::abort();
        const std::string tree = m_root + "/Tree";
        ::mkdir(tree.c_str(), 0700);
        OvDatabase& raw = *m_db->getDatabase();
        char name[64];
        for (int f = 0; f < kDispatchBenchFolders; ++f) {
            std::snprintf(name, sizeof(name), "/Folder %03d", f);
            const std::string folder = tree + name;
            ::mkdir(folder.c_str(), 0700);
            std::unique_ptr<OvTxn> txn = raw.createTxn();
            txn->start();
            for (int i = 0; i < kDispatchBenchFilesPerFolder; ++i) {
                std::snprintf(name, sizeof(name), "/Photo_%04d.JPG", i);
                const std::string path = folder + name;
                const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0)
                    std::abort();
                ::close(fd);
                ovplatform::EntryStatus status;
                if (ovplatform::statNoFollow(path, status) != 0)
                    std::abort();
                OvString folded = ovFromOsString(path);
                OvFileNameHandler::toUpperCase(folded);
                OvFsInfo info;
                info.setFsPath(folded);
                info.setFsId(static_cast<int64_t>(status.inode));
                info.setNativeAttributes(0x20);
                OvRecord record;
                info.save(record);
                if (raw.saveRecord(OvFsDb::foldedKey(folded), record, txn.get()) != OV_DB_SUCCESS)
                    std::abort();
                m_folded.push_back(folded);
                m_real.push_back(path);
            }
            if (txn->commit() != OV_DB_SUCCESS)
                std::abort();
        }
    }

    std::string m_root;
    std::unique_ptr<OvFsDb> m_db;
    std::vector<OvString> m_folded;
    std::vector<std::string> m_real;
};

void BM_DispatchEdits(benchmark::State& state)
{
    DispatchBenchTree& tree = DispatchBenchTree::instance();
    DispatchBenchEngine engine;
    OvFsWatcher watcher(&engine, nullptr);
    watcher.setDatabase(&tree.db());
    std::vector<OvFsEvent> events(tree.folded().size());
    for (size_t i = 0; i < events.size(); ++i) {
        events[i].flags = OvFsEvent::kEdit | OvFsEvent::kData;
        events[i].dst = tree.folded()[i];
    }
    OvFsPathResolver::instance().clear();
    for (auto _ : state) {
        for (const OvFsEvent& event : events)
            watcher.dispatchEvent(&engine, event);
    }
    if (engine.calls != static_cast<long long>(state.iterations() * events.size()))
        state.SkipWithError("an event missed its record or its file");
    state.SetItemsProcessed(state.iterations() * events.size());
}
BENCHMARK(BM_DispatchEdits)->Unit(benchmark::kMillisecond);

// The baseline: per event the record look-up by the folded path and one
// status of the file by its real path, the calls dispatch cannot do without.
void BM_GetAndStatBaseline(benchmark::State& state)
{
    DispatchBenchTree& tree = DispatchBenchTree::instance();
    long long found = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < tree.folded().size(); ++i) {
            std::unique_ptr<OvFsInfo> stored;
            ovplatform::EntryStatus status;
            if (tree.db().get(tree.folded()[i], stored) == OV_DB_SUCCESS
                && ovplatform::statNoFollow(tree.real()[i], status) == 0
                && static_cast<int64_t>(status.inode) == stored->getFsId())
                ++found;
        }
    }
    if (found != static_cast<long long>(state.iterations() * tree.folded().size()))
        state.SkipWithError("a look-up failed");
    state.SetItemsProcessed(state.iterations() * tree.folded().size());
}
BENCHMARK(BM_GetAndStatBaseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
