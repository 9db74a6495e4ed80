#include <QColor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "OvFolderViews.h"
#include "QOvFolderDetailsModel.h"
#include "QOvFolderTreeWidget.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvGuiTest.h"
#include "QOvInternalTreeFolder.h"
#include "QOvInternalTreeWorkspace.h"
#include "QOvMimeTestBed.h"

namespace {

QMimeData* fileUrls()
{
    auto* data = new QMimeData;
    data->setUrls({QUrl(QStringLiteral("file:///tmp/in.txt"))});
    return data;
}

} // namespace

// The views' ends of drag and drop: the details list and the folder tree
// hand their rows out as the plug-in's data and pass drops to the mime
// manager with the right target.
class QOvFilesDropTargetsTest : public QObject
{
    Q_OBJECT
private slots:
    void detailsListDragsAndDrops()
    {
        QOvMimeTestBed bed;
        bed.folders().addFolder(L"/d1", L"Docs");
        bed.file(L"/d1/a", L"a.txt", "ka", L"/d1");
        bed.folders().addFolder(L"/d1/sub", L"Sub", L"/d1");
        QOvFolderDetailsModel model(bed.manager());
        model.setCurrentItem(QStringLiteral("/d1"), QOvSdkTypedRecord::OvFolder);
        QVERIFY(model.filesView());
        OV::OvView* view = model.filesView();
        bed.folders().announceMembership(view, L"/d1", L"/d1/a", OV::OvFolderListener::MEMBER_ADDED);
        bed.folders().announceMembership(view, L"/d1", L"/d1/sub", OV::OvFolderListener::MEMBER_ADDED);
        bed.folders().announceComplete(view);
        bed.folders().drain();
        const QModelIndex file = model.rowIndexById(QStringLiteral("/d1/a"));
        const QModelIndex folder = model.rowIndexById(QStringLiteral("/d1/sub"));
        QVERIFY(file.isValid() && folder.isValid());

        QCOMPARE(model.mimeTypes(), QOvFilesMimeManager::acceptedMimeTypes());
        // One pair per row, whichever cells of it were selected.
        std::unique_ptr<QMimeData> dragged(model.mimeData({file, file.sibling(file.row(), 2), folder}));
        auto* own = qobject_cast<QOvFilesMimeData*>(dragged.get());
        QVERIFY(own);
        QCOMPARE(own->mode(), int(QOvFilesMimeData::Drag));
        QCOMPARE(own->recordPairs(), QList<QOvSdkRecordParentPair>({mimePair(4, "/d1/a", "/d1"),
                                                                    mimePair(5, "/d1/sub", "/d1")}));
        QVERIFY(!model.mimeData({}));

        // Onto a folder row: into it; onto a file row or between rows: into
        // the folder shown.
        std::unique_ptr<QMimeData> outside(fileUrls());
        QVERIFY(model.dropMimeData(outside.get(), Qt::CopyAction, -1, -1, folder));
        QVERIFY(model.dropMimeData(outside.get(), Qt::CopyAction, -1, -1, file));
        QVERIFY(model.dropMimeData(dragged.get(), Qt::MoveAction, -1, -1, QModelIndex()));
        QVERIFY(model.dropMimeData(dragged.get(), Qt::IgnoreAction, -1, -1, folder));
        const QString import = QStringLiteral("import /tmp/in.txt to %1: Import: Pasted or dragged external files");
        QCOMPARE(bed.starter.calls,
                 QStringList({import.arg("/d1/sub"), import.arg("/d1"),
                              QStringLiteral("move /d1/a,/d1/sub from /d1 to /d1: Move: Dragged files")}));

        // Cut rows are marked.
        QGuiApplication::clipboard()->setMimeData(
            bed.mime()->newMimeData({mimePair(4, "/d1/a", "/d1")}, true, QStringLiteral("/d1")));
        QTRY_COMPARE(model.data(file, Qt::ForegroundRole).value<QColor>(), QColor(128, 0, 0));
        QGuiApplication::clipboard()->clear();
        QTRY_VERIFY(model.data(file, Qt::ForegroundRole).value<QColor>() != QColor(128, 0, 0));
    }

    // A drop on Deleted Files: the plug-in's items go there once the user
    // confirmed deleting them; files of other programs are refused with a
    // box.
    void treeDropsOnDeletedFiles()
    {
        QOvMimeTestBed bed;
        bed.syncFolder();
        bed.deletedFiles();
        QOvFolderTreeManager* manager = bed.manager()->treeManager();
        QOvFolderTreeWidget* tree = manager->treeWidget();
        QTreeWidgetItem* row = manager->folderItemById(QStringLiteral("/f/bin/old"))->itemForWorkspace(nullptr);
        QTreeWidgetItem* source = manager->folderItemById(QStringLiteral("/f/docs/a"))
                                      ->itemForWorkspace(manager->workspaceById(QStringLiteral("/ws/here")));
        QVERIFY(row && source);
        tree->show();
        tree->expandAll();
        QVERIFY(QTest::qWaitForWindowExposed(tree));
        tree->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(tree));
        tree->setFocus();
        // What is dragged is what the commands would delete: the tree's
        // current row.
        tree->setCurrentItem(source);
        const QPoint at = tree->visualItemRect(row).center();
        // As the drag loop delivers it: an enter makes the list the drop's
        // target, then the drop.
        const auto dropAt = [&](const QMimeData* data, Qt::DropAction action) {
            QDragEnterEvent enter(at, action, data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tree->viewport(), &enter);
            QDropEvent event(at, action, data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tree->viewport(), &event);
            return event.isAccepted();
        };

