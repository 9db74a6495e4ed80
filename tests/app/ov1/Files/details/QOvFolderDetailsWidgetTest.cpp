#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include "QOvFakeCore.h"
#include "QOvFakeShell.h"

#include "QOvAddressBarLabel.h"
#include "QOvDetailsWidgetTestBed.h"
#include "QOvFilesContextMenus.h"
#include "QOvFolderInfoPane.h"
#include "QOvCutTexts.h"
#include "QOvGuiTest.h"
#include "QOvMoveFilesFgTask.h"
#include "QOvTask.h"

namespace {

using Rows = QList<QPair<QString, QOvDetailsRowSpec>>;

// The view's drag handlers, reached for crafted events.
struct ViewHandlers : QOvFolderDetailsView {
    using QOvFolderDetailsView::dragLeaveEvent;
    using QOvFolderDetailsView::dragMoveEvent;
};

// Documents as most cases list it: files with and without a local copy,
// on the server or not, a folder, a bundle and the sub-folder the tree
// knows.
Rows documentRows()
{
    QOvDetailsRowSpec notOnServer;
    notOnServer.onServer = false;
    QOvDetailsRowSpec high = notOnServer;
    high.priority = 6;
    QOvDetailsRowSpec remote;
    remote.localCopy = false;
    QOvDetailsRowSpec remoteNew = remote;
    remoteNew.onServer = false;
    QOvDetailsRowSpec folder;
    folder.folder = true;
    QOvDetailsRowSpec bundle = folder;
    bundle.bundle = true;
    return {{QStringLiteral("synced.txt"), {}},        {QStringLiteral("fresh.txt"), notOnServer},
            {QStringLiteral("rushed.txt"), high},      {QStringLiteral("remote.txt"), remote},
            {QStringLiteral("elsewhere.txt"), remoteNew}, {QStringLiteral("Pics"), folder},
            {QStringLiteral("App.bundle"), bundle},    {QStringLiteral("sub"), folder}};
}

QByteArray ownData(const QStringList& pairTexts)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    for (const QString& text : pairTexts)
        stream << text;
    return bytes;
}

} // namespace

// The details widget over the fake core in the Files module: what it shows
// for the current tree item, its menus, drop rules, double clicks, upload
// priority and the deleted-items banner.
class QOvFolderDetailsWidgetTest : public QObject
{
    Q_OBJECT

    static QString pairOf(QOvDetailsWidgetTestBed& bed, const QString& name)
    {
        return bed.row(name).data(QOvFolderDetailsModel::RecordParentPairRole).toString();
    }

