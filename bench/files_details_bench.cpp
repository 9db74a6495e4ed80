// The Files plug-in's details list.
//
// Load: a folder of 100,000 files raised as the files view's callbacks (each
// file's membership, then the completion) through the details model's
// listener, under the sort proxy and the details view, until the sorted
// list has painted. Beside a QStandardItemModel given the same six columns
// (texts, the file's picture, the sort values of role 32) under the same
// proxy and view, filled and painted. The floor: the same callbacks made
// and run for a listener that does nothing.
//
// Status: one status event naming 1,000 of the files as uploading, taken in
// by the model and the list repainted; beside setData on the status cells
// of those 1,000 rows of the baseline and the repaint. Each iteration
// names the other 1,000 (every named file is new to the transfer set).
//
// Sort: the 100,000 rows sorted by Size, ascending and descending in turn,
// and painted; beside the same sort of the baseline.
//
// On the tests' private Xvfb; the records are made untimed.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QString>
#include <QTest>

#include "OvBenchQtApp.h"
#include "QOvDetailsTestBed.h"
#include "QOvFileTypes.h"
#include "QOvFilesContextMenus.h"
#include "QOvFolderDetailsView.h"

namespace {

const int kFiles = 100000;
const int kTransfers = 1000;

QString fileName(int i)
{
    return QStringLiteral("report %1.txt").arg(i, 6, 10, QLatin1Char('0'));
}

qint64 fileSize(int i)
{
    // Sizes in no order of the names.
    return (static_cast<qint64>(i) * 7919) % 5000000 + 1;
}

// The list as the details widget builds it: the proxy sorting by role 32
// over the model, the details view on the display.
struct DetailsList {
    explicit DetailsList(QAbstractItemModel* model)
    {
        proxy.setDynamicSortFilter(true);
        proxy.setSortRole(QOvFolderDetailsModel::SortRole);
        proxy.setSourceModel(model);
        view = std::make_unique<QOvFolderDetailsView>(QOvFolderDetailsView::Context(), fileTypeRegistry().iconSize);
        view->setModel(&proxy);
        proxy.sort(0, Qt::AscendingOrder);
        view->resize(900, 600);
        view->show();
        QTest::qWaitForWindowExposed(view.get());
    }
    ~DetailsList() { view.reset(); }
    void paint()
    {
        QApplication::processEvents();
        view->viewport()->repaint();
    }

    QSortFilterProxyModel proxy;
    std::unique_ptr<QOvFolderDetailsView> view;
};

// The fake core's folder of files, its records made, the model over it.
struct DetailsBed {
    DetailsBed()
    {
        // Above the tracing level, as a user's client runs; no model tester
        // (it checks every change against the whole model).
        bed = std::make_unique<QOvDetailsTestBed>(6);
        bed->tester.reset();
        ids.reserve(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            const QString id = QOvDetailsTestBed::folderId() + QStringLiteral("/f%1").arg(i);
            QOvDetailsFileSpec spec;
            spec.size = fileSize(i);
            spec.modified = 1700000000 + i;
            bed->file(id, fileName(i), spec);
            ids.append(id);
        }
        list = std::make_unique<DetailsList>(bed->model.get());
    }
    ~DetailsBed()
    {
        list.reset();
        bed.reset();
    }
    void load()
    {
        bed->open();
        bed->add(ids);
        bed->complete();
        list->paint();
    }

    std::unique_ptr<QOvDetailsTestBed> bed;
    QStringList ids;
    std::unique_ptr<DetailsList> list;
};

// The baseline's rows: what the details model shows for the same files.
struct BaselineBed {
    BaselineBed() : model(0, 6) { list = std::make_unique<DetailsList>(&empty); }
    ~BaselineBed() { list.reset(); }
    // Filled first and then put under the proxy: the cheapest way in for a
    // QStandardItemModel (rows appended under a sorting proxy are each
    // sorted in on their own).
    void load()
    {
        const QIcon icon = [] {
            QIcon found;
            fileTypeRegistry().iconForFileName(QStringLiteral("txt"), false, &found);
            return found;
        }();
        const QString type = QStringLiteral("Text Document");
        const QString status = QStringLiteral("Backed Up");
        for (int i = 0; i < kFiles; ++i) {
            const QString name = fileName(i);
            const qint64 size = fileSize(i);
            const QDateTime modified = QDateTime::fromSecsSinceEpoch(1700000000 + i);
            QList<QStandardItem*> row;
            auto* nameItem = new QStandardItem(icon, name);
            nameItem->setData(QStringLiteral("3") + name.toLower(), QOvFolderDetailsModel::SortRole);
            row << nameItem << new QStandardItem();
            auto* sizeItem = new QStandardItem(QStringLiteral("%1 KB").arg(size >> 10));
            sizeItem->setData(size, QOvFolderDetailsModel::SortRole);
            row << sizeItem;
            auto* typeItem = new QStandardItem(type);
            typeItem->setData(type, QOvFolderDetailsModel::SortRole);
            row << typeItem;
            auto* dateItem = new QStandardItem(QOvFolderDetailsModel::dateText(1700000000 + i));
            dateItem->setData(modified, QOvFolderDetailsModel::SortRole);
            row << dateItem;
            auto* statusItem = new QStandardItem(status);
            statusItem->setData(status, QOvFolderDetailsModel::SortRole);
            row << statusItem;
            model.appendRow(row);
        }
        list->proxy.setSourceModel(&model);
        list->proxy.sort(0, Qt::AscendingOrder);
        list->paint();
    }

