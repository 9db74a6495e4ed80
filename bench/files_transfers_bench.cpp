// The transfer window's upload list.
//
// Fill: 10,000 pending files, each reported by the upload list's
// pending-file-sync view as the core does (a callback queued and drained,
// with the file record made for the call), through the list's model and the
// table's sort proxy into the shown table, until it has painted. Beside a
// QStandardItemModel given the same rows directly (name with its picture,
// size, priority, location) in a QTableView with sorting on, painted. The
// floor: the same callbacks made and drained with the list disconnected
// (BM_FakePendingCallbacksAlone).
//
// On the tests' private Xvfb; the account's records are made untimed.
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTest>

#include "QOvSyncStatusPanel.h"
#include "QOvSyncStatusTable.h"
#include "QOvTransferFileListener.h"
#include "QOvTransfersTestBed.h"
#include "QOvTestXvfb.h"
#include "QOvUiUtil.h"

namespace {

const int kPendingFiles = 10000;

QString pendingPath(int i)
{
    return QStringLiteral("/ws/docs/f%1").arg(i);
}

QString pendingName(int i)
{
    return QStringLiteral("Document %1.pdf").arg(i);
}

qint64 pendingSize(int i)
{
    return qint64(1000) + qint64(i) * 7919 % 50000000;
}

void showUntimed(QWidget* widget)
{
    widget->resize(780, 400);
    widget->show();
    QTest::qWaitForWindowExposed(widget);
}

void paintTable(QTableView* table)
{
    QApplication::processEvents();
    table->viewport()->repaint();
}

struct TransferBench {
    QOvTransfersTestBed bed;
    std::unique_ptr<QOvUploadSyncStatusPanel> panel;

    TransferBench()
    {
        // Above the tracing level, as a user's client runs.
        bed.shell.level = 6;
        bed.core.fsSync->setMappedPath(L"/ws/docs", L"/home/dana/Documents");
        bed.core.folders->addFolder(L"/ws/docs", L"Documents", L"/ws");
        for (int i = 0; i < kPendingFiles; ++i)
            bed.file({pendingPath(i), pendingName(i), pendingSize(i), true, false, 4, QStringLiteral("/ws/docs")});
        panel = std::make_unique<QOvUploadSyncStatusPanel>(nullptr, bed.manager(), nullptr);
        showUntimed(panel.get());
    }
    void announceAll()
    {
        for (int i = 0; i < kPendingFiles; ++i)
            bed.core.folders->announceFile(panel->model()->pendingView(), ovWString(pendingPath(i)), 0);
        bed.core.folders->drain();
    }
};

void BM_UploadListFilledThroughCallbacks(benchmark::State& state)
{
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<TransferBench>();
        state.ResumeTiming();
        bench->announceAll();
        paintTable(bench->panel->table());
        state.PauseTiming();
        rows = bench->panel->table()->model()->rowCount();
        bench.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    if (rows != kPendingFiles)
        state.SkipWithError("the list lacks rows");
}
BENCHMARK(BM_UploadListFilledThroughCallbacks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The floor the fake core sets: the same callbacks with nobody listening.
void BM_FakePendingCallbacksAlone(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<TransferBench>();
        QObject::disconnect(bench->panel->model()->listener(), nullptr, bench->panel->model(), nullptr);
        state.ResumeTiming();
        bench->announceAll();
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FakePendingCallbacksAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_QStandardItemModelFilledDirectly(benchmark::State& state)
{
    const QIcon fileIcon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<QStandardItemModel>(0, 4);
        model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Priority"),
                                          QStringLiteral("Location")});
        auto table = std::make_unique<QTableView>();
        table->setModel(model.get());
        table->setSortingEnabled(true);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        showUntimed(table.get());
        state.ResumeTiming();
        for (int i = 0; i < kPendingFiles; ++i) {
            auto* name = new QStandardItem(fileIcon, pendingName(i));
            auto* size = new QStandardItem(formatSize(pendingSize(i)));
            auto* priority = new QStandardItem(priorityText(4));
            auto* location = new QStandardItem(QStringLiteral("/home/dana/Documents"));
            model->appendRow({name, size, priority, location});
        }
        paintTable(table.get());
        state.PauseTiming();
        rows = model->rowCount();
        table.reset();
        model.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_QStandardItemModelFilledDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

// The application lives on main's stack, so that it goes before the
// program's static objects (the plug-in's pictures among them).
int main(int argc, char** argv)
{
    QOvTestXvfb xvfb;
    QString error;
    if (!xvfb.start(&error))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