    // A drag of data over the view at the point; whether it was accepted.
    static bool dragOver(QOvDetailsWidgetTestBed& bed, QMimeData* data, const QPoint& at, Qt::DropAction proposed)
    {
        // The only action offered is the one proposed.
        QDragMoveEvent move(at, proposed, data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the view's handler: the application hands drag moves
        // only to a target a real drag entered.
        (bed.view()->*(&ViewHandlers::dragMoveEvent))(&move);
        return move.isAccepted();
    }
    static QPoint centreOf(QOvDetailsWidgetTestBed& bed, const QString& name)
    {
        return bed.view()->visualRect(bed.row(name)).center();
    }
    // The deleted file announced to the folder's probe and then listed.
    static void showDeleted(QOvDetailsWidgetTestBed& bed, const QString& name)
    {
        const QString id = bed.model()->currentId() + QStringLiteral("/") + name;
        QOvDetailsRowSpec spec;
        spec.deleted = 1700000500;
        bed.describe(id, name, spec);
        bed.announce([&] {
            bed.module->announceFile(bed.model()->hasDeletedProbeView(), ovWString(id), OV::OvFolderListener::ADDED);
            bed.module->announceComplete(bed.model()->hasDeletedProbeView());
        });
        QVERIFY(bed.widget->infoPane()->isVisible());
        bed.widget->slot_infoPaneLinkClicked();
        QVERIFY(bed.model()->showingDeletedItems());
        bed.announce([&] {
            bed.module->announceFile(bed.model()->deletedListingView(), ovWString(id), OV::OvFolderListener::ADDED);
            bed.module->announceComplete(bed.model()->deletedListingView());
        });
        QVERIFY(bed.row(name).isValid());
    }

private slots:
    // The first current item makes model and view; the address bar names
    // the folder (markup shown as typed); Date Deleted shows in Deleted
    // Files itself only.
    void followsTheCurrentItem()
    {
        QOvDetailsWidgetTestBed bed;
        QVERIFY(!bed.model());
        QVERIFY(bed.widget->addressBar()->isHidden());
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        QVERIFY(bed.view());
        QVERIFY(bed.widget->addressBar()->isVisible());
        QCOMPARE(bed.view()->objectName(), QStringLiteral("OvFolderDetailsView"));
        QCOMPARE(bed.widget->addressBar()->text(), QStringLiteral("Documents"));
        QCOMPARE(bed.view()->model()->rowCount(), documentRows().size());
        // Folders first, by name.
        QCOMPARE(bed.view()->model()->index(0, 0).data().toString(), QStringLiteral("App.bundle"));
        QCOMPARE(bed.view()->header()->sectionSize(0), 173);

        const struct {
            QString folder;
            bool dateDeleted;
            QString path;
        } cases[] = {
            {QOvDetailsWidgetTestBed::docs(), false, QStringLiteral("Documents")},
            {QOvDetailsWidgetTestBed::bin(), true, QStringLiteral("Deleted Files")},
            {QOvDetailsWidgetTestBed::binOld(), false, QStringLiteral("Deleted Files/Old")},
            {QOvDetailsWidgetTestBed::sub(), false, QStringLiteral("Documents/Sub")},
        };
        for (const auto& c : cases) {
            bed.open(c.folder);
            QCOMPARE(bed.view()->isColumnHidden(QOvFolderDetailsModel::DateDeletedColumn), !c.dateDeleted);
            QCOMPARE(bed.widget->addressBar()->text(), c.path);
        }

        // A folder named with markup reads as typed.
        const QString styled = QStringLiteral("/f/docs/styled");
        bed.module->addFolder(ovWString(styled), L"<b>Bold</b> &amp; <i>co</i>");
        bed.announce([&] {
            bed.module->announceFolder(bed.tree->foldersView(), ovWString(styled), OV::OvFolderListener::ADDED);
            bed.module->announceMembership(bed.tree->foldersView(), ovWString(QOvDetailsWidgetTestBed::docs()),
                                           ovWString(styled), OV::OvFolderListener::MEMBER_ADDED);
        });
        bed.open(styled);
        QCOMPARE(bed.widget->addressBar()->shownText(), QStringLiteral("Documents/<b>Bold</b> &amp; <i>co</i>"));
    }

    void dateDeletedOnlyForTheDeletedFilesFolder()
    {
        const struct {
            const char* id;
            int type;
            const char* bin;
            bool shown;
        } cases[] = {
            {"/f/bin", QOvSdkTypedRecord::OvFolder, "/f/bin", true},
            {"/f/bin/old", QOvSdkTypedRecord::OvFolder, "/f/bin", false},
            {"/f/bin", QOvSdkTypedRecord::OvNone, "/f/bin", false},
            {"", QOvSdkTypedRecord::OvFolder, "", false},
            {"/f/docs", QOvSdkTypedRecord::OvFolder, "/f/bin", false},
        };
        for (const auto& c : cases)
            QCOMPARE(QOvFolderDetailsWidget::showsDateDeleted(QString::fromUtf8(c.id), c.type, QString::fromUtf8(c.bin)),
                     c.shown);
    }

    // The menu by selection; High Priority Upload only for one local file
    // not yet on the server, checked from priority 6 on.
    void contextMenuFollowsTheSelection()
    {
        QOvDetailsWidgetTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        const QString high = QStringLiteral("High Priority Upload");
        const struct {
            QStringList selected;
            bool offered;
            bool checked;
            const char* first;
        } cases[] = {
            {{}, false, false, "Show in File Manager"},
            {{QStringLiteral("fresh.txt")}, true, false, "Show in File Manager"},
            {{QStringLiteral("rushed.txt")}, true, true, "Show in File Manager"},
            {{QStringLiteral("synced.txt")}, false, false, "Show in File Manager"},
            {{QStringLiteral("elsewhere.txt")}, false, false, "Show in File Manager"},
            {{QStringLiteral("Pics")}, false, false, "Show in File Manager"},
            {{QStringLiteral("fresh.txt"), QStringLiteral("rushed.txt")}, false, false, "Show in File Manager"},
        };
        for (const auto& c : cases) {
            bed.select(c.selected);
            const QString entries = QOvFilesContextMenus::describe(bed.widget->contextMenuEntries());
            QVERIFY2(entries.startsWith(QLatin1String(c.first)), qPrintable(entries));
            QVERIFY2(entries.contains(high) == c.offered, qPrintable(c.selected.join(QLatin1Char(','))));
            if (c.offered)
                QCOMPARE(bed.widget->highPriorityAction()->isChecked(), c.checked);
        }
        // Only the actions that exist make the menu (the fake shell has no
        // standard actions); High Priority Upload only for the fresh file.
        bed.select({});
        std::unique_ptr<QMenu> none(bed.widget->createContextMenu(bed.widget));
        QVERIFY(none);
        QVERIFY(!none->actions().contains(bed.widget->highPriorityAction()));
        bed.select({QStringLiteral("fresh.txt")});
        std::unique_ptr<QMenu> menu(bed.widget->createContextMenu(bed.widget));
        QVERIFY(menu);
        QVERIFY(menu->actions().contains(bed.widget->highPriorityAction()));

        // Deleted Files with nothing selected: no entries at all.
        bed.open(QOvDetailsWidgetTestBed::bin());
        QVERIFY(bed.widget->contextMenuEntries().isEmpty());
    }

    // The priority is saved as 6 or 4; a refused save leaves it as it was,
    // unchecks the action again and says so.
    void highPriorityIsSavedOrLeftAsItWas()
    {
        QOvDetailsWidgetTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        QOvFakeRecord* fresh = bed.module->record(L"/f/docs/fresh.txt");
        QVERIFY(fresh);
        bed.select({QStringLiteral("fresh.txt")});
        bed.widget->highPriorityAction()->trigger();
        QCOMPARE(fresh->versions.back().uploadPriority, 6);
        QVERIFY(bed.boxes.boxes().isEmpty());
        bed.widget->highPriorityAction()->trigger();
        QCOMPARE(fresh->versions.back().uploadPriority, 4);

        fresh->saves = false;
        bed.widget->highPriorityAction()->trigger();
        QCOMPARE(fresh->versions.back().uploadPriority, 4);
        QVERIFY(!bed.widget->highPriorityAction()->isChecked());
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().first().kind, QOvBoxSeam::Warning);
        QVERIFY(bed.boxes.boxes().first().text.contains(QStringLiteral("fresh.txt")));

        // A folder selected: nothing to set.
        bed.select({QStringLiteral("Pics")});
        bed.widget->slot_actHighPriorityTriggered(true);
        QCOMPARE(bed.boxes.boxes().size(), 1);
    }