    QStandardItemModel empty;
    QStandardItemModel model;
    std::unique_ptr<DetailsList> list;
};

// A listener that takes every callback and does nothing: the floor.
class IdleListener : public OV::OvFolderListener
{
};

void BM_DetailsLoadedThroughCallbacks(benchmark::State& state)
{
    ovBenchQtApplication("files_details_bench");
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bed = std::make_unique<DetailsBed>();
        state.ResumeTiming();
        bed->load();
        state.PauseTiming();
        rows = bed->list->proxy.rowCount();
        bed.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    if (rows != kFiles)
        state.SkipWithError("the list lacks rows");
}
BENCHMARK(BM_DetailsLoadedThroughCallbacks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FakeCallbacksAlone(benchmark::State& state)
{
    ovBenchQtApplication("files_details_bench");
    for (auto _ : state) {
        state.PauseTiming();
        auto bed = std::make_unique<DetailsBed>();
        IdleListener idle;
        OV::OvFilesView* view = bed->bed->module.createFilesView(&idle, &bed->bed->session);
        const std::wstring folder = ovWString(QOvDetailsTestBed::folderId());
        state.ResumeTiming();
        for (const QString& id : bed->ids)
            bed->bed->module.announceMembership(view, folder, ovWString(id), OV::OvFolderListener::MEMBER_ADDED);
        bed->bed->module.announceComplete(view);
        bed->bed->module.drain();
        state.PauseTiming();
        bed->bed->module.removeFilesView(view);
        bed.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FakeCallbacksAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BaselineLoaded(benchmark::State& state)
{
    ovBenchQtApplication("files_details_bench");
    for (auto _ : state) {
        state.PauseTiming();
        auto bed = std::make_unique<BaselineBed>();
        state.ResumeTiming();
        bed->load();
        state.PauseTiming();
        bed.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BaselineLoaded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One of two disjoint sets of 1,000 uploads, by iteration.
std::unique_ptr<QOvFakeStatusEvent> uploads(const QStringList& ids, int round)
{
    auto event = std::make_unique<QOvFakeStatusEvent>();
    const int first = (round % 2) * kTransfers;
    for (int i = 0; i < kTransfers; ++i) {
        QOvFakeTransfer transfer;
        transfer.dsid = ovWString(ids.at(first + i * 37));
        event->upload(transfer);
    }
    return event;
}

void BM_DetailsStatusEvent(benchmark::State& state)
{
    ovBenchQtApplication("files_details_bench");
    DetailsBed bed;
    bed.load();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<QOvFakeStatusEvent> event = uploads(bed.ids, round++);
        state.ResumeTiming();
        bed.bed->model->updateTransfers(event.get());
        bed.list->paint();
    }
}
BENCHMARK(BM_DetailsStatusEvent)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_BaselineStatusSetData(benchmark::State& state)
{
    ovBenchQtApplication("files_details_bench");
    BaselineBed bed;
    bed.load();
    const QString uploading = QStringLiteral("Uploading") + QChar(0x2026);
    const QString backedUp = QStringLiteral("Backed Up");
    int round = 0;
    for (auto _ : state) {
        const int first = (round % 2) * kTransfers;
        const int previous = ((round + 1) % 2) * kTransfers;
        ++round;
        // The rows are found by id as the model finds them: by their row.
        for (int i = 0; i < kTransfers; ++i) {
            bed.model.item(first + i * 37, 5)->setData(uploading, Qt::DisplayRole);
            bed.model.item(previous + i * 37, 5)->setData(backedUp, Qt::DisplayRole);
        }
        bed.list->paint();
    }
}
BENCHMARK(BM_BaselineStatusSetData)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_DetailsSortedBySize(benchmark::State& state)
{
    ovBenchQtApplication("files_details_bench");
    DetailsBed bed;
    bed.load();
    int round = 0;
    for (auto _ : state) {
        bed.list->proxy.sort(QOvFolderDetailsModel::SizeColumn, round++ % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        bed.list->paint();
    }
}
BENCHMARK(BM_DetailsSortedBySize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_BaselineSortedBySize(benchmark::State& state)
{
    ovBenchQtApplication("files_details_bench");
    BaselineBed bed;
    bed.load();
    int round = 0;
    for (auto _ : state) {
        bed.list->proxy.sort(2, round++ % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        bed.list->paint();
    }
}
BENCHMARK(BM_BaselineSortedBySize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
