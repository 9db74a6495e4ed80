// The Files actions placed in a shell's menus and tool bar: read back from
// a menu bar built and filled as the shell program does it.
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

#include "QOvActionsTestBed.h"
#include "QOvGuiTest.h"
#include "QOvMnemonics.h"
#include "QOvUiUtil.h"
#include "QOvFilesModule.h"
#include "QOvWunderBarButton.h"

class QOvFilesActionMenusTest : public QObject
{
    Q_OBJECT

private slots:
    // The standing Add/Edit Sync Folders entry, then the merge: each menu
    // in its order, the Files block of File just above the shell's
    // separator before Exit, the Help block at the top of Help.
    void menusAfterMerge()
    {
        QOvActionsTestBed bed;
        QOvMenuShell shell;
        QOvFilesActionManager* actions = bed.actions;
        actions->registerStandingActions(&shell);
        QCOMPARE(shell.entries("File"),
                 QStringList({bed.action(Act::ActManageSyncFolders)->text(), QStringLiteral("|separatorPreExit"),
                              QStringLiteral("E&xit")}));
        QVERIFY(!bed.action(Act::ActAudit)->isVisible());
        shell.calls.clear();

        actions->mergeIntoShell(&shell);
        const QString dots(QChar(0x2026));
        const QStringList file = shell.entries("File");
        QCOMPARE(file.first(), QStringLiteral("&New Folder"));
        const QStringList expectedFileTail = {
            QStringLiteral("Add/Edit &Sync Folders") + dots, // the standing entry stays where it was put
            QStringLiteral("Add/Edit &Sync Folders") + dots,
            QStringLiteral("|"),
            QStringLiteral("S&end File"),
            QStringLiteral("Share Folder"),
            QStringLiteral("Edit Share Options"),
            QStringLiteral("S&hare as Photo Album"),
            QStringLiteral("|"),
            QStringLiteral("&Import Files") + dots,
            QStringLiteral("Import &Folder") + dots,
            QStringLiteral("|"),
            QStringLiteral("Empty &Deleted Files"),
            QStringLiteral("|"),
            QStringLiteral("Export/Save &As") + dots,
            QStringLiteral("&Restore"),
            QStringLiteral("|separatorPreExit"),
            QStringLiteral("E&xit"),
        };
        // One QAction inserted twice is listed once by the menu: the merge
        // moves it to the Files block's place.
        QStringList expectedFile = expectedFileTail;
        expectedFile.removeFirst();
        expectedFile.prepend(QStringLiteral("&New Folder"));
        QCOMPARE(file, expectedFile);

        QCOMPARE(shell.entries("Edit"),
                 QStringList({QStringLiteral("|separatorPreCut"), QStringLiteral("Cu&t"), QStringLiteral("Rena&me"),
                              QStringLiteral("|"), QStringLiteral("&Select All"), QStringLiteral("Cle&ar Selection"),
                              QStringLiteral("|"), QStringLiteral("&Delete"), QStringLiteral("&Delete Permanently")}));
        QCOMPARE(shell.entries("View"),
                 QStringList({QStringLiteral("|"), QStringLiteral("|separatorViewEnd"),
                              QStringLiteral("Show in Fi&le Manager"), QStringLiteral("&Versions"),
                              QStringLiteral("File &Transfer Status..."), QStringLiteral("|"),
                              QStringLiteral("Go to Personal &Website"), QStringLiteral("Go to Photo &Gallery")}));
        QCOMPARE(shell.entries("Tools"),
                 QStringList({QStringLiteral("&Preferences..."), QStringLiteral("|"), QStringLiteral("&Go to My Account"),
                              QStringLiteral("|"), QStringLiteral("&Rename this Computer") + dots,
                              QStringLiteral("Remo&ve a Computer"), QStringLiteral("Reclaim &Storage") + dots}));
        QCOMPARE(shell.entries("Help"),
                 QStringList({QStringLiteral("Online &Help"), QStringLiteral("|"),
                              QStringLiteral("What is the &Carrystash?"), QStringLiteral("What is the &Deepstore?"),
                              QStringLiteral("How to Restore &Files?"), QStringLiteral("&Learn about Brimwater Security"),
                              QStringLiteral("&Send Log to Brimwater") + dots, QStringLiteral("|"),
                              QStringLiteral("&About")}));
        // Everything merged hides with the module.
        for (const QString& call : shell.calls)
            QVERIFY2(call.endsWith(QStringLiteral(",1)")), qPrintable(call));

        // For a reader: the File menu as merged, the module's rules applied.
        bed.files.module.activate({});
        shell.mainWindow.resize(640, 300);
        shell.mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell.mainWindow));

        auto* fileMenu = shell.mainWindow.menuBar()->findChild<QMenu*>(QStringLiteral("File"));
        fileMenu->popup(shell.mainWindow.mapToGlobal(QPoint(0, shell.mainWindow.menuBar()->height())));
        QVERIFY(QTest::qWaitForWindowExposed(fileMenu));
        QVERIFY(!ov1SaveScreenshot(fileMenu, QStringLiteral("files_actions_file_menu")).isEmpty());
        fileMenu->close();
        QTRY_VERIFY(!fileMenu->isVisible());

        // The audit's key works on the main window with its action hidden.
        QSignalSpy audit(actions, &QOvFilesActionManager::sig_getAudit);
        shell.mainWindow.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &shell.mainWindow);
        QTest::keyClick(&shell.mainWindow, Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(audit.count(), 1);
    }

    // Every menu as it shows in the states the rules tell apart (a file
    // selected in the list, a folder in the tree, deleted rows, Deleted
    // Files, a computer): no two visible entries share their letter, so one
    // key press picks one command.
    void everyMenuGivesEachEntryItsOwnLetter()
    {
        QOvActionsTestBed bed;
        QOvMenuShell shell;
        bed.actions->registerStandingActions(&shell);
        bed.actions->mergeIntoShell(&shell);
        bed.files.module.activate({});
        QOvDetailsRowSpec folder;
        folder.folder = true;
        QOvDetailsRowSpec deleted;
        deleted.deleted = 1700000000;
        const QList<QPair<QString, QOvDetailsRowSpec>> rows = {{QStringLiteral("a.txt"), QOvDetailsRowSpec()},
                                                               {QStringLiteral("sub"), folder},
                                                               {QStringLiteral("gone.txt"), deleted}};
        const struct {
            const char* name;
            std::function<void()> enter;
        } states[] = {
            {"a file selected in the list", [&] { bed.open(QOvDetailsWidgetTestBed::docs(), rows); bed.focusList(); bed.select({QStringLiteral("a.txt")}); }},
            {"a folder selected in the list", [&] { bed.focusList(); bed.select({QStringLiteral("sub")}); }},
            {"a deleted row selected", [&] { bed.focusList(); bed.select({QStringLiteral("gone.txt")}); }},
            {"nothing selected", [&] { bed.focusList(); bed.select({}); }},
            {"a folder in the tree", [&] { bed.focusTree(); }},
            {"Deleted Files", [&] { bed.open(QOvDetailsWidgetTestBed::bin()); bed.focusTree(); }},
            {"a computer", [&] { bed.makeComputerCurrent(); bed.focusTree(); }},
        };
        for (const auto& state : states) {
            state.enter();
            bed.actions->updateForCurrentItem();
            QList<QPair<QString, QStringList>> menus;
            for (QMenu* menu : shell.mainWindow.menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
                menus.append({menu->objectName(), ov1VisibleMenuTexts(menu)});
            for (bool onItem : {true, false}) {
                std::unique_ptr<QMenu> treeMenu(bed.actions->createTreeMenu(onItem, nullptr));
                menus.append({QStringLiteral("tree menu"), ov1VisibleMenuTexts(treeMenu.get())});
            }
            if (std::unique_ptr<QMenu> listMenu{bed.widget->createContextMenu(bed.widget)})
                menus.append({QStringLiteral("list menu"), ov1VisibleMenuTexts(listMenu.get())});
            for (const auto& menu : menus) {
                const QStringList clashes = ov1MnemonicClashes(menu.second);
                QVERIFY2(clashes.isEmpty(), qPrintable(QStringLiteral("%1, %2: %3")
                                                           .arg(QLatin1String(state.name), menu.first,
                                                                clashes.join(QStringLiteral("; ")))));
            }
        }
    }

    // Another menu closed, then the Edit menu: whichever way the first one
    // closed (Escape leaves the focus on the menu bar), the file selected in
    // the list can still be cut, copied, renamed and deleted.
    void editMenuAfterAnotherMenuClosed_data()
    {
        QTest::addColumn<QString>("closing");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("a click on its title") << QStringLiteral("click");
        QTest::newRow("hovering to Edit") << QStringLiteral("hover");
    }
    void editMenuAfterAnotherMenuClosed()
    {
        QFETCH(QString, closing);
        QOvActionsTestBed bed;
        bed.open(QOvDetailsWidgetTestBed::docs(), {{QStringLiteral("a.txt"), QOvDetailsRowSpec()}});
        // The list and a menu bar in one main window, as the shell has them.
        QOvListInMainWindow shown(bed.widget);
        QMainWindow& window = shown.window;
        QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
        file->addAction(QStringLiteral("New"));
        QMenu* edit = window.menuBar()->addMenu(QStringLiteral("Edit"));
        for (Act act : {Act::ActRename, Act::ActDelete})
            edit->addAction(bed.action(act));
        window.resize(760, 460);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        bed.files.module.activate({});
        // The shell's rule on every focus change: the module's rules, and
        // its standard actions unless a menu has the focus.
        bool cut = false;
        bool copy = false;
        QOvFilesModule& module = bed.files.module;
        QMetaObject::Connection follow =
            connect(qApp, &QApplication::focusChanged, this, [&] {
                module.focusChanged();
                if (!isMenuFocus(QApplication::focusWidget())) {
                    cut = module.isStandardActionEnabled(0);
                    copy = module.isStandardActionEnabled(1);
                }
            });
        bed.focusOn(bed.view());
        bed.select({QStringLiteral("a.txt")});
        bed.files.module.focusChanged();
        cut = module.isStandardActionEnabled(0);
        copy = module.isStandardActionEnabled(1);
        QVERIFY(cut && copy && bed.action(Act::ActRename)->isEnabled() && bed.action(Act::ActDelete)->isEnabled());

        QMenuBar* bar = window.menuBar();
        const QPoint fileTitle = bar->actionGeometry(file->menuAction()).center();
        const QPoint editTitle = bar->actionGeometry(edit->menuAction()).center();
        QTest::mouseClick(bar, Qt::LeftButton, {}, fileTitle);
        QTRY_VERIFY(file->isVisible());
        if (closing == QLatin1String("escape")) {
            QTest::keyClick(file, Qt::Key_Escape);
            QTRY_VERIFY(!file->isVisible());
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(bar));
            QTest::mouseClick(bar, Qt::LeftButton, {}, editTitle);
        } else if (closing == QLatin1String("click")) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, fileTitle);
            QTRY_VERIFY(!file->isVisible());
            QTest::mouseClick(bar, Qt::LeftButton, {}, editTitle);
        } else {
            QTest::mouseMove(bar, editTitle);
        }
        QTRY_VERIFY(edit->isVisible());
        const QString where = closing + QStringLiteral(", focus ") +
                              QString::fromLatin1(QApplication::focusWidget()
                                                      ? QApplication::focusWidget()->metaObject()->className()
                                                      : "none");
        QVERIFY2(bed.action(Act::ActRename)->isEnabled(), qPrintable(where));
        QVERIFY2(bed.action(Act::ActDelete)->isEnabled(), qPrintable(where));
        QVERIFY2(cut, qPrintable(where));
        QVERIFY2(copy, qPrintable(where));
        edit->close();
        disconnect(follow);
    }

    // Once this computer's workspace is there, Add/Edit Sync Folders works,
    // and opens by itself when the account is over its quota.
    void localWorkspaceAvailable()
    {
        QOvActionsTestBed bed;
        QAction* manage = bed.action(Act::ActManageSyncFolders);
        // Only that the command is asked for counts here: its dialog is
        // modal and tested on its own.
        QObject::disconnect(manage, &QAction::triggered, nullptr, nullptr);
        QSignalSpy opened(manage, &QAction::triggered);
        manage->setEnabled(false);
        emit bed.tree->sig_localWorkspaceAvailable();
        QVERIFY(manage->isEnabled());
        QCOMPARE(opened.count(), 0);
        bed.files.shell.overQuota = true;
        emit bed.tree->sig_localWorkspaceAvailable();
        QCOMPARE(opened.count(), 1);
    }

    // The navigation pane: the tree, then a row for each web page.
    void navigationRows()
    {
        QOvActionsTestBed bed;
        std::unique_ptr<QWidget> navigation(bed.files.module.createNavigationWidget());
        QCOMPARE(navigation->findChild<QOvFolderTreeWidget*>(), bed.tree->treeWidget());
        QList<QAction*> shown;
        for (QOvWunderBarButton* button : navigation->findChildren<QOvWunderBarButton*>())
            shown << button->action();
        QCOMPARE(shown, QList<QAction*>({bed.action(Act::ActGoToWebHome), bed.action(Act::ActGoToWebGallery),
                                         bed.action(Act::ActViewSharedAlbums)}));
        // The tree stays the manager's.
        bed.tree->treeWidget()->setParent(nullptr);
    }

    // The Files tool bar: its name, its three buttons and the share menu
    // the Share button opens.
    void toolBar()
    {
        QOvActionsTestBed bed;
        QOvMenuShell shell;
        bed.actions->mergeIntoShell(&shell);
        auto* toolBar = shell.mainWindow.findChild<QToolBar*>(QStringLiteral("FilesToobar"));
        QVERIFY(toolBar);
        QCOMPARE(toolBar, bed.actions->toolBar());
        QCOMPARE(toolBar->windowTitle(), QStringLiteral("Files &Toolbar"));
        QCOMPARE(toolBar->iconSize(), QSize(30, 28));
        QVERIFY(!toolBar->isMovable());
        QCOMPARE(toolBar->allowedAreas(), Qt::TopToolBarArea);
        QList<QAction*> defaults;
        QToolButton* share = nullptr;
        for (QAction* entry : toolBar->actions()) {
            auto* button = qobject_cast<QToolButton*>(toolBar->widgetForAction(entry));
            QVERIFY(button);
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            defaults << button->defaultAction();
            share = button;
        }
        QCOMPARE(defaults, QList<QAction*>({bed.action(Act::ActManageSyncFolders), bed.action(Act::ActSendFiles),
                                            bed.action(Act::ActShare)}));
        QCOMPARE(share->popupMode(), QToolButton::InstantPopup);
        QCOMPARE(share->defaultAction()->menu(), bed.actions->shareMenu());
        QVERIFY(!bed.action(Act::ActManageSyncFolders)->icon().isNull());
        QVERIFY(!bed.action(Act::ActShare)->icon().isNull());

        // The share menu, rebuilt as it opens: the current sync folder
        // (no share permissions yet) and a selected sub-folder that has them.
        bed.open(QOvDetailsWidgetTestBed::docs(), {{QStringLiteral("sub"), [] {
                                                        QOvDetailsRowSpec folder;
                                                        folder.folder = true;
                                                        return folder;
                                                    }()}});
        bed.focusList();
        bed.select({QStringLiteral("sub")});
        bed.actions->slot_aboutToShowMenu();
        QStringList texts;
        for (QAction* entry : bed.actions->shareMenu()->actions())
            texts << entry->text() + QLatin1Char('=') + entry->data().toString();
        QCOMPARE(texts, QStringList({QStringLiteral("Share folder \"Documents\"=/f/docs"),
                                     QStringLiteral("Edit share properties for folder \"Sub\"=/f/docs/sub")}));
        bed.actions->slot_aboutToShowMenu();
        QCOMPARE(bed.actions->shareMenu()->actions().size(), 2);
    }
};

OV1_GUI_TEST(QOvFilesActionMenusTest)
#include "QOvFilesActionMenusTest.moc"