    // Crafted drag moves over the list: what is accepted where.
    void dropRules()
    {
        QOvDetailsWidgetTestBed bed;
        bed.widget->resize(760, 800);
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        QApplication::processEvents();
        const QPoint below(20, bed.view()->viewport()->height() - 5);
        QVERIFY2(!bed.view()->indexAt(below).isValid(), qPrintable(QString::number(below.y())));
        enum Data { Outside, OwnFile, OwnRemoteFile, OwnPics };
        const struct {
            const char* name;
            Data data;
            QString over;
            Qt::DropAction action;
            bool online;
            bool accepted;
            bool highlighted;
        } cases[] = {
            {"outside files on a folder", Outside, QStringLiteral("Pics"), Qt::CopyAction, true, true, true},
            {"outside files on a bundle", Outside, QStringLiteral("App.bundle"), Qt::CopyAction, true, false, false},
            {"outside files on a file go to the folder", Outside, QStringLiteral("synced.txt"), Qt::CopyAction, true,
             true, false},
            {"outside files on empty space", Outside, QString(), Qt::CopyAction, true, true, false},
            {"own file on a file", OwnFile, QStringLiteral("remote.txt"), Qt::MoveAction, true, false, false},
            {"own file on a folder", OwnFile, QStringLiteral("Pics"), Qt::MoveAction, true, true, true},
            {"own folder on itself", OwnPics, QStringLiteral("Pics"), Qt::MoveAction, true, false, false},
            {"own file on empty space", OwnFile, QString(), Qt::MoveAction, true, false, false},
            {"offline copy of a file not here", OwnRemoteFile, QStringLiteral("Pics"), Qt::CopyAction, false, false,
             false},
            {"offline copy of a local file", OwnFile, QStringLiteral("Pics"), Qt::CopyAction, false, true, true},
            {"offline move of a file not here", OwnRemoteFile, QStringLiteral("Pics"), Qt::MoveAction, false, true,
             true},
        };
        OV::OvSession* session = bed.files.shell.fakeSession;
        for (const auto& c : cases) {
            QMimeData data;
            if (c.data == Outside)
                data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/outside.txt"))});
            else
                data.setData(QOvFolderDetailsView::ownFormat(),
                             ownData({pairOf(bed, c.data == OwnFile         ? QStringLiteral("synced.txt")
                                                  : c.data == OwnRemoteFile ? QStringLiteral("remote.txt")
                                                                            : QStringLiteral("Pics"))}));
            bed.files.shell.fakeSession = c.online ? session : nullptr;
            const QPoint at = c.over.isEmpty() ? below : centreOf(bed, c.over);
            const bool accepted = dragOver(bed, &data, at, c.action);
            bed.files.shell.fakeSession = session;
            QVERIFY2(accepted == c.accepted, c.name);
            QVERIFY2(!bed.view()->dropHighlight().isNull() == c.highlighted, c.name);
            if (c.highlighted)
                QVERIFY2(bed.view()->dropHighlight().contains(at), c.name);
        }
        QDragLeaveEvent leave;
        (bed.view()->*(&ViewHandlers::dragLeaveEvent))(&leave);
        QVERIFY(bed.view()->dropHighlight().isNull());

        // Deleted Files takes nothing from outside.
        bed.open(QOvDetailsWidgetTestBed::bin(), {{QStringLiteral("gone.txt"), {}}});
        QMimeData outside;
        outside.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/outside.txt"))});
        QVERIFY(!dragOver(bed, &outside, centreOf(bed, QStringLiteral("gone.txt")), Qt::CopyAction));
        QVERIFY(!dragOver(bed, &outside, below, Qt::CopyAction));
    }

