// The Files plug-in's datastore tasks.
//
// Size: the folder-size task measuring the local folders about to be added
// (20,000 files of 1 KiB in 100 folders, hidden files counted, links not
// followed) on its datastore worker, with an empty folder of the account
// answered by the fake core first; beside `du -sb` over the same tree.
//
// The tree is written once, untimed; the page cache holds it for both.
//
// Download and export: a client of the real core in this process, logged in
// to ovserver on loopback, carries the Files module's core modules as the
// shell adds them, and the module's task manager runs the tasks on its
// datastore worker as the plug-in does. The versions are uploaded first,
// untimed, by ovtestclient, and fetched once into this client's cache.
// Timed: 200 files of 4 KiB through the download task, beside the same
// requestFile calls made from a plain thread on a files view of the
// client's session; a 100 MiB file exported into a local directory by the
// export task, beside requestFile of that version to a target there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "OvAuthInfo.h"
#include "OvBenchFilesClient.h"
#include "OvBenchQtApp.h"
#include "OvClient.h"
#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvFactory.h"
#include "OvFileModule.h"
#include "OvFileRequestListener.h"
#include "OvFolderListener.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "OvManualAuthHandler.h"
#include "OvSession.h"
#include "OvSessionListener.h"
#include "OvTestClient.h"
#include "OvTestServer.h"
#include "OvThreadNotificationPolicy.h"
#include "QOvCalcFolderSizeDsTask.h"
#include "QOvDownloadFilesDsTask.h"
#include "QOvFakeShell.h"
#include "QOvFilesManager.h"
#include "QOvFilesModule.h"
#include "QOvFilesSdkManager.h"
#include "QOvSdkThreadNotifHelper.h"
#include "QOvSdkTypedRecord.h"
#include "QOvStrings.h"
#include "QOvTasksTestBed.h"

