// The Files plug-in's folder tree.
//
// Fill: 10 computers, each syncing one root folder of 1,999 sub-folders
// (40 folders of 49 each below the root; 20,000 folders in all), raised as
// the core's callbacks through the tree's folder listener in the order the
// views deliver them (each folder, then its link to its parent), until the
// tree has painted. Beside a QTreeWidget filled directly with the same rows
// (text and picture, this computer expanded) and painted.
//
// Expand: a folder of 2,000 sub-folders (the first one loaded, so that the
// row can expand) expanded in the tree: the tree asks the core for the
// others, the core's callbacks bring them (each folder, then its link), and
// the tree paints. Beside inserting the 1,999 rows under an expanded row of
// a QTreeWidget and painting.
//
// On the tests' private Xvfb; the rows are built untimed between
// iterations.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QIcon>
#include <QString>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "OvBenchQtApp.h"
#include "QOvTreeTestBed.h"

namespace {

const int kComputers = 10;
const int kFoldersPerRoot = 1999;
const int kChildrenPerRoot = 40;
const int kExpandChildren = 2000;

QString computerId(int c)
{
    return QStringLiteral("/ws/%1").arg(c);
}

// Folder i (1-based) of computer c's root: the first kChildrenPerRoot hang
// under the root, the others under those in turn.
QString folderId(int c, int i)
{
    return i == 0 ? QStringLiteral("/f/%1").arg(c) : QStringLiteral("/f/%1/%2").arg(c).arg(i);
}

int parentIndex(int i)
{
    return i <= kChildrenPerRoot ? 0 : 1 + (i - kChildrenPerRoot - 1) % kChildrenPerRoot;
}

void paint(QTreeWidget* tree)
{
    QApplication::processEvents();
    tree->viewport()->repaint();
}

// Shows the tree on the display, untimed, as the iteration's start.
void showUntimed(QTreeWidget* tree)
{
    tree->resize(400, 600);
    tree->show();
    QTest::qWaitForWindowExposed(tree);
}

std::unique_ptr<QOvTreeTestBed> newBed()
{
    // Above the tracing level, as a user's client runs.
    auto bed = std::make_unique<QOvTreeTestBed>(6);
    showUntimed(bed->manager->treeWidget());
    return bed;
}

void announceComputers(QOvTreeTestBed& bed)
{
    for (int c = 0; c < kComputers; ++c)
        bed.workspace(computerId(c), QStringLiteral("Computer %1").arg(c), {c == 0, c});
}

// Each root folder, then each folder followed by its link to its parent.
void announceFolders(QOvTreeTestBed& bed)
{
    for (int c = 0; c < kComputers; ++c) {
        bed.folder(folderId(c, 0), QStringLiteral("Root %1").arg(c), {0, true, false, false, {computerId(c)}});
        for (int i = 1; i <= kFoldersPerRoot; ++i) {
            bed.folder(folderId(c, i), QStringLiteral("Folder %1").arg(i));
            bed.member(folderId(c, parentIndex(i)), folderId(c, i));
        }
    }
}

void BM_TreeFilledThroughCallbacks(benchmark::State& state)
{
    ovBenchQtApplication("files_tree_bench");
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bed = newBed();
        state.ResumeTiming();
        announceComputers(*bed);
        announceFolders(*bed);
        paint(bed->manager->treeWidget());
        state.PauseTiming();
        rows = bed->rowCount();
        bed.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    if (rows != kComputers * (kFoldersPerRoot + 2))
        state.SkipWithError("the tree lacks rows");
}
BENCHMARK(BM_TreeFilledThroughCallbacks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The floor the fake core sets: the same folder callbacks made and run with
// nobody listening (the views exist; the tree is disconnected).
void BM_FakeCallbacksAlone(benchmark::State& state)
{
    ovBenchQtApplication("files_tree_bench");
    for (auto _ : state) {
        state.PauseTiming();
        auto bed = newBed();
        announceComputers(*bed);
        QObject::disconnect(bed->manager->folderListener(), nullptr, bed->manager.get(), nullptr);
        state.ResumeTiming();
        announceFolders(*bed);
        state.PauseTiming();
        bed.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FakeCallbacksAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);


void BM_QTreeWidgetFilledDirectly(benchmark::State& state)
{
    ovBenchQtApplication("files_tree_bench");
    const QIcon computerIcon(QStringLiteral(":/images/computer_icons/1_sm.png"));
    const QIcon folderIcon(QStringLiteral(":/images/folder_close_sm.png"));
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<QTreeWidget>();
        showUntimed(tree.get());
        state.ResumeTiming();
        for (int c = 0; c < kComputers; ++c) {
            auto* computer = new QTreeWidgetItem(QStringList(QStringLiteral("Computer %1").arg(c)));
            computer->setIcon(0, computerIcon);
            tree->addTopLevelItem(computer);
            std::vector<QTreeWidgetItem*> items(kFoldersPerRoot + 1);
            items[0] = new QTreeWidgetItem(QStringList(QStringLiteral("Root %1").arg(c)));
            items[0]->setIcon(0, folderIcon);
            computer->addChild(items[0]);
            for (int i = 1; i <= kFoldersPerRoot; ++i) {
                items[i] = new QTreeWidgetItem(QStringList(QStringLiteral("Folder %1").arg(i)));
                items[i]->setIcon(0, folderIcon);
                items[parentIndex(i)]->addChild(items[i]);
            }
            if (c == 0) {
                computer->setExpanded(true);
                tree->setCurrentItem(computer);
            }
        }
        paint(tree.get());
        state.PauseTiming();
        rows = 0;
        for (QTreeWidgetItemIterator it(tree.get()); *it; ++it)
            ++rows;
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_QTreeWidgetFilledDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// This computer's root folder holding "Big", expanded so that Big's row
// shows, with Big's first sub-folder loaded; returns Big's row.
QTreeWidgetItem* prepareBigFolder(QOvTreeTestBed& bed)
{
    bed.workspace(computerId(0), QStringLiteral("Here"), {true});
    bed.folder(folderId(0, 0), QStringLiteral("Root"), {0, true, false, false, {computerId(0)}});
    bed.folder(QStringLiteral("/big"), QStringLiteral("Big"));
    bed.member(folderId(0, 0), QStringLiteral("/big"));
    bed.folder(QStringLiteral("/big/0"), QStringLiteral("Sub-folder 0"));
    bed.member(QStringLiteral("/big"), QStringLiteral("/big/0"));
    QTreeWidgetItem* big = bed.row(QStringLiteral("/big"), computerId(0));
    big->parent()->setExpanded(true);
    paint(bed.manager->treeWidget());
    bed.clearCalls();
    return big;
}

void announceBigFolderChildren(QOvTreeTestBed& bed)
{
    for (int i = 1; i < kExpandChildren; ++i) {
        const QString id = QStringLiteral("/big/%1").arg(i);
        bed.folder(id, QStringLiteral("Sub-folder %1").arg(i));
        bed.member(QStringLiteral("/big"), id);
    }
}

void BM_FolderExpandedThroughCallbacks(benchmark::State& state)
{
    ovBenchQtApplication("files_tree_bench");
    int children = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bed = newBed();
        QTreeWidgetItem* big = prepareBigFolder(*bed);
        state.ResumeTiming();
        big->setExpanded(true);
        announceBigFolderChildren(*bed);
        paint(bed->manager->treeWidget());
        state.PauseTiming();
        children = big->childCount();
        if (bed->expandCalls() != QStringList{QStringLiteral("/big")})
            children = -1;
        bed.reset();
        state.ResumeTiming();
    }
    state.counters["children"] = children;
    if (children != kExpandChildren)
        state.SkipWithError("the folder did not fill through its expansion");
}
BENCHMARK(BM_FolderExpandedThroughCallbacks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Its floor: the same 1,999 folder callbacks with nobody listening.
void BM_FakeExpandCallbacksAlone(benchmark::State& state)
{
    ovBenchQtApplication("files_tree_bench");
    for (auto _ : state) {
        state.PauseTiming();
        auto bed = newBed();
        prepareBigFolder(*bed);
        QObject::disconnect(bed->manager->folderListener(), nullptr, bed->manager.get(), nullptr);
        state.ResumeTiming();
        announceBigFolderChildren(*bed);
        state.PauseTiming();
        bed.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FakeExpandCallbacksAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_QTreeWidgetRowsInsertedDirectly(benchmark::State& state)
{
    ovBenchQtApplication("files_tree_bench");
    const QIcon folderIcon(QStringLiteral(":/images/folder_close_sm.png"));
    int children = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<QTreeWidget>();
        showUntimed(tree.get());
        auto* computer = new QTreeWidgetItem(QStringList(QStringLiteral("Here")));
        tree->addTopLevelItem(computer);
        auto* root = new QTreeWidgetItem(QStringList(QStringLiteral("Root")));
        computer->addChild(root);
        auto* big = new QTreeWidgetItem(QStringList(QStringLiteral("Big")));
        root->addChild(big);
        big->addChild(new QTreeWidgetItem(QStringList(QStringLiteral("Sub-folder 0"))));
        big->addChild(new QTreeWidgetItem(QStringList(QStringLiteral("Sub-folder 0"))));
        computer->setExpanded(true);
        root->setExpanded(true);
        paint(tree.get());
        state.ResumeTiming();
        big->setExpanded(true);
        for (int i = 1; i < kExpandChildren; ++i) {
            auto* item = new QTreeWidgetItem(QStringList(QStringLiteral("Sub-folder %1").arg(i)));
            item->setIcon(0, folderIcon);
            big->addChild(item);
        }
        paint(tree.get());
        state.PauseTiming();
        children = big->childCount();
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["children"] = children;
}
BENCHMARK(BM_QTreeWidgetRowsInsertedDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