    // The restore question names the deleted file as typed: markup stays
    // text, "&" stays "&", and "%1" in the name is not filled.
    void restorePromptShowsTheNameAsTyped()
    {
        QOvDetailsWidgetTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        QObject::disconnect(bed.widget, &QOvFolderDetailsWidget::sig_restoreRequested, bed.files.manager(), nullptr);
        const QString name = QStringLiteral("<b>%1</b> & co.txt");
        showDeleted(bed, name);
        bed.boxes.answer(QMessageBox::Cancel);
        bed.widget->slot_itemActivated(bed.row(name));
        QCOMPARE(bed.boxes.boxes().last().title, QStringLiteral("Restore File"));
        QCOMPARE(QOvScriptedBoxSeam::shownText(bed.boxes.boxes().last().text),
                 QStringLiteral("Restore the deleted file '<b>%1</b> & co.txt' to the current folder?"));
    }

    // A folder opens in the tree; a file asks to be opened (downloaded
    // first without a local copy, refused offline); a deleted file asks to
    // be restored once the user agrees.
    void doubleClickActsByRow()
    {
        QOvDetailsWidgetTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        // The widget's own signals alone: the module's task manager would
        // start downloads under a modal dialog.
        QObject::disconnect(bed.widget, &QOvFolderDetailsWidget::sig_openFileRequested, bed.files.manager(), nullptr);
        QObject::disconnect(bed.widget, &QOvFolderDetailsWidget::sig_restoreRequested, bed.files.manager(), nullptr);
        QSignalSpy opened(bed.widget, &QOvFolderDetailsWidget::sig_openFileRequested);
        QSignalSpy restored(bed.widget, &QOvFolderDetailsWidget::sig_restoreRequested);

        bed.widget->slot_itemActivated(bed.row(QStringLiteral("synced.txt")));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).value<QOvSdkTypedRecord>().id, QStringLiteral("/f/docs/synced.txt"));
        QCOMPARE(opened.at(0).at(1).toBool(), false);
        bed.widget->slot_itemActivated(bed.row(QStringLiteral("remote.txt")));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.at(1).at(1).toBool(), true);
        // Only the name column acts.
        const QModelIndex nameCell = bed.row(QStringLiteral("synced.txt"));
        bed.widget->slot_itemActivated(nameCell.sibling(nameCell.row(), 2));
        QCOMPARE(opened.size(), 2);

        OV::OvSession* session = bed.files.shell.fakeSession;
        bed.files.shell.fakeSession = nullptr;
        bed.widget->slot_itemActivated(bed.row(QStringLiteral("remote.txt")));
        bed.files.shell.fakeSession = session;
        QCOMPARE(opened.size(), 2);
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().last().title, QStringLiteral("Cannot Download"));

        showDeleted(bed, QStringLiteral("lost.txt"));
        bed.boxes.answer(QMessageBox::Cancel);
        bed.widget->slot_itemActivated(bed.row(QStringLiteral("lost.txt")));
        QCOMPARE(bed.boxes.boxes().last().title, QStringLiteral("Restore File"));
        QVERIFY(bed.boxes.boxes().last().text.contains(QStringLiteral("'lost.txt'")));
        QCOMPARE(restored.size(), 0);
        bed.boxes.answer(QMessageBox::Ok);
        bed.widget->slot_itemActivated(bed.row(QStringLiteral("lost.txt")));
        QCOMPARE(restored.size(), 1);
        QCOMPARE(restored.at(0).at(0).value<QOvSdkTypedRecord>().id, QStringLiteral("/f/docs/lost.txt"));
        QCOMPARE(restored.at(0).at(1).toString(), QOvDetailsWidgetTestBed::bin());
        QCOMPARE(restored.at(0).at(2).toString(), QOvDetailsWidgetTestBed::docs());
        QCOMPARE(opened.size(), 2);

        bed.widget->slot_itemActivated(bed.row(QStringLiteral("sub")));
        QCOMPARE(bed.tree->currentItemId(), QOvDetailsWidgetTestBed::sub());
        QCOMPARE(bed.model()->currentId(), QOvDetailsWidgetTestBed::sub());
    }

    // In the Files module a double click on a file reaches the task
    // manager: a local copy opens through an open-file task at once; a file
    // without one is requested from the file module first, under the
    // progress dialog, and opened once it arrived.
    void doubleClickOpensThroughTheTaskManager()
    {
        QOvDetailsWidgetTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        QOvFakeShell& shell = bed.files.shell;
        QOvFakeFileModule* file = bed.files.core.file;

        bed.widget->slot_itemActivated(bed.row(QStringLiteral("synced.txt")));
        QCOMPARE(shell.calls.filter(QStringLiteral("addTask")), QStringList{QStringLiteral("addTask(Open file)")});
        QVERIFY(file->pendingRequests().empty());

        // The dialog's own loop runs while the request is answered; a guard
        // closes any dialog left open so a fault fails instead of hanging.
        bool answered = false;
        QTimer answerer;
        answerer.setInterval(10);
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            if (!answered && !file->pendingRequests().empty())
                answered = file->answer(file->pendingRequests().front().filePath, true, L"/cache/remote.txt");
        });
        answerer.start();
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        guard.start(15000);
        bed.widget->slot_itemActivated(bed.row(QStringLiteral("remote.txt")));
        answerer.stop();
        guard.stop();
        QVERIFY(answered);
        const QStringList requests = bed.files.core.log.callsTo(QStringLiteral("requestFile"));
        QCOMPARE(requests.size(), 1);
        QVERIFY2(requests.first().startsWith(QStringLiteral("requestFile(/f/docs/remote.txt,")), qPrintable(requests.first()));
        QCOMPARE(shell.calls.filter(QStringLiteral("addTask(Open file)")).size(), 2);
        QCOMPARE(shell.calls.filter(QStringLiteral("addTask(User Double Clicked On File)")).size(), 1);
        // Every task ends; none is left running past the bed.
        for (QOvTask* task : shell.tasks) {
            QVERIFY(QTest::qWaitFor(
                [task] {
                    const int state = task->statusSnapshot().state;
                    return state == QOvTask::Completed || state == QOvTask::Failed || state == QOvTask::Cancelled;
                },
                10000));
        }
    }

    // In the Files module the restore the user agreed to is a move from
    // Deleted Files into the folder shown, named after the double click.
    // The move is held and ends cancelled, so its dialog closes.
    void doubleClickRestoresThroughTheTaskManager()
    {
        QOvDetailsWidgetTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        showDeleted(bed, QStringLiteral("lost.txt"));
        QOvFakeShell& shell = bed.files.shell;
        QStringList moves;
        shell.holdTask = [&moves](QOvTask* task) {
            if (auto* move = qobject_cast<QOvMoveFilesFgTask*>(task)) {
                for (const QOvSdkTypedRecord& record : move->records())
                    moves << record.id;
            }
            return QOvFakeShell::endCancelled(task);
        };
        bed.boxes.answer(QMessageBox::Ok);
        bed.widget->slot_itemActivated(bed.row(QStringLiteral("lost.txt")));
        QCOMPARE(shell.calls.filter(QStringLiteral("addTask")),
                 QStringList{QStringLiteral("addTask(Restore action: double click)")});
        QCOMPARE(moves, QStringList{QStringLiteral("/f/docs/lost.txt")});
    }

    // The banner appears with deleted items; its link shows and hides them;
    // coming back to the folder hides them again.
    void bannerShowsAndHidesDeletedItems()
    {
        QOvDetailsWidgetTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        QOvFolderInfoPane* pane = bed.widget->infoPane();
        QVERIFY(pane->isHidden());
        showDeleted(bed, QStringLiteral("lost.txt"));
        QVERIFY(pane->label()->text().contains(QStringLiteral("hideDF")));
        QVERIFY(bed.row(QStringLiteral("lost.txt")).isValid());
        // The same item again: the deleted rows go.
        bed.widget->slot_newCurrentItem(QOvDetailsWidgetTestBed::docs(), QOvSdkTypedRecord::OvFolder);
        QVERIFY(!bed.model()->showingDeletedItems());
        QVERIFY(!bed.row(QStringLiteral("lost.txt")).isValid());
        QVERIFY(pane->label()->text().contains(QStringLiteral("showDF")));
        QVERIFY(pane->isVisible());
        // Another folder: the banner is gone at once.
        bed.open(QOvDetailsWidgetTestBed::sub());
        QVERIFY(pane->isHidden());
    }

    // The name editor opens on a new folder as soon as its row arrives,
    // even after the action returned; on a listed row at once.
    void renameEditorOpensWhereAsked()
    {
        QOvDetailsWidgetTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        const auto openEditor = [&bed]() -> QTextEdit* {
            for (QTextEdit* editor : bed.view()->findChildren<QTextEdit*>(QStringLiteral("RenameEditBox")))
                if (editor->isVisible())
                    return editor;
            return nullptr;
        };
        bed.widget->editNewFolder(QStringLiteral("/f/docs/New Folder"));
        QVERIFY(bed.model()->announceNewFolders());
        QVERIFY(!openEditor());
        QOvDetailsRowSpec folder;
        folder.folder = true;
        bed.add({{QStringLiteral("New Folder"), folder}});
        QTRY_VERIFY_WITH_TIMEOUT(openEditor(), 10000);
        QCOMPARE(bed.view()->currentIndex(), bed.row(QStringLiteral("New Folder")));
        QVERIFY(!bed.model()->announceNewFolders());
        QTest::keyClick(openEditor(), Qt::Key_Escape);
        QTRY_VERIFY(!openEditor());

        bed.widget->editNewFolder(QStringLiteral("/f/docs/Pics"));
        QVERIFY(openEditor());
        QCOMPARE(bed.view()->currentIndex(), bed.row(QStringLiteral("Pics")));
        QVERIFY(!bed.model()->announceNewFolders());
        QTest::keyClick(openEditor(), Qt::Key_Escape);

        bed.select({QStringLiteral("synced.txt")});
        bed.widget->renameSelected();
        QVERIFY(openEditor());
        QCOMPARE(bed.view()->currentIndex(), bed.row(QStringLiteral("synced.txt")));
    }

    // A status event reaches the list through the module: the row of the
    // file named reads as uploading; an unknown id changes nothing.
    void statusEventsReachTheList()
    {
        QOvDetailsWidgetTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        const QModelIndex fresh = bed.row(QStringLiteral("fresh.txt"));
        const QModelIndex status = fresh.sibling(fresh.row(), QOvFolderDetailsModel::StatusColumn);
        QCOMPARE(status.data().toString(), QStringLiteral("Pending Upload"));
        QOvFakeStatusEvent event;
        QOvFakeTransfer transfer;
        transfer.dsid = L"/f/docs/fresh.txt";
        event.upload(transfer);
        transfer.dsid = L"/nowhere/else";
        event.download(transfer);
        bed.files.module.statusEvent(&event);
        QCOMPARE(status.data().toString(), QStringLiteral("Uploading") + QChar(0x2026));
        bed.files.module.statusEvent(nullptr);
        QCOMPARE(status.data().toString(), QStringLiteral("Pending Upload"));
    }

    // A band begun beside the names clears the selection; one begun below
    // the rows in the name column selects the rows it crosses. A keyboard
    // search leaves the found row alone selected and current.
    void rubberBandAndKeyboardSearch()
    {
        QOvDetailsWidgetTestBed bed;
        bed.widget->resize(760, 800);
        bed.open(QOvDetailsWidgetTestBed::docs(), documentRows());
        QWidget* viewport = bed.view()->viewport();
        const auto mouse = [viewport](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        };
        const QModelIndex first = bed.view()->model()->index(0, 0);
        const QModelIndex last = bed.view()->model()->index(bed.view()->model()->rowCount() - 1, 0);
        bed.select({QStringLiteral("synced.txt")});
        const QRect sizeCell = bed.view()->visualRect(first.sibling(0, QOvFolderDetailsModel::SizeColumn));
        mouse(QEvent::MouseButtonPress, sizeCell.center(), Qt::LeftButton);
        QVERIFY(bed.view()->selectionModel()->selectedIndexes().isEmpty());
        mouse(QEvent::MouseMove, bed.view()->visualRect(last).center() + QPoint(120, 0), Qt::LeftButton);
        QVERIFY(!bed.view()->rubberBand().isNull());
        QVERIFY(bed.view()->selectionModel()->selectedIndexes().isEmpty());
        mouse(QEvent::MouseButtonRelease, bed.view()->visualRect(last).center(), Qt::NoButton);
        QVERIFY(bed.view()->rubberBand().isNull());

        const QPoint below(bed.view()->visualRect(first).left() + 10, bed.view()->visualRect(last).bottom() + 40);
        QVERIFY(!bed.view()->indexAt(below).isValid());
        mouse(QEvent::MouseButtonPress, below, Qt::LeftButton);
        mouse(QEvent::MouseMove, bed.view()->visualRect(first).center(), Qt::LeftButton);
        QCOMPARE(bed.view()->selectionModel()->selectedIndexes().size(), bed.view()->model()->rowCount());
        mouse(QEvent::MouseButtonRelease, bed.view()->visualRect(first).center(), Qt::NoButton);

        bed.view()->setFocus();
        bed.view()->keyboardSearch(QStringLiteral("syn"));
        const QModelIndexList selected = bed.view()->selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first(), bed.row(QStringLiteral("synced.txt")));
        QCOMPARE(bed.view()->currentIndex(), bed.row(QStringLiteral("synced.txt")));
        QCOMPARE(bed.view()->selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    // For a reader: a folder of ten rows under its banner, and Deleted
    // Files with its Date Deleted column.
    void screenshots()
    {
        QOvDetailsWidgetTestBed bed;
        Rows rows = documentRows();
        QOvDetailsRowSpec big;
        big.size = 5LL * 1024 * 1024 * 1024;
        rows.append({QStringLiteral("movie.mp4"), big});
        QOvDetailsRowSpec broken;
        broken.size = -1;
        rows.append({QStringLiteral("unknown size.dat"), broken});
        bed.open(QOvDetailsWidgetTestBed::docs(), rows);
        QCOMPARE(bed.view()->model()->rowCount(), 10);
        showDeleted(bed, QStringLiteral("lost.txt"));
        bed.widget->slot_newCurrentItem(QOvDetailsWidgetTestBed::docs(), QOvSdkTypedRecord::OvFolder);
        QVERIFY(bed.widget->infoPane()->isVisible());
        QVERIFY(!ov1SaveScreenshot(bed.widget, QStringLiteral("files_details_folder")).isEmpty());

        QOvDetailsRowSpec gone;
        gone.deleted = 1700000900;
        bed.open(QOvDetailsWidgetTestBed::bin(), {{QStringLiteral("old report.txt"), gone}, {QStringLiteral("draft.txt"), gone}});
        QVERIFY(!bed.view()->isColumnHidden(QOvFolderDetailsModel::DateDeletedColumn));
        QVERIFY(!ov1SaveScreenshot(bed.widget, QStringLiteral("files_details_deleted_files")).isEmpty());
    }

    // Deleted Files at two common window sizes: every date whole (the
    // columns take the locale's widest date), every title whole.
    void deletedFilesShowsEveryTextWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1040x700") << QSize(1040, 700);
        QTest::newRow("800x600") << QSize(800, 600);
    }
    void deletedFilesShowsEveryTextWhole()
    {
        QFETCH(QSize, size);
        QOvDetailsWidgetTestBed bed;
        QOvDetailsRowSpec gone;
        // 28 December, late evening: wide digits and the widest month of
        // many locales.
        gone.deleted = QDateTime(QDate(2026, 12, 28), QTime(22, 58)).toSecsSinceEpoch();
        QOvDetailsRowSpec folder = gone;
        folder.folder = true;
        bed.open(QOvDetailsWidgetTestBed::bin(), {{QStringLiteral("big2-500mb.bin"), gone},
                                                  {QStringLiteral("report.txt"), gone},
                                                  {QStringLiteral("Old photos"), folder}});
        bed.widget->resize(size);
        QTRY_COMPARE(bed.widget->size(), size);
        QVERIFY(!bed.view()->isColumnHidden(QOvFolderDetailsModel::DateDeletedColumn));
        const QStringList cut = ov1CutTexts(bed.widget);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        QVERIFY(!ov1SaveScreenshot(bed.widget, QStringLiteral("files_details_deleted_files_%1x%2")
                                                    .arg(size.width())
                                                    .arg(size.height()))
                     .isEmpty());
    }
};

OV1_GUI_TEST(QOvFolderDetailsWidgetTest)
#include "QOvFolderDetailsWidgetTest.moc"
