// The Files actions' rules as the user meets them: which actions show and
// which work for the current tree item, the list's selection and where the
// keyboard focus is; the shell's standard actions; Select All; and the
// Delete key and context menus that carry the actions.
#include <functional>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "QOvActionsTestBed.h"
#include "QOvFilesMimeData.h"
#include "QOvFilesModule.h"
#include "QOvGuiTest.h"

namespace {

using Rows = QList<QPair<QString, QOvDetailsRowSpec>>;

QOvDetailsRowSpec fileRow()
{
    return QOvDetailsRowSpec();
}

QOvDetailsRowSpec folderRow()
{
    QOvDetailsRowSpec spec;
    spec.folder = true;
    return spec;
}

QOvDetailsRowSpec deletedRow()
{
    QOvDetailsRowSpec spec;
    spec.deleted = 1700000500;
    return spec;
}

// A deleted file shown among the live rows of the current folder, as the
// banner's link shows it.
void showDeleted(QOvActionsTestBed& bed, const QString& name)
{
    const QString id = bed.model()->currentId() + QStringLiteral("/") + name;
    bed.describe(id, name, deletedRow());
    bed.announce([&] {
        bed.module->announceFile(bed.model()->hasDeletedProbeView(), ovWString(id), OV::OvFolderListener::ADDED);
        bed.module->announceComplete(bed.model()->hasDeletedProbeView());
    });
    bed.widget->slot_infoPaneLinkClicked();
    bed.announce([&] {
        bed.module->announceFile(bed.model()->deletedListingView(), ovWString(id), OV::OvFolderListener::ADDED);
        bed.module->announceComplete(bed.model()->deletedListingView());
    });
    QTRY_VERIFY(bed.row(name).isValid());
}

// -1: not checked.
struct Expect {
    Act act;
    int visible;
    int enabled;
};

} // namespace

class QOvFilesActionRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QApplication::clipboard()->clear(); }

    // Visible and enabled of the actions each case is about, after the
    // rules ran as the module runs them (activate, then a focus change).
    void rulesByCase()
    {
        struct Case {
            const char* name;
            std::function<void(QOvActionsTestBed&)> arrange;
            QList<Expect> expected;
            QString sendTip;
        };
        const QList<Case> cases = {
            {"Deleted Files current, list focus, nothing selected",
             [](QOvActionsTestBed& bed) {
                 bed.open(QOvDetailsWidgetTestBed::bin(), {{QStringLiteral("old.txt"), deletedRow()}});
                 bed.focusList();
             },
             {{Act::ActEmptyDeletedFiles, 1, 1}, {Act::ActNewFolder, 0, 0}, {Act::ActImportFiles, 0, 0},
              {Act::ActImportFolder, 0, 0}, {Act::ActDelete, 0, 0}, {Act::ActDeletePermanently, 1, 0},
              {Act::ActRestore, -1, 0}, {Act::ActShowInExplorer, 0, 0}, {Act::ActNewFolderShortcut, -1, 0}}},
            {"Deleted Files current, list focus, a row selected",
             [](QOvActionsTestBed& bed) {
                 bed.open(QOvDetailsWidgetTestBed::bin(), {{QStringLiteral("old.txt"), deletedRow()}});
                 bed.focusList();
                 bed.select({QStringLiteral("old.txt")});
             },
             {{Act::ActDeletePermanently, 1, 1}, {Act::ActDelete, 0, 0}, {Act::ActRestore, -1, 0},
              {Act::ActExport, -1, 1}, {Act::ActRename, -1, 0}}},
            {"only deleted rows of a live folder selected",
             [](QOvActionsTestBed& bed) {
                 bed.open(QOvDetailsWidgetTestBed::docs(), {{QStringLiteral("a.txt"), fileRow()}});
                 showDeleted(bed, QStringLiteral("lost.txt"));
                 bed.focusList();
                 bed.select({QStringLiteral("lost.txt")});
             },
             {{Act::ActRestore, -1, 1}, {Act::ActDeletePermanently, 1, 1}, {Act::ActDelete, 0, 0},
              {Act::ActRename, -1, 0}, {Act::ActVersions, -1, 0}, {Act::ActShowInExplorer, 1, 0}}},
            {"deleted and live rows selected",
             [](QOvActionsTestBed& bed) {
                 bed.open(QOvDetailsWidgetTestBed::docs(), {{QStringLiteral("a.txt"), fileRow()}});
                 showDeleted(bed, QStringLiteral("lost.txt"));
                 bed.focusList();
                 bed.select({QStringLiteral("lost.txt"), QStringLiteral("a.txt")});
             },
             {{Act::ActRestore, -1, 0}, {Act::ActDelete, 1, 1}, {Act::ActDeletePermanently, 0, 0}}},
            {"computer current, list focus",
             [](QOvActionsTestBed& bed) {
                 bed.makeComputerCurrent();
                 bed.focusList();
             },
             {{Act::ActRename, -1, 0}, {Act::ActExport, -1, 0}, {Act::ActNewFolder, 1, 0}, {Act::ActDelete, 0, 0},
              {Act::ActImportFiles, 1, 0}, {Act::ActNewFolderShortcut, -1, 1}, {Act::ActUpOneFolder, -1, 0}}},
            {"computer current, tree focus",
             [](QOvActionsTestBed& bed) {
                 bed.makeComputerCurrent();
                 bed.focusTree();
             },
             {{Act::ActRename, -1, 0}, {Act::ActExport, -1, 0}, {Act::ActDelete, 0, 0},
              {Act::ActUpOneFolder, -1, 0}}},
            {"a sub-folder current, tree focus",
             [](QOvActionsTestBed& bed) {
                 bed.open(QOvDetailsWidgetTestBed::sub());
                 bed.focusTree();
             },
             {{Act::ActRename, -1, 1}, {Act::ActDelete, 1, 1}, {Act::ActExport, -1, 1}, {Act::ActUpOneFolder, -1, 1},
              {Act::ActImportFiles, 1, 1}, {Act::ActShare, -1, 1}, {Act::ActPasteDetails, -1, 0},
              // A folder that carries share permissions is edited, not shared.
              {Act::ActShareFolder, 0, 0}, {Act::ActEditShareOptions, 1, 1}}},
            {"a folder among the selected rows, list focus",
             [](QOvActionsTestBed& bed) {
                 bed.open(QOvDetailsWidgetTestBed::docs(),
                          {{QStringLiteral("a.txt"), fileRow()}, {QStringLiteral("sub"), folderRow()}});
                 bed.focusList();
                 bed.select({QStringLiteral("a.txt"), QStringLiteral("sub")});
             },
             {{Act::ActSendFiles, -1, 0}, {Act::ActVersions, -1, 0}, {Act::ActDelete, 1, 1}},
             QStringLiteral("Sending folders is not supported yet")},
            {"one file selected, list focus",
             [](QOvActionsTestBed& bed) {
                 bed.open(QOvDetailsWidgetTestBed::docs(), {{QStringLiteral("a.txt"), fileRow()}});
                 bed.focusList();
                 bed.select({QStringLiteral("a.txt")});
             },
             {{Act::ActSendFiles, -1, 1}, {Act::ActVersions, -1, 1}, {Act::ActRename, -1, 1},
              {Act::ActShowInExplorer, 1, 1}, {Act::ActRestore, -1, 0}, {Act::ActManageSyncFolders, -1, 1},
              {Act::ActShareFolder, 1, 1}, {Act::ActEditShareOptions, 0, 0}},
             QStringLiteral("Send selected file")},
            {"a file not yet on the server selected, list focus",
             [](QOvActionsTestBed& bed) {
                 QOvDetailsRowSpec pending;
                 pending.onServer = false;
                 bed.open(QOvDetailsWidgetTestBed::docs(),
                          {{QStringLiteral("a.txt"), fileRow()}, {QStringLiteral("new.txt"), pending}});
                 bed.focusList();
                 bed.select({QStringLiteral("a.txt"), QStringLiteral("new.txt")});
             },
             {{Act::ActSendFiles, -1, 0}, {Act::ActRename, -1, 0}},
             QStringLiteral("Send selected files")},
        };
        for (const Case& c : cases) {
            QOvActionsTestBed bed;
            c.arrange(bed);
            bed.files.module.activate({});
            bed.files.module.focusChanged();
            for (const Expect& e : c.expected) {
                QAction* a = bed.action(e.act);
                const QString where = QStringLiteral("%1: %2").arg(QString::fromLatin1(c.name), a->text());
                if (e.visible >= 0)
                    QVERIFY2(a->isVisible() == bool(e.visible), qPrintable(where + QStringLiteral(" visible")));
                if (e.enabled >= 0)
                    QVERIFY2(a->isEnabled() == bool(e.enabled), qPrintable(where + QStringLiteral(" enabled")));
            }
            if (!c.sendTip.isEmpty())
                QCOMPARE(bed.action(Act::ActSendFiles)->toolTip(), c.sendTip);
        }
    }

    // The module answers the shell's standard actions from the same state.
    void standardActions()
    {
        enum { Cut, Copy, Paste, About, ManageQuota };
        QOvActionsTestBed bed;
        QOvFilesModule& module = bed.files.module;
        bed.open(QOvDetailsWidgetTestBed::docs(), {{QStringLiteral("a.txt"), fileRow()}});

        bed.focusList();
        QVERIFY(!module.isStandardActionEnabled(Cut));
        QVERIFY(!module.isStandardActionEnabled(Copy));
        QVERIFY(module.isStandardActionEnabled(About));
        bed.select({QStringLiteral("a.txt")});
        QVERIFY(module.isStandardActionEnabled(Cut));
        QVERIFY(module.isStandardActionEnabled(Copy));

        // A sync folder itself can be copied from the tree, not cut; a
        // folder inside it can be both.
        bed.focusTree();
        QVERIFY(!module.isStandardActionEnabled(Cut));
        QVERIFY(module.isStandardActionEnabled(Copy));
        bed.open(QOvDetailsWidgetTestBed::sub());
        bed.focusTree();
        QVERIFY(module.isStandardActionEnabled(Cut));
        QVERIFY(module.isStandardActionEnabled(Copy));

        // Paste needs something pasteable on the clipboard and a folder to
        // take it; never into a computer or into Deleted Files.
        QVERIFY(!module.isStandardActionEnabled(Paste));
        auto* urls = new QMimeData;
        urls->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.txt"))});
        QApplication::clipboard()->setMimeData(urls);
        QVERIFY(module.isStandardActionEnabled(Paste));
        QApplication::clipboard()->setText(QStringLiteral("plain"));
        QVERIFY(!module.isStandardActionEnabled(Paste));
        auto* own = new QMimeData;
        own->setData(QStringLiteral("application/x-orvantide-path"), QByteArray("x"));
        QApplication::clipboard()->setMimeData(own);
        QVERIFY(module.isStandardActionEnabled(Paste));
        bed.open(QOvDetailsWidgetTestBed::binOld());
        QVERIFY(!module.isStandardActionEnabled(Paste));
        // Into Deleted Files a paste deletes: only the plug-in's own cut,
        // of items whose first parent lies outside Deleted Files.
        const struct {
            const char* parent;
            int mode;
            bool enabled;
        } binPastes[] = {
            {"/f/docs", QOvFilesMimeData::Cut, true},
            {"/f/docs", QOvFilesMimeData::Copy, false},
            {"/f/bin", QOvFilesMimeData::Cut, false},
            {"/f/bin/old", QOvFilesMimeData::Cut, false},
        };
        for (const auto& paste : binPastes) {
            const QString parent = QString::fromLatin1(paste.parent);
            const QOvSdkRecordParentPair pair(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, parent + "/a.txt"),
                                              QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, parent));
            QApplication::clipboard()->setMimeData(
                new QOvFilesMimeData({pair}, paste.mode, parent, bed.files.manager()));
            QVERIFY2(module.isStandardActionEnabled(Paste) == paste.enabled,
                     qPrintable(QStringLiteral("%1 mode %2").arg(parent).arg(paste.mode)));
        }
        QApplication::clipboard()->setMimeData(new QOvFilesMimeData({}, QOvFilesMimeData::Cut, "/f/docs",
                                                                    bed.files.manager()));
        QVERIFY(!module.isStandardActionEnabled(Paste));
        // Outside Deleted Files the same cut of deleted items pastes.
        const QOvSdkRecordParentPair deleted(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/f/bin/b.txt"),
                                             QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, "/f/bin"));
        QApplication::clipboard()->setMimeData(
            new QOvFilesMimeData({deleted}, QOvFilesMimeData::Cut, "/f/bin", bed.files.manager()));
        bed.open(QOvDetailsWidgetTestBed::docs());
        QVERIFY(module.isStandardActionEnabled(Paste));
        bed.makeComputerCurrent();
        QVERIFY(!module.isStandardActionEnabled(Paste));
        // The list's own Paste follows the shell's, with the list focused.
        bed.open(QOvDetailsWidgetTestBed::docs());
        bed.focusList();
        module.focusChanged();
        QVERIFY(bed.action(Act::ActPasteDetails)->isEnabled());
        bed.focusTree();
        module.focusChanged();
        QVERIFY(!bed.action(Act::ActPasteDetails)->isEnabled());

        // Manage Quota is Add/Edit Sync Folders, which needs the window.
        QVERIFY(module.isStandardActionEnabled(ManageQuota));
        bed.files.shell.mainWindowActive = false;
        module.focusChanged();
        QVERIFY(!module.isStandardActionEnabled(ManageQuota));
        QVERIFY(module.isStandardActionEnabled(About));
    }

    // Add/Edit Sync Folders comes back with the main window (a modal
    // dialog closed over it) with no change of row or focus, and goes when
    // the window loses its activation.
    void syncFoldersFollowTheWindowsActivation()
    {
        QOvActionsTestBed bed;
        QMainWindow window;
        bed.files.shell.window = &window;
        bed.actions->registerStandingActions(&bed.files.shell);
        // A window of the program is active: the main window's activation
        // changes hands within the program.
        bed.focusTree();
        QAction* manage = bed.action(Act::ActManageSyncFolders);
        bed.files.shell.mainWindowActive = false;
        bed.files.module.focusChanged();
        QVERIFY(!manage->isEnabled());
        bed.files.shell.mainWindowActive = true;
        QEvent activation(QEvent::ActivationChange);
        QCoreApplication::sendEvent(&window, &activation);
        QVERIFY(manage->isEnabled());
        bed.files.shell.mainWindowActive = false;
        QCoreApplication::sendEvent(&window, &activation);
        QVERIFY(!manage->isEnabled());
        // Another window's activation is not the main window's.
        bed.files.shell.mainWindowActive = true;
        QCoreApplication::sendEvent(&bed.elsewhere, &activation);
        QVERIFY(!manage->isEnabled());
        bed.files.shell.window = nullptr;
    }

    // Another program taking the focus changes no action: not the main
    // window losing its activation, not the focus going to no widget, not a
    // rule run while the program stays in the background (a sync changing
    // the list meanwhile).
    void anotherProgramTakingTheFocusChangesNoAction()
    {
        QOvActionsTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), {{QStringLiteral("a.txt"), QOvDetailsRowSpec()}});
        QOvListInMainWindow shown(bed.widget);
        QMainWindow& window = shown.window;
        window.resize(640, 400);
        window.show();
        bed.files.shell.window = &window;
        bed.actions->registerStandingActions(&bed.files.shell);
        bed.files.shell.mainWindowActive = true;
        bed.focusList();
        bed.select({QStringLiteral("a.txt")});
        bed.actions->updateForCurrentItem();
        const auto snapshot = [&bed] {
            QStringList states;
            for (int a = 0; a < Act::ActCount; ++a) {
                QAction* action = bed.action(static_cast<Act>(a));
                states << QStringLiteral("%1:%2%3").arg(action->text()).arg(action->isEnabled()).arg(action->isVisible());
            }
            return states;
        };
        const QStringList before = snapshot();
        for (Act a : {Act::ActManageSyncFolders, Act::ActSendFiles, Act::ActShare, Act::ActDelete})
            QVERIFY2(bed.action(a)->isEnabled(), qPrintable(bed.action(a)->text()));

        // What the shell answers once another program has the focus.
        bed.files.shell.mainWindowActive = false;
        QApplication::setActiveWindow(nullptr);
        QTRY_VERIFY(!QApplication::focusWidget());
        QEvent activation(QEvent::ActivationChange);
        QCoreApplication::sendEvent(&window, &activation);
        bed.files.module.focusChanged();
        bed.actions->updateForCurrentItem();
        QCOMPARE(snapshot(), before);
        bed.files.shell.window = nullptr;
    }

    // The shell's standard actions reach the Files commands: About opens
    // the about box (a line edit that held the focus lets go first),
    // Manage Quota is Add/Edit Sync Folders; the audit key asks the log
    // sender.
    void standardActionRouting()
    {
        QOvActionsTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), {{QStringLiteral("a.txt"), fileRow()}});
        bed.focusNowhere();
        QStringList shown;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&shown] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                shown << QString::fromLatin1(dialog->metaObject()->className());
                dialog->reject();
            }
        });
        closer.start(20);
        bed.files.module.triggerStandardAction(3);
        QCOMPARE(shown, QStringList({QStringLiteral("QOvFilesAboutDialog")}));
        QVERIFY(!bed.elsewhere.hasFocus());

        QSignalSpy manage(bed.action(Act::ActManageSyncFolders), &QAction::triggered);
        bed.files.module.triggerStandardAction(4);
        QCOMPARE(manage.count(), 1);
        bed.files.module.triggerStandardAction(99);
        QCOMPARE(manage.count(), 1);

        QSignalSpy audit(bed.actions, &QOvFilesActionManager::sig_getAudit);
        bed.action(Act::ActAudit)->trigger();
        QCOMPARE(audit.count(), 1);
    }

    // Selecting every row of a long list runs the rules once, not once per
    // selection change.
    void selectAllUpdatesOnce()
    {
        QOvActionsTestBed bed;
        Rows rows;
        for (int i = 0; i < 1000; ++i)
            rows.append({QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')), fileRow()});
        bed.open(QOvDetailsWidgetTestBed::docs(), rows);
        bed.focusList();
        QCOMPARE(bed.view()->model()->rowCount(), 1000);
        bed.files.shell.standardActionsModule = &bed.files.module;
        const int before = bed.files.shell.standardActionUpdates;
        bed.action(Act::ActSelectAll)->trigger();
        QCOMPARE(bed.files.shell.standardActionUpdates - before, 1);
        // The shell's Cut, Copy and Paste, asked back during that update,
        // saw the new selection.
        QCOMPARE(bed.files.shell.standardActionStates, QList<bool>({true, true, false}));
        QCOMPARE(bed.view()->selectionModel()->selectedRows().size(), 1000);
        QVERIFY(!bed.actions->selectionUpdatesSuppressed());
        // Several live files: the rules saw the whole selection.
        QCOMPARE(bed.action(Act::ActSendFiles)->toolTip(), QStringLiteral("Send selected files"));
        QVERIFY(!bed.action(Act::ActRename)->isEnabled());
        // A plain selection change still runs them.
        bed.select({QStringLiteral("f0001.txt")});
        QVERIFY(bed.action(Act::ActRename)->isEnabled());
        bed.view()->selectionModel()->clearSelection();
        QCOMPARE(bed.files.shell.standardActionStates, QList<bool>({false, false, false}));
    }

    // The Delete key in the list or the tree is the Delete action, and only
    // where the action works.
    void deleteKey()
    {
        QOvActionsTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), {{QStringLiteral("a.txt"), fileRow()}});
        QSignalSpy triggered(bed.action(Act::ActDelete), &QAction::triggered);
        bed.focusList();
        bed.select({QStringLiteral("a.txt")});
        QVERIFY(bed.action(Act::ActDelete)->isEnabled());
        QTest::keyClick(bed.view(), Qt::Key_Delete);
        QCOMPARE(triggered.count(), 1);

        // A sync folder itself is not deleted from the tree.
        bed.focusTree();
        bed.files.module.focusChanged();
        QVERIFY(!bed.action(Act::ActDelete)->isEnabled());
        QTest::keyClick(bed.tree->treeWidget(), Qt::Key_Delete);
        QCOMPARE(triggered.count(), 1);
        bed.open(QOvDetailsWidgetTestBed::sub());
        bed.focusTree();
        bed.files.module.focusChanged();
        QTest::keyClick(bed.tree->treeWidget(), Qt::Key_Delete);
        QCOMPARE(triggered.count(), 2);
    }

    // The list's and the tree's context menus hold the Files actions.
    void contextMenus()
    {
        QOvActionsTestBed bed;
        QAction cut(QStringLiteral("Cu&t")), copy(QStringLiteral("&Copy")), paste(QStringLiteral("&Paste"));
        bed.files.shell.standardActions = {{0, &cut}, {1, &copy}, {2, &paste}};
        bed.open(QOvDetailsWidgetTestBed::docs(), {{QStringLiteral("a.txt"), fileRow()}});
        bed.focusList();
        bed.select({QStringLiteral("a.txt")});
        QMenu* listMenu = bed.widget->createContextMenu(nullptr);
        QVERIFY(listMenu);
        QVERIFY(listMenu->actions().contains(bed.action(Act::ActDelete)));
        QVERIFY(listMenu->actions().contains(bed.action(Act::ActRename)));
        delete listMenu;

        auto texts = [&bed](bool onItem) {
            QStringList out;
            for (QAction* a : bed.actions->treeMenuActions(onItem))
                out << (a ? a->text() : QStringLiteral("|"));
            return out.join(QLatin1Char(','));
        };
        const QString addEdit = bed.action(Act::ActManageSyncFolders)->text();
        QCOMPARE(texts(false), addEdit + QStringLiteral(",Remo&ve a Computer"));
        bed.open(QOvDetailsWidgetTestBed::binOld());
        QCOMPARE(texts(true), QStringLiteral("Empty &Deleted Files,|,Cu&t,&Copy,|,&Delete,&Delete Permanently,|,") +
                                  bed.action(Act::ActExport)->text());
        bed.makeComputerCurrent();
        QCOMPARE(texts(true), addEdit);
        // A right click on a row makes it current and opens its menu.
        bed.open(QOvDetailsWidgetTestBed::docs());
        QTreeWidget* treeWidget = bed.tree->treeWidget();
        QTreeWidgetItem* subRow = bed.tree->folderItemById(QOvDetailsWidgetTestBed::sub())->itemsByWorkspace().values().value(0);
        QVERIFY(subRow);
        treeWidget->scrollToItem(subRow);
        const QPoint at = treeWidget->visualItemRect(subRow).center();
        // The menu's own separators go with the menu once it closes: what
        // they are is read while it is open.
        QList<QAction*> shown;
        QList<bool> separators;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&shown, &separators] {
            if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                shown = popup->actions();
                separators.clear();
                for (QAction* action : shown)
                    separators << action->isSeparator();
                popup->close();
            }
        });
        closer.start(20);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, treeWidget->viewport()->mapToGlobal(at));
        QApplication::sendEvent(treeWidget->viewport(), &click);
        closer.stop();
        QCOMPARE(bed.tree->currentItemId(), QOvDetailsWidgetTestBed::sub());
        QCOMPARE(shown.size(), 19);
        QCOMPARE(shown.first(), bed.action(Act::ActShowInExplorer));
        QVERIFY(separators.value(2));

        bed.open(QOvDetailsWidgetTestBed::sub());
        const QList<QAction*> folderMenu = bed.actions->treeMenuActions(true);
        QCOMPARE(folderMenu.size(), 19);
        QCOMPARE(folderMenu.first(), bed.action(Act::ActShowInExplorer));
        QVERIFY(folderMenu.contains(&paste));
        QCOMPARE(folderMenu.last(), bed.action(Act::ActShareAlbum));
    }
};

OV1_GUI_TEST(QOvFilesActionRulesTest)
#include "QOvFilesActionRulesTest.moc"