namespace {

constexpr int kSizeFolders = 100;
constexpr int kSizeFilesPerFolder = 200;
constexpr int kSizeFileBytes = 1024;

// The tree, made on first use.
struct SizeTree {
    SizeTree()
    {
        const QByteArray content(kSizeFileBytes, 'x');
        for (int d = 0; d < kSizeFolders && ok; ++d) {
            const QString folder = dir.path() + QStringLiteral("/d%1").arg(d);
            ok = QDir().mkpath(folder);
            for (int f = 0; f < kSizeFilesPerFolder && ok; ++f) {
                QFile file(folder + QStringLiteral("/f%1").arg(f));
                ok = file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
            }
        }
    }
    QTemporaryDir dir;
    bool ok = true;
};

SizeTree& sizeTree()
{
    static SizeTree tree;
    return tree;
}

void BM_SizeTaskLocalTree(benchmark::State& state)
{
    ovBenchQtApplication("files_tasks_bench");
    SizeTree& tree = sizeTree();
    if (!tree.ok) {
        state.SkipWithError("the tree was not written");
        return;
    }
    quint64 measured = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bed = std::make_unique<QOvTasksTestBed>();
        bed->folders().addFolder(L"/r", L"Root");
        auto* task = new QOvCalcFolderSizeDsTask(1, "/r", {}, {tree.dir.path()}, bed->taskManager());
        std::atomic<quint64> added{0};
        QObject::connect(task, &QOvCalcFolderSizeDsTask::sig_dsFolderSize, task,
                         [&added](quint64, const QString&, quint64, quint64, quint64 local) { added = local; },
                         Qt::DirectConnection);
        auto ended = QOvTasksTestBed::watchEnd(task);
        state.ResumeTiming();
        bed->taskManager()->addTask(task);
        OV::OvView* view = bed->waitForView();
        bed->folders().announceComplete(view);
        bed->deliver();
        QOvTasksTestBed::waitFor(ended, 60000);
        state.PauseTiming();
        measured = added;
        bed.reset();
        state.ResumeTiming();
    }
    const quint64 expected = quint64(kSizeFolders) * kSizeFilesPerFolder * kSizeFileBytes;
    if (measured != expected)
        state.SkipWithError("the task measured another size");
    state.counters["files"] = kSizeFolders * kSizeFilesPerFolder;
}
BENCHMARK(BM_SizeTaskLocalTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DuOfLocalTree(benchmark::State& state)
{
    SizeTree& tree = sizeTree();
    if (!tree.ok) {
        state.SkipWithError("the tree was not written");
        return;
    }
    for (auto _ : state) {
        QProcess du;
        du.start(QStringLiteral("du"), {QStringLiteral("-sb"), tree.dir.path()});
        if (!du.waitForFinished(60000) || du.exitCode() != 0) {
            state.SkipWithError("du failed");
            return;
        }
    }
    state.counters["files"] = kSizeFolders * kSizeFilesPerFolder;
}
BENCHMARK(BM_DuOfLocalTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

constexpr int kSmallFiles = 200;
// A fresh set of small files for each timed pass of either side, and one
// for the check: a version in the cache is already available, and the
// download task rightly asks nothing for it.
constexpr int kSmallPasses = 3;
constexpr int kSmallSets = 1 + 2 * kSmallPasses;
constexpr int kSmallFileBytes = 4096;
constexpr int64_t kLargeFileBytes = int64_t(100) << 20;
constexpr int kFetchTimeoutMs = 600000;

QString accountPath(const std::string& userPath, const std::string& name)
{
    return QString::fromStdString(userPath + "/" + name);
}

std::string answerValue(const std::vector<std::string>& answer)
{
    const std::string& last = answer.back();
    return last.compare(0, 3, "ok ") == 0 ? last.substr(3) : std::string();
}

// Answers every request of a batch; counts the answers and the errors.
class BenchRequestListener : public OV::OvFileRequestListener {
public:
    void requestComplete(OV::OvFileGroup*, OV::OvFileInfo*, const wchar_t*) override { answered.raise(); }
    void handleError(int) override
    {
        ++errors;
        answered.raise();
    }
    OvBenchLatch answered;
    std::atomic<int> errors{0};
};

struct CoreWorld;
bool runDownloadTask(CoreWorld& world, const std::vector<QString>& paths, const QString& destination);

// The baseline's files view hears nothing it needs.
class BenchFolderListener : public OV::OvFolderListener {
public:
    BenchFolderListener() = default;
};

// ovserver, the computer that uploaded the versions, and this process's
// client of the real core with the Files module on it, logged in; made on
// first use. The client's callbacks run on the GUI thread's loop, as in
// the shell.
struct CoreWorld {
    CoreWorld()
    {
        if (!dir.isValid() || !QDir().mkpath(dataDirectory()) || !QDir().mkpath(exportDirectory()) ||
            !server.start() || !uploader.start())
            return;
        userPath = answerValue(uploader.command("path"));
        if (userPath.empty() || !upload())
            return;
        ready = login() && findFiles() && warm();
    }
    ~CoreWorld()
    {
        if (view && files.sdkManager()->folderModule())
            files.sdkManager()->folderModule()->removeFilesView(view);
    }

    QString dataDirectory() const { return dir.path() + QStringLiteral("/data"); }
    QString exportDirectory() const { return dir.path() + QStringLiteral("/export"); }
    OV::OvFileModule* fileModule() { return files.sdkManager()->fileModule(); }
    QOvFilesTaskManager* taskManager() { return files.module.filesManager()->taskManager(); }

    bool upload()
    {
        const QString big = dir.path() + QStringLiteral("/big");
        {
            std::ofstream out(big.toStdString(), std::ios::binary);
            const std::string chunk(1 << 20, 'b');
            for (int64_t written = 0; written < kLargeFileBytes; written += int64_t(chunk.size()))
                out << chunk;
        }
        if (answerValue(uploader.command("pushfile big " + big.toStdString() + " 600", 700)).empty())
            return false;
        const std::string small(kSmallFileBytes, 's');
        const std::string file = dir.path().toStdString() + "/small";
        std::ofstream(file, std::ios::binary) << small;
        for (int i = 0; i < kSmallSets * kSmallFiles; ++i)
            if (answerValue(uploader.command("addfile s" + std::to_string(i) + " " + file)).empty())
                return false;
        return uploader.ok("waituploads " + std::to_string(kSmallSets * kSmallFiles + 1) + " 900", 1000);
    }

    bool login()
    {
        if (!files.login(server, dataDirectory(), dir.path(), L"files_tasks_bench"))
            return false;
        view = files.sdkManager()->folderModule()->createFilesView(&viewListener, files.sessions.session);
        return view != nullptr;
    }

    // The groups reach this client's volume on their own time.
    bool findFiles()
    {
        std::vector<QString> paths{accountPath(userPath, "big")};
        for (int i = 0; i < kSmallSets * kSmallFiles; ++i)
            paths.push_back(accountPath(userPath, "s" + std::to_string(i)));
        for (const QString& path : paths) {
            const bool found = QTest::qWaitFor(
                [&] {
                    view->addObject(ovWString(path).c_str());
                    std::unique_ptr<OV::OvFileGroup> file(view->getFileGroup(ovWString(path).c_str()));
                    std::unique_ptr<OV::OvFileInfo> latest(file ? file->getLatestFileInfo() : nullptr);
                    return latest != nullptr;
                },
                120000);
            if (!found)
                return false;
        }
        bigPath = paths.front();
        for (int set = 0; set < kSmallSets; ++set)
            smallSets.emplace_back(paths.begin() + 1 + set * kSmallFiles, paths.begin() + 1 + (set + 1) * kSmallFiles);
        return true;
    }

    // The large version is fetched into the cache once: both export sides
    // copy it from there. The download task is checked to ask for every
    // file of a set not yet fetched (its log says so), not fewer.
    bool warm()
    {
        if (fetch({bigPath}, {}) != 0)
            return false;
        files.shell.level = 6;
        const int before = requestLines();
        const bool ran = runDownloadTask(*this, takeSet(), QString());
        files.shell.level = 3;
        return ran && requestLines() - before == kSmallFiles;
    }
    // The next set of small files no pass fetched yet; empty when none is left.
    std::vector<QString> takeSet()
    {
        if (nextSet >= smallSets.size())
            return {};
        return smallSets[nextSet++];
    }
    int requestLines()
    {
        return int(files.shell.loggedLines().filter(QStringLiteral("QOvDownloadFilesDsTask::requestFile")).size());
    }

    // requestFile of each latest version from a plain thread ("" target:
    // the cache), then waits on this thread for every answer; the errors,
    // or -1 when a request was refused.
    int fetch(const std::vector<QString>& paths, const QString& target)
    {
        BenchRequestListener listener;
        std::atomic<int> refused{0};
        std::atomic<int> pending{0};
        std::thread requester([&] {
            for (const QString& path : paths) {
                std::unique_ptr<OV::OvFileGroup> file(view->getFileGroup(ovWString(path).c_str()));
                std::unique_ptr<OV::OvFileInfo> latest(file ? file->getLatestFileInfo() : nullptr);
                int status = 0;
                if (latest && fileModule()->requestFile(file.get(), latest.get(), ovWString(target).c_str(), view,
                                                        &listener, false, &status))
                    ++pending;
                else
                    ++refused;
            }
        });
        requester.join();
        if (refused > 0)
            return -1;
        if (!listener.answered.waitFor(pending, kFetchTimeoutMs))
            return -1;
        return listener.errors;
    }

    QTemporaryDir dir;
    OvTestServer server{OvTestServer::clientService()};
    OvTestClient uploader{server};
    std::string userPath;
    QString bigPath;
    std::vector<std::vector<QString>> smallSets;
    size_t nextSet = 0;
    OvBenchFilesClient files;
    BenchFolderListener viewListener;
    OV::OvFilesView* view = nullptr;
    bool ready = false;
};

CoreWorld* g_coreWorld = nullptr;

CoreWorld& coreWorld()
{
    return ovBenchFilesWorld(g_coreWorld, "files_tasks_bench");
}

// Runs one download or export task through the plug-in's task manager to
// its end; false when it did not end or failed.
bool runDownloadTask(CoreWorld& world, const std::vector<QString>& paths, const QString& destination)
{
    QList<QOvSdkTypedRecord> records;
    for (const QString& path : paths)
        records.append(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, path));
    auto* task = new QOvDownloadFilesDsTask(records, world.taskManager(), QStringLiteral("Download"),
                                            QStringLiteral("Download failed"), destination, paths.size() == 1);
    return ovBenchRunTask(world.taskManager(), task, kFetchTimeoutMs);
}

// Each pass fetches a fresh set of small files through fetchSet; false
// from it ends the run with an error.
void runSmallPasses(benchmark::State& state, const std::function<bool(CoreWorld&, const std::vector<QString>&)>& fetchSet)
{
    CoreWorld& world = coreWorld();
    if (!world.ready) {
        state.SkipWithError("the core client did not log in or the files were not uploaded");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<QString> set = world.takeSet();
        state.ResumeTiming();
        if (set.empty() || !fetchSet(world, set)) {
            state.SkipWithError("a fetch failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

void BM_DownloadTaskSmallFiles(benchmark::State& state)
{
    runSmallPasses(state, [](CoreWorld& world, const std::vector<QString>& set) {
        return runDownloadTask(world, set, QString());
    });
}
BENCHMARK(BM_DownloadTaskSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kSmallPasses);

void BM_RequestFileSmallFilesFromThread(benchmark::State& state)
{
    runSmallPasses(state,
                   [](CoreWorld& world, const std::vector<QString>& set) { return world.fetch(set, QString()) == 0; });
}
BENCHMARK(BM_RequestFileSmallFilesFromThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kSmallPasses);

// Each pass writes the cached large version to the file `name` in the
// export directory through copyTo (given the directory and the file's path).
void runLargePasses(benchmark::State& state, const QString& name,
                    const std::function<bool(CoreWorld&, const QString&, const QString&)>& copyTo)
{
    CoreWorld& world = coreWorld();
    if (!world.ready) {
        state.SkipWithError("the core client did not log in or the files were not uploaded");
        return;
    }
    const QString target = world.exportDirectory() + QLatin1Char('/') + name;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
        if (!copyTo(world, world.exportDirectory(), target)) {
            state.SkipWithError("the copy failed");
            return;
        }
    }
    if (QFileInfo(target).size() != kLargeFileBytes)
        state.SkipWithError("the copy has another size");
    state.SetBytesProcessed(state.iterations() * kLargeFileBytes);
}

// The export task names the copy after the file.
void BM_ExportTaskLargeFile(benchmark::State& state)
{
    runLargePasses(state, QStringLiteral("big"), [](CoreWorld& world, const QString& directory, const QString&) {
        return runDownloadTask(world, {world.bigPath}, directory);
    });
}
BENCHMARK(BM_ExportTaskLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RequestFileLargeToTarget(benchmark::State& state)
{
    runLargePasses(state, QStringLiteral("big-target"),
                   [](CoreWorld& world, const QString&, const QString& target) {
                       return world.fetch({world.bigPath}, target) == 0;
                   });
}
BENCHMARK(BM_RequestFileLargeToTarget)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return ovBenchFilesMain(argc, argv, g_coreWorld);
}
