// Cost of stopping a sync root of 20,000 files that stays in the account
// (the keep flag: each file group is detached from this computer and saved,
// each local record removed) through the roots manager, beside the same group
// saves and local file database removals made directly in a loop. Both run on
// an in-memory client volume and a real "fslink.db" in a temp directory; the
// account and the records are laid out again, untimed, before each stop.
//
// The stop's finish runs as one task on the engine's single "fs" thread, so
// "fs_hold_max_ms" (the longest single run there) is how long every other
// part of the engine waits behind it.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "OvBenchLogin.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileNameHandler.h"
#include "OvFolder.h"
#include "OvFsDb.h"
#include "OvFsEngineHooks.h"
#include "OvFsInfo.h"
#include "OvFsRootPathCheck.h"
#include "OvFsRootsManager.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncRetryManager.h"
#include "OvFsWatcher.h"
#include "OvInvokeTask.h"
#include "OvLocalVolume.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRootFolder.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"

namespace {

// Must be a multiple of kRootsBatch: 20,000 / 500 gives 40 full batches. layOut() fills each batch
// up to start + kRootsBatch without checking the end of files, so a remainder would index past the
// vector.
constexpr int kRootFiles = 20000;
constexpr int kRootsBatch = 500;
const OvDsId kRootsWorkspace(L"/ov/7/ws_roots_bench");
const OvDsId kBenchRoot(L"/ov/7/root_roots_bench");

// nftw callback. With FTW_DEPTH it gets a directory after its contents, so remove() finds it
// empty; a nonzero result ends the walk.
int removeFsRootsBenchEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Sends the util's object saves straight to the session, turning its 0 status into true. It holds
// only a reference, so the session has to outlive it.
class RootsBenchSaver : public OvFsDsSaveHandler {
public:
    explicit RootsBenchSaver(OvDatastoreSession& session) : m_session(session) {}
    bool saveObject(OvDatastoreObject& object) override { return m_session.saveObject(object, 0) == 0; }
    void recordSave(const OvDsId&, int64_t) override {}
    OvQuerySession* getSecondarySession() override { return &m_session; }
    void queryByName(const OvDsId&, const OvString&, OvQueryListener&) override {}

private:
    OvDatastoreSession& m_session;
};

// One object fills the four callback roles that the retry manager and the roots manager ask for.
// Each override is empty or answers false, so the hooks add next to nothing to the measured stop.
class RootsBenchHooks : public OvFsDsChangeHandler, public OvFsDownloadHandler, public OvFsScanHook,
                        public OvFsChildrenEnumerator {
public:
    void handleDsUpdate(std::unique_ptr<OvDatastoreObject>) override {}
    void handleDsRemove(std::unique_ptr<OvDatastoreObject>) override {}
    void removeLocalEntry(const OvFsInfo&) override {}
    void handleFileRef(std::unique_ptr<OvFileReference>) override {}
    bool cancelDownload(const OvDsId&) override { return false; }
    void scanPath(const OvString&) override {}
    void cancelScans(const OvString&) override {}
    void enumerateChildren(const OvFolder&) override {}
};

// The account, the root's folder on disk and the engine's parts, built once.
struct FsRootsBenchSetup {
    // Builds the parts in dependency order, since later ones take pointers or references to
    // earlier ones. A failed directory or database step aborts the process, so no benchmark runs
    // on a half-built setup.
    FsRootsBenchSetup()
    {
        const char* base = std::getenv("TMPDIR");
        dir = std::string(base && *base ? base : "/tmp") + "/ovfsrootsbench.XXXXXX";
        // mkdtemp replaces the X characters inside dir's own buffer, so paths derived from dir
        // have to be built after this call.
        if (!::mkdtemp(dir.data()))
            std::abort();
        rootPath = dir + "/home/Sync";
        // mkdir makes one level at a time, so "/home" has to come before rootPath, which lies
        // inside it.
        for (const std::string& d : {dir + "/data", dir + "/home", rootPath})
            if (::mkdir(d.c_str(), 0700) != 0)
                std::abort();
        // The upper-cased root path is the key shared by the local records, the root folder map
        // and the watcher; rootPath keeps the real case for the disk and the root object.
        folded = ovFromOsString(rootPath);
        OvFileNameHandler::toUpperCase(folded);

        OvThreadTaskManager::instance()->start();
        ovBenchLogIn();
        local = ovBenchMountMemoryVolume();
        fs.setNumThreads(1);
        fs.start();
        session = std::make_unique<OvDatastoreSession>(local, &fs);
        session->open(ovBenchSuperToken());
        saver = std::make_unique<RootsBenchSaver>(*session);
        util = std::make_unique<OvFsSyncDsUtil>(*session, *saver);
        // The watcher and the database refer to each other: the watcher is made first without a
        // database, the database takes its pointer, and setDatabase closes the circle once
        // initialize() has succeeded.
        watcher = std::make_unique<OvFsWatcher>(nullptr, &fs);
        db = std::make_unique<OvFsDb>(OvPath(ovFromOsString(dir + "/data/fslink.db")), watcher.get());
        if (!db->initialize())
            std::abort();
        watcher->setDatabase(db.get());
        check = std::make_unique<OvFsRootPathCheck>(ovFromOsString(dir + "/data"));
        retries = std::make_unique<OvFsSyncRetryManager>(&fs, *session, *db, hooks, hooks);
        roots = std::make_unique<OvFsRootsManager>(OvFsRootsManager::Context{
            kRootsWorkspace, &fs, *db, *watcher, *util, *retries, hooks, hooks, *check, nullptr, nullptr});
        roots->start();

        // Templates for the groups: layOut() copies one when the account has no stored group at
        // its path, and both benchmarks use their paths and indexes to name the same files.
        files.resize(kRootFiles);
        for (int i = 0; i < kRootFiles; ++i) {
            files[i].setPath(OvDsId(L"/ov/7/roots_file_" + std::to_wstring(i)));
            files[i].setDn(L"f" + std::to_wstring(i) + L".txt");
            OvFolder::setParentFolder(files[i], kBenchRoot);
        }
    }
    ~FsRootsBenchSetup()
    {
        // The managers go before the database, the watcher and the session they were given. The fs
        // thread is stopped only after its users are gone.
        roots.reset();
        retries.reset();
        db.reset();
        watcher.reset();
        session->close();
        fs.stop();
        OvVolumeManager::instance()->dropVolumes();
        ::nftw(dir.c_str(), removeFsRootsBenchEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // Has to match the upper-cased form of the name set in the constructor: for i = 7, "f7.txt"
    // becomes "/F7.TXT" after the folded root. It is written in upper case directly, which spares
    // a conversion per call.
    OvString filePath(int i) const { return folded + L"/F" + std::to_wstring(i) + L".TXT"; }

    // The root mapped here, each file a group with a version on the server
    // held here, and a local record of the root and of each file.
    void layOut()
    {
        std::unique_ptr<OvDatastoreObject> stored;
        std::unique_ptr<OvRootFolder> root;
        // A root stored earlier is loaded and changed rather than replaced by a fresh object. The
        // type is tested before release(), so an object of another type stays owned by stored and
        // is freed there.
        if (session->getObject(stored, kBenchRoot) == 0 && dynamic_cast<OvRootFolder*>(stored.get()))
            root.reset(static_cast<OvRootFolder*>(stored.release()));
        else
            root = std::make_unique<OvRootFolder>();
        root->setPath(kBenchRoot);
        root->setDn(L"Sync");
        root->addToWorkspace(kRootsWorkspace, ovFromOsString(rootPath));
        if (session->saveObject(*root, 0) != 0)
            std::abort();
        // The stored groups, as the last stop left them, or new ones.
        for (int start = 0; start < kRootFiles; start += kRootsBatch) {
            // batch holds bare pointers to records inside these objects, so held keeps the objects
            // alive until saveRecords() returns.
            std::vector<std::unique_ptr<OvDatastoreObject>> held;
            std::vector<OvRecord*> batch;
            for (int i = start; i < start + kRootsBatch; ++i) {
                std::unique_ptr<OvDatastoreObject> object;
                // A missing object and one of another type are treated alike: both are replaced by
                // a copy of the template, which makes the cast to OvFileGroup below valid.
                if (session->getObject(object, files[i].getPath()) != 0 || !dynamic_cast<OvFileGroup*>(object.get()))
                    object = std::make_unique<OvFileGroup>(files[i]);
                OvFileInfo version;
                version.setPresentOnServer(true);
                version.setHaveLocalCopy(true);
                version.setStorageKey(L"s1");
                // Assigning under a fixed key overwrites what an earlier round left there, so
                // repeated layouts do not pile up versions in a group.
                static_cast<OvFileGroup&>(*object).getGlobalMap()[L"k1"] = version;
                // Taken before the move below, which leaves object null. The group itself does not
                // move in memory, so the pointer stays good.
                batch.push_back(&object->getRecord());
                held.push_back(std::move(object));
            }
            if (session->saveRecords(batch, 0) != 0)
                std::abort();
        }
        OvFsInfo rootRecord;
        rootRecord.setFsPath(folded);
        rootRecord.setDsId(kBenchRoot);
        rootRecord.setFsId(1);
        rootRecord.setNativeAttributes(OvFsInfo::kDirectoryAttribute);
        db->saveFileRecord(rootRecord);
        for (int i = 0; i < kRootFiles; ++i) {
            OvFsInfo record;
            record.setFsPath(filePath(i));
            record.setDsId(files[i].getPath());
            // The root has id 1, so files take 2 to 20,001 and no two records share an id.
            record.setFsId(i + 2);
            record.setNativeAttributes(0x80);
            db->saveFileRecord(record);
        }
        roots->getRootFolderMap().insert(folded, kBenchRoot);
        watcher->addSyncedFolder(folded, {});
    }

    // Runs work as one task on the fs thread and waits for it; the longest
    // run is kept.
    template <class Work>
    void onFsThread(Work work)
    {
        OvTaskGroup group(&fs, true, true);
        group.start();
        // A lambda converts to a plain function pointer only if it captures nothing, so the work
        // is reached through this static. There is one per Work type, so calls with the same type
        // must not overlap; the blocking invoke keeps work alive while the task uses it.
        static Work* current;
        current = &work;
        const auto begin = std::chrono::steady_clock::now();
        group.invoke(new OvInvokeTaskT<void (*)()>(&group, [] { (*current)(); }), OvTaskGroup::INVOKE_BLOCK);
        // Measured on the calling thread, so it covers the hand-over to the fs thread and the
        // wake-up as well as the work.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        longestMs = std::max(longestMs, ms);
    }

    std::string dir;
    std::string rootPath;
    OvString folded;
    OvLocalVolume* local = nullptr;
    OvThreadTaskManager fs{L"fs", nullptr};
    std::unique_ptr<OvDatastoreSession> session;
    std::unique_ptr<RootsBenchSaver> saver;
    std::unique_ptr<OvFsSyncDsUtil> util;
    std::unique_ptr<OvFsWatcher> watcher;
    std::unique_ptr<OvFsDb> db;
    std::unique_ptr<OvFsRootPathCheck> check;
    // Declared before retries and roots, which are given references to it, so it is destroyed
    // after them.
    RootsBenchHooks hooks;
    std::unique_ptr<OvFsSyncRetryManager> retries;
    std::unique_ptr<OvFsRootsManager> roots;
    std::vector<OvFileGroup> files;
    // Grows over calls of onFsThread() until a benchmark sets it back to 0.
    double longestMs = 0;
};

FsRootsBenchSetup& rootsSetup()
{
    static FsRootsBenchSetup* built = new FsRootsBenchSetup(); // kept to the end of the run
    return *built;
}

void BM_StopRootOfTwentyThousandFiles(benchmark::State& state)
{
    FsRootsBenchSetup& s = rootsSetup();
    // The setup is shared and the other benchmark also goes through onFsThread(), so an older
    // maximum has to be cleared first.
    s.longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.layOut();
        state.ResumeTiming();
        // The finish an application's stop queues, run where it runs.
        s.onFsThread([&s] { s.roots->stopSyncRoot(kBenchRoot, s.folded, nullptr, true, true); });
        state.PauseTiming();
        std::unique_ptr<OvFsInfo> left;
        OvString stillAt;
        // Checks, off the clock, that the stop did its work: the first file's record stands for
        // all files, and the root must no longer map to a path. Without this a stop that returned
        // early would look fast.
        if (s.db->get(s.filePath(0), left) == OV_DB_SUCCESS || s.roots->getRootFolderMap().findPath(kBenchRoot, stillAt))
            state.SkipWithError("the stop left records or the root's mapping");
        state.ResumeTiming();
    }
    state.counters["fs_hold_max_ms"] = s.longestMs;
    state.SetItemsProcessed(state.iterations() * kRootFiles);
}

void BM_DirectGroupSavesAndRecordRemovals(benchmark::State& state)
{
    FsRootsBenchSetup& s = rootsSetup();
    for (auto _ : state) {
        state.PauseTiming();
        s.layOut();
        // layOut() registers the root with the watcher and the map. Both entries are taken out
        // before timing, so the loop measures just the group saves and record removals.
        s.watcher->removeSyncedFolder(s.folded);
        s.roots->getRootFolderMap().remove(kBenchRoot);
        state.ResumeTiming();
        // Runs as one fs task like the stop, so both results carry the same hand-over cost.
        s.onFsThread([&s] {
            for (int i = 0; i < kRootFiles; ++i) {
                std::unique_ptr<OvDatastoreObject> object;
                if (s.session->getObject(object, s.files[i].getPath()) == 0) {
                    if (auto* group = dynamic_cast<OvFileGroup*>(object.get())) {
                        // Changes the loaded group in memory; the save after it stores the result,
                        // one group at a time, unlike the batches of 500 in layOut().
                        OvFsSyncDsUtil::clearLocalCopies(OvString(), *group);
                        s.session->saveObject(*group, 0);
                    }
                }
                s.db->removeFileRecord(s.filePath(i));
            }
            // The root has a record of its own, so a round removes 20,001 records while 20,000
            // items are reported.
            s.db->removeFileRecord(s.folded);
        });
    }
    state.SetItemsProcessed(state.iterations() * kRootFiles);
}

} // namespace

// Real time is needed because the work runs on the fs thread while the benchmark's thread waits,
// and that thread's CPU time would miss it. The count is fixed at three since each round also pays
// for an untimed layout of 20,000 files.
BENCHMARK(BM_StopRootOfTwentyThousandFiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectGroupSavesAndRecordRemovals)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
