// The folder module's files view as a program drives it: a folder of 10,000
// files in the client's local volume (Berkeley DB), opened in mode 1 (its
// direct children, kept listed) and drained on the program's thread through
// a manual notification policy until updatesComplete, every fileChanged
// delivered there. Beside it, in the same run, the same query (the folder's
// child specs for folders and file groups, the same notify flags) opened
// through an OvResultSet on the same session and drained the same way, its
// set listener only counting. Then ten such views stay open and one file is
// saved at a time from another session, as the engine saves: the time from
// the save to fileChanged on the drain thread in the last of the ten views,
// p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OvBenchLogin.h"
#include "OvChildSpec.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvFileGroup.h"
#include "OvFolder.h"
#include "OvFolderListener.h"
#include "OvFolderModuleImpl.h"
#include "OvFolderViews.h"
#include "OvManualNotificationPolicy.h"
#include "OvObjectType.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvResultSet.h"
#include "OvResultSetListener.h"
#include "OvRsQueryListener.h"
#include "OvSessionImpl.h"
#include "OvTempDir.h"
#include "OvTestOp.h"
#include "OvTestOwnerThreadHelper.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"

namespace {

constexpr int kViewsBenchFiles = 10000;
constexpr int kViewsBenchBatch = 500;
constexpr int kViewsBenchOpenViews = 10;
// The notify flags of a files view's kept query.
constexpr uint32_t kViewsBenchNotify = 259;
const OvDsId kViewsBenchFolder(L"/ov/7/views_bench_folder");

OvDsId viewsBenchFile(int i) { return OvDsId(L"/ov/7/views_bench_file" + std::to_wstring(i)); }

// What a program's listener does with a view's callbacks: counts them and
// notes when the watched file last changed. Runs on the drain thread only.
class ViewsBenchListener : public OV::OvFolderListener {
public:
    void updatesComplete(OV::OvView*) override { complete = true; }
    void fileChanged(OV::OvFileGroup* file, int, OV::OvView*) override
    {
        ++files;
        if (!watched.empty() && watched == file->getPath())
            heard = std::chrono::steady_clock::now();
    }
    void folderChanged(OV::OvFolder*, int, OV::OvView*) override { ++folders; }

    bool complete = false;
    int files = 0;
    int folders = 0;
    std::wstring watched;
    std::chrono::steady_clock::time_point heard;
};

// The baseline's set listener: counts what the set adds.
class ViewsBenchSetListener : public OvResultSetListener {
public:
    void objectAdded(OvDatastoreObject*, bool) override { ++added; }
    void updatesComplete() override { complete = true; }

    int added = 0;
    bool complete = false;
};

// The account, built once for the run, and the program's side of the API:
// its notification policy, drained on the benchmark's thread, and a session.
struct ViewsBenchAccount {
    ViewsBenchAccount()
    {
        OvThreadTaskManager::instance()->start();
        ovBenchLogIn();
        local = ovBenchMountBdbVolume(dir.path());
        writer = std::make_unique<OvDatastoreSession>(local, nullptr);
        writer->open(ovBenchSuperToken());

        OvFolder folder;
        folder.setPath(kViewsBenchFolder);
        folder.setDn(L"folder");
        if (writer->saveObject(folder, 0) != 0)
            std::abort();
        std::vector<OvFileGroup> groups(kViewsBenchBatch);
        for (int first = 0; first < kViewsBenchFiles; first += kViewsBenchBatch) {
            std::vector<OvRecord*> records;
            for (int i = 0; i < kViewsBenchBatch; ++i) {
                OvFileGroup& group = groups[static_cast<size_t>(i)];
                group = OvFileGroup();
                group.setPath(viewsBenchFile(first + i));
                group.setDn(L"file" + std::to_wstring(first + i) + L".txt");
                OvFolder::setParentFolder(group, kViewsBenchFolder);
                records.push_back(&group.getRecord());
            }
            if (writer->saveRecords(records, 0) != 0)
                std::abort();
        }
        session = std::make_unique<OVIMPL::OvSessionImpl>(&policy);
        module = std::make_unique<OVIMPL::OvFolderModuleImpl>();
    }
    ~ViewsBenchAccount()
    {
        module.reset();
        session.reset();
        writer->close();
        writer.reset();
        OvVolumeManager::instance()->dropVolumes();
    }

    bool drainUntil(const std::function<bool()>& done) { return helper->drainUntil(policy, done); }