        std::unique_ptr<QMimeData> outside(fileUrls());
        QVERIFY(!dropAt(outside.get(), Qt::CopyAction));
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().last().title, QStringLiteral("Import Unsuccessful"));

        std::unique_ptr<QMimeData> own(
            bed.mime()->newDragData({mimePair(5, "/f/docs/a", "/f/docs")}, QStringLiteral("/f/docs")));
        bed.boxes.answer(QMessageBox::Cancel);
        QVERIFY(!dropAt(own.get(), Qt::MoveAction));
        QCOMPARE(bed.boxes.boxes().size(), 2);
        QVERIFY2(bed.boxes.boxes().last().title.startsWith(QStringLiteral("Delete Folder")),
                 qPrintable(bed.boxes.boxes().last().title));
        QVERIFY(bed.starter.calls.isEmpty());
        bed.boxes.answer(QMessageBox::Yes);
        QVERIFY(dropAt(own.get(), Qt::MoveAction));
        QCOMPARE(bed.starter.calls, QStringList({"move /f/docs/a from /f/docs to /f/bin/old: Move: Dragged files"}));

        // Items already deleted are not taken again; a folder row leaves
        // the tree as the plug-in's data.
        std::unique_ptr<QMimeData> gone(
            bed.mime()->newDragData({mimePair(4, "/f2", "/d1", true)}, QStringLiteral("/d1")));
        QVERIFY(!manager->canDrop(gone.get(), row, Qt::MoveAction));
        QVERIFY(manager->canDrop(own.get(), row, Qt::MoveAction));
        QVERIFY(manager->canDrop(outside.get(), row, Qt::CopyAction));
        std::unique_ptr<QMimeData> rowData(manager->dragData(row));
        auto* folderData = qobject_cast<QOvFilesMimeData*>(rowData.get());
        QVERIFY(folderData);
        QCOMPARE(folderData->recordPairs(), QList<QOvSdkRecordParentPair>({mimePair(5, "/f/bin/old", "/f/bin")}));
        tree->hide();
    }

    // A row dragged onto another with the mouse: the move goes to the
    // account, and the tree keeps its rows until the account tells it of
    // the move.
    void treeRowDraggedOntoAnother()
    {
        QOvMimeTestBed bed;
        bed.syncFolder();
        QOvFolderTreeManager* manager = bed.manager()->treeManager();
        QOvFolderTreeWidget* tree = manager->treeWidget();
        QOvInternalTreeWorkspace* here = manager->workspaceById(QStringLiteral("/ws/here"));
        QVERIFY(here);
        QTreeWidgetItem* old = manager->folderItemById(QStringLiteral("/f/docs/a"))->itemForWorkspace(here);
        QTreeWidgetItem* other = manager->folderItemById(QStringLiteral("/f/docs/b"))->itemForWorkspace(here);
        QVERIFY(old && other);
        QTreeWidgetItem* bin = old->parent();
        tree->resize(300, 300);
        tree->show();
        tree->expandAll();
        QVERIFY(QTest::qWaitForWindowExposed(tree));
        tree->setCurrentItem(old);
        QWindow* window = tree->window()->windowHandle();
        const auto inWindow = [&](QTreeWidgetItem* item) {
            return tree->viewport()->mapTo(tree->window(), tree->visualItemRect(item).center());
        };
        const QPoint from = inWindow(old);
        const QPoint to = inWindow(other);
        // The drag loop runs inside the press-and-move below; the moves and
        // the release reach it from the event loop.
        QTimer::singleShot(100, tree, [&] {
            QTest::mouseMove(window, to - QPoint(0, 3));
            QTest::mouseMove(window, to);
            QTimer::singleShot(100, tree, [&] { QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to); });
        });
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(window, from + QPoint(0, QApplication::startDragDistance() + 4));
        QTest::mouseMove(window, from + QPoint(0, 2 * QApplication::startDragDistance() + 8));
        QTRY_COMPARE(bed.starter.calls,
                     QStringList({"move /f/docs/a from /f/docs to /f/docs/b: Move: Dragged files"}));
        QCOMPARE(old->parent(), bin);
        QCOMPARE(manager->folderItemById(QStringLiteral("/f/docs/a"))->itemForWorkspace(here), old);
        tree->hide();
    }
};

OV1_GUI_TEST(QOvFilesDropTargetsTest)
#include "QOvFilesDropTargetsTest.moc"
