// Cost of the engine's update query: 10,000 files of this computer's workspace
// change in the client's local volume (Berkeley DB, as the engine's queries
// need it) and each change reaches the engine through "fs-updates", passing
// the change-id manager (acceptUpdate, then recordLatest with its stored
// record every sixteenth advance). Beside it, in the same run, a plain OvQuery
// with the same path and workspace specs and a listener that only counts.
// Each iteration saves every file once more (in batches, as a download does)
// and ends when the last change has been counted.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OvBenchLogin.h"
#include "OvChidRecord.h"
#include "OvClientChidManager.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvFolder.h"
#include "OvFsEngineHooks.h"
#include "OvFsQueryManager.h"
#include "OvLocalVolume.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRecursiveChildSpec.h"
#include "OvRootFolder.h"
#include "OvTestOp.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"
#include "OvWorkspace.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kBatch = 500;
const OvDsId kWorkspace(L"/ov/7/ws_bench");

int removeFsQueriesBenchEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Counts deliveries and wakes the waiter at the target.
class DeliveryCount {
public:
    void reset(int target)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_count = 0;
        m_target = target;
    }
    void add()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (++m_count >= m_target)
            m_reached.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_reached.wait(lock, [this] { return m_count >= m_target; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_reached;
    int m_count = 0;
    int m_target = 0;
};

// The engine and the roots manager: each change counted, nothing done.
class CountingEngine : public OvFsDsChangeHandler, public OvFsRootUpdateHandler {
public:
    explicit CountingEngine(DeliveryCount& count) : m_count(count) {}
    void handleDsUpdate(std::unique_ptr<OvDatastoreObject>) override { m_count.add(); }
    void handleDsRemove(std::unique_ptr<OvDatastoreObject>) override { m_count.add(); }
    void removeLocalEntry(const OvFsInfo&) override {}
    void handleRootUpdate(std::unique_ptr<OvRootFolder>) override {}
    void handleRootRemove(std::unique_ptr<OvRootFolder>) override {}
    void restoreDeferredRoots() override {}

private:
    DeliveryCount& m_count;
};

class CountingListener : public OvQueryListener {
public:
    CountingListener(OvTaskManagerProvider* session, DeliveryCount& count) : OvQueryListener(session), m_count(count)
    {
    }
    ~CountingListener() override { cancel(); }
    void handleUpdate(std::unique_ptr<OvDatastoreObject>, std::unique_ptr<OvRecordChanges>, bool) override
    {
        m_count.add();
    }

private:
    DeliveryCount& m_count;
};

// The account, built once for the run: this computer's workspace, a root
// folder with one folder, and the files in it.
struct FsQueriesBenchAccount {
    FsQueriesBenchAccount()
    {
        const char* base = std::getenv("TMPDIR");
        dir = std::string(base && *base ? base : "/tmp") + "/ovfsqueriesbench.XXXXXX";
        if (!::mkdtemp(dir.data()))
            std::abort();
        OvThreadTaskManager::instance()->start();
        ovBenchLogIn();
        local = ovBenchMountBdbVolume(dir);
        writer = std::make_unique<OvDatastoreSession>(local, nullptr);
        writer->open(ovBenchSuperToken());

        OvWorkspace workspace;
        workspace.setPath(kWorkspace);
        OvRootFolder root;
        root.setPath(OvDsId(L"/ov/7/root_bench"));
        root.addToWorkspace(kWorkspace, L"/home/owner/bench");
        OvFolder folder;
        folder.setPath(OvDsId(L"/ov/7/folder_bench"));
        OvFolder::addChild(root, folder);
        for (OvDatastoreObject* object : {static_cast<OvDatastoreObject*>(&workspace),
                                          static_cast<OvDatastoreObject*>(&root),
                                          static_cast<OvDatastoreObject*>(&folder)}) {
            if (writer->saveObject(*object, 0) != 0)
                std::abort();
        }
        files.resize(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            files[i].setPath(OvDsId(L"/ov/7/file_" + std::to_wstring(i)));
            OvFolder::addChild(folder, files[i]);
        }
        saveRound();
    }
    ~FsQueriesBenchAccount()
    {
        writer->close();
        OvVolumeManager::instance()->dropVolumes();
        ::nftw(dir.c_str(), removeFsQueriesBenchEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // Every file changed once more, saved in batches.
    void saveRound()
    {
        ++round;
        for (int start = 0; start < kFiles; start += kBatch) {
            std::vector<OvRecord*> batch;
            for (int i = start; i < start + kBatch; ++i) {
                files[i].setDn(L"file " + std::to_wstring(i) + L" round " + std::to_wstring(round));
                batch.push_back(&files[i].getRecord());
            }
            if (writer->saveRecords(batch, 0) != 0)
                std::abort();
        }
    }

    // What the engine handled last: nothing older is delivered at its start.
    void markAllHandled()
    {
        int64_t latest = 0;
        for (OvFileGroup& file : files) {
            file.load(file.getRecord());
            latest = std::max(latest, file.getClch());
        }
        OvChidRecord handled;
        OvDsId recordId;
        OvDsIdManager::instance().getFsSyncChidRecordDsId(recordId);
        handled.setPath(recordId);
        handled.setChid(latest);
        if (writer->saveObject(handled, 0) != 0)
            std::abort();
    }

    std::string dir;
    OvLocalVolume* local = nullptr;
    std::unique_ptr<OvDatastoreSession> writer;
    std::vector<OvFileGroup> files;
    int round = 0;
};

FsQueriesBenchAccount& account()
{
    static FsQueriesBenchAccount* built = new FsQueriesBenchAccount(); // kept to the end of the run
    return *built;
}

void runRounds(benchmark::State& state, DeliveryCount& count)
{
    FsQueriesBenchAccount& a = account();
    for (auto _ : state) {
        count.reset(kFiles);
        a.saveRound();
        count.wait();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_FsUpdatesThroughChangeIds(benchmark::State& state)
{
    FsQueriesBenchAccount& a = account();
    a.markAllHandled();
    DeliveryCount count;
    CountingEngine engine(count);
    OvThreadTaskManager fs(L"fs", nullptr);
    fs.setNumThreads(1);
    fs.start();
    {
        OvClientChidManager chids(&fs);
        OvFsQueryManager queries(&fs, kWorkspace, chids, engine, engine);
        queries.openSessions();
        queries.openUpdateQueries();
        runRounds(state, count);
    }
    fs.stop();
}

void BM_PlainQueryCountingBeside(benchmark::State& state)
{
    FsQueriesBenchAccount& a = account();
    DeliveryCount count;
    OvThreadTaskManager tasks(L"plain", nullptr);
    tasks.setNumThreads(1);
    tasks.start();
    {
        OvDatastoreSession session(a.local, &tasks);
        session.open(ovBenchSuperToken());
        OvQuery query(&session);
        query.setPath(OvPath(L"/"));
        const OvObjectType folderType = OvFolder().OvObject::getObjectType();
        const OvObjectType groupType = OvFileGroup().OvObject::getObjectType();
        query.addTestSpec(folderType, nullptr, std::make_unique<OvRecursiveChildSpec>(kWorkspace), "", true, -1, 0);
        query.addTestSpec(groupType, nullptr, std::make_unique<OvRecursiveChildSpec>(kWorkspace), "", true, -1, 0);
        CountingListener listener(&session, count);
        query.open(&listener, OvQuery::NOTIFY_LIVE_NO_SCAN, false);
        runRounds(state, count);
        query.close();
        session.close();
    }
    tasks.stop();
}

} // namespace

BENCHMARK(BM_FsUpdatesThroughChangeIds)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainQueryCountingBeside)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
