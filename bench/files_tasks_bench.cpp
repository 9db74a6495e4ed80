// The Files plug-in's datastore tasks.
//
// Size: the folder-size task measuring the local folders about to be added
// (20,000 files of 1 KiB in 100 folders, hidden files counted, links not
// followed) on its datastore worker, with an empty folder of the account
// answered by the fake core first; beside `du -sb` over the same tree.
//
// The tree is written once, untimed; the page cache holds it for both.
#include <atomic>
#include <memory>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "OvBenchQtApp.h"
#include "QOvCalcFolderSizeDsTask.h"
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

} // namespace

BENCHMARK_MAIN();