    OvTempDir dir;
    OvLocalVolume* local = nullptr;
    std::unique_ptr<OvDatastoreSession> writer;
    // Made on the benchmark's thread, which is then the notification thread.
    OvTestOwnerThreadHelper* helper = new OvTestOwnerThreadHelper;
    OVIMPL::OvManualNotificationPolicy policy{helper};
    std::unique_ptr<OVIMPL::OvSessionImpl> session;
    std::unique_ptr<OVIMPL::OvFolderModuleImpl> module;
};

ViewsBenchAccount& viewsBenchAccount()
{
    static ViewsBenchAccount* const account = new ViewsBenchAccount();
    return *account;
}

void BM_FilesViewOpenFolder(benchmark::State& state)
{
    ViewsBenchAccount& account = viewsBenchAccount();
    for (auto _ : state) {
        ViewsBenchListener listener;
        OV::OvFilesView* view = account.module->createFilesView(&listener, account.session.get());
        view->openFolder(kViewsBenchFolder.getPath().c_str(), 1);
        if (!account.drainUntil([&] { return listener.complete; }) || listener.files != kViewsBenchFiles) {
            state.SkipWithError("the view did not list the folder");
            break;
        }
        state.PauseTiming();
        account.module->removeFilesView(view);
        state.ResumeTiming();
    }
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(kViewsBenchFiles), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ResultSetDirect(benchmark::State& state)
{
    ViewsBenchAccount& account = viewsBenchAccount();
    OvDatastoreSession& session = account.session->getDatastoreSession();
    for (auto _ : state) {
        auto set = std::make_unique<OvResultSet>(&session);
        ViewsBenchSetListener listener;
        set->addListener(&listener);
        OvQuery query(&session, OvPath(), 0);
        query.setName(L"Direct Children Query");
        OvDsId root;
        OvDsIdManager::instance().getUserWorkingDsId(root);
        query.setPath(root);
        for (const wchar_t* type : {L"OvFolder", L"OvFileGroup"})
            query.addTestSpec(OvObjectType(type), nullptr, OvFolder::createChildSpec(kViewsBenchFolder), "", true, -1,
                              0);
        // Opened off the draining thread, as the view opens its queries.
        std::thread opener([&] { query.open(set->getQueryListener(), kViewsBenchNotify, false); });
        const bool drained = account.drainUntil([&] { return listener.complete; });
        opener.join();
        if (!drained || listener.added != kViewsBenchFiles) {
            state.SkipWithError("the set did not list the folder");
            break;
        }
        state.PauseTiming();
        set->getQueryListener()->disable();
        set->removeListener(&listener);
        query.close();
        set.reset();
        state.ResumeTiming();
    }
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(kViewsBenchFiles), benchmark::Counter::kIsIterationInvariantRate);
}

// One file saved by another session per iteration; the time until the last
// of the open views told the program.
void BM_SaveToFileChangedWithTenViews(benchmark::State& state)
{
    ViewsBenchAccount& account = viewsBenchAccount();
    std::vector<std::unique_ptr<ViewsBenchListener>> listeners;
    std::vector<OV::OvFilesView*> views;
    for (int i = 0; i < kViewsBenchOpenViews; ++i) {
        listeners.push_back(std::make_unique<ViewsBenchListener>());
        ViewsBenchListener& listener = *listeners.back();
        views.push_back(account.module->createFilesView(&listener, account.session.get()));
        views.back()->openFolder(kViewsBenchFolder.getPath().c_str(), 1);
        if (!account.drainUntil([&] { return listener.complete; })) {
            state.SkipWithError("a view did not list the folder");
            return;
        }
    }
    std::vector<double> millis;
    int next = 0;
    for (auto _ : state) {
        const OvDsId path = viewsBenchFile(next);
        const std::wstring watched = path.getPath();
        for (auto& listener : listeners) {
            listener->watched = watched;
            listener->heard = {};
        }
        OvFileGroup group;
        group.setPath(path);
        group.setDn(L"file" + std::to_wstring(next) + L".txt");
        group.setLastModified(static_cast<int64_t>(millis.size()) + 1);
        OvFolder::setParentFolder(group, kViewsBenchFolder);
        const auto saved = std::chrono::steady_clock::now();
        if (account.writer->saveObject(group, 0) != 0) {
            state.SkipWithError("save failed");
            break;
        }
        const auto allHeard = [&] {
            return std::all_of(listeners.begin(), listeners.end(), [&](const std::unique_ptr<ViewsBenchListener>& l) {
                return l->heard.time_since_epoch().count() != 0;
            });
        };
        if (!account.drainUntil(allHeard)) {
            state.SkipWithError("a view did not hear the save");
            break;
        }
        std::chrono::steady_clock::time_point last;
        for (auto& listener : listeners)
            last = std::max(last, listener->heard);
        millis.push_back(std::chrono::duration<double, std::milli>(last - saved).count());
        next = (next + 1) % kViewsBenchFiles;
    }
    for (OV::OvFilesView* view : views)
        account.module->removeFilesView(view);
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double q) { return millis[std::min(millis.size() - 1, static_cast<size_t>(q * millis.size()))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = millis.back();
}

} // namespace

BENCHMARK(BM_ResultSetDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FilesViewOpenFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SaveToFileChangedWithTenViews)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

BENCHMARK_MAIN();
