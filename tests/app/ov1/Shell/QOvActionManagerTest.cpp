/*
 * Tests the shell's actions, menus and shortcuts on a started shell with fake modules and scripted
 * message boxes. startShell() builds and starts the manager, then replaces the shell's own
 * reaction to a confirmed quit with a spy. A test then triggers an action and reads what the
 * fakes, the box script or the spy recorded. A modal dialog holds its trigger until it closes, so
 * whatever a test does inside one is arranged beforehand. The manager, the modules and the spy are
 * made anew for each test and taken down in a fixed order.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <memory>
#include <vector>

#include "QOvActionManager.h"
#include "QOvFakeCore.h"
#include "QOvFakeShellModule.h"
#include "QOvGuiTest.h"
#include "QOvMainWindow.h"
#include "QOvModuleProxy.h"
#include "QOvOptionsDialog.h"
#include "QOvSdkManager.h"
#include "QOvShellManager.h"
#include "QOvShellTestBed.h"
#include "QOvStatusBar.h"
#include "QOvStatusManager.h"
#include "QOvTask.h"
#include "QOvTrayIcon.h"
#include "QOvTrayManager.h"

namespace {

// Upper limit for the waits, ten seconds. A wait ends as soon as its condition holds, so only a
// failing test takes this long.
constexpr int kActionWaitMs = 10000;

// A task that only lends the status bar its title.
class TitledTask : public QOvTask
{
public:
    // The title is what the quit question is built from: "Copying" gives the box title "Still
    // Copying".
    explicit TitledTask(const QString& title) : QOvTask(QStringLiteral("test"), title, QString(), Local) {}

protected:
    // Has nothing to do, as the tests only show the task in the status bar.
    void run() override {}
};

// The tray as far as the actions need it: the menu it was given, and
// whether it shows.
class MenuOnlyTrayIcon : public QOvTrayIcon
{
public:
    // Showing and hiding only move a flag, so the tests need no system tray on the desktop.
    void show() override { visible = true; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void setImage(const QString&) override {}
    void setToolTip(const QString&) override {}
    void setContextMenu(QMenu* value) override { menu = value; }
    void showMessage(const QString&, const QString&, QSystemTrayIcon::MessageIcon, int) override {}

    // The menu last handed over, borrowed; null until the tray is set up.
    QMenu* menu = nullptr;
    bool visible = false;
};

// A menu's entries: separators by object name, actions by text with their
// shortcut after a space when they have one.
QStringList entries(QMenu* menu)
{
    QStringList list;
    for (QAction* action : menu->actions()) {
        // Asked first, because a separator is told apart by its object name. One named
        // separatorPreExit gives "-separatorPreExit", while Cut gives "Cu&t Ctrl+X" with its
        // mnemonic mark kept.
        if (action->isSeparator())
            list << QStringLiteral("-") + action->objectName();
        else if (action->shortcut().isEmpty())
            list << action->text();
        else
            list << action->text() + QLatin1Char(' ') + action->shortcut().toString();
    }
    return list;
}

QMenu* menuNamed(QMainWindow* window, const char* name)
{
    // Goes by object name, not by the title shown, and gives null when the menu bar has no such
    // menu.
    return window->menuBar()->findChild<QMenu*>(QString::fromLatin1(name));
}

} // namespace

using Visibilities = QList<bool>;

class QOvActionManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each row of a data-driven test too, so no row sees
    // the shell of the row before.
    void init();
    void cleanup();

    void actionsAndStandardNumbers();
    void menuBarSkeleton();
    void viewMenuNumbersVisibleModules_data();
    void viewMenuNumbersVisibleModules();
    void toolBarToggleSitsBetweenTheViewSeparators();
    void quitAsksWhileWorkRuns_data();
    void quitAsksWhileWorkRuns();
    void escapeKeepsRunning();
    void standardActionsRoute_data();
    void standardActionsRoute();
    void cutCopyPasteFollowTheActiveModule();
    void windowShortcutsAndTrayRestore();
    void restoringTheWindowOffersManageQuotaWhenOver_data();
    void restoringTheWindowOffersManageQuotaWhenOver();
    void preferencesTakeModulePages();
    void developerDialogsRunModally_data();
    void developerDialogsRunModally();
    void menusOpen();

private:
    // A shell over fake modules named One, Two, Three ... with the given
    // switch action visibilities, started and its first module active;
    // quitting is recorded, never done.
    QOvShellManager* startShell(const Visibilities& visible);
    // Usable only once the manager exists.
    QOvActionManager* actions() const { return m_manager->actionManager(); }

    QOvShellTestBed m_bed;
    QTemporaryDir m_noPlugins;
    // Owns the fakes; the manager is given plain pointers to them, so they have to outlive it.
    std::vector<std::unique_ptr<QOvFakeShellModule>> m_modules;
    std::unique_ptr<QOvShellManager> m_manager;
    std::unique_ptr<QSignalSpy> m_quits;
};

void QOvActionManagerTest::init()
{
    QVERIFY(m_bed.setUp());
    QVERIFY(m_noPlugins.isValid());
}

void QOvActionManagerTest::cleanup()
{
    // The spy goes before the object it listens to, and the manager before the modules it points
    // at. The bed, whose data directory the manager was given, comes last.
    m_quits.reset();
    m_manager.reset();
    m_modules.clear();
    m_bed.tearDown();
}

QOvShellManager* QOvActionManagerTest::startShell(const Visibilities& visible)
{
    static const char* const names[] = {"One", "Two", "Three", "Four"};
    // Started in the tray, so the window stays hidden until a test shows it.
    m_manager = std::make_unique<QOvShellManager>(nullptr, QHash<QString, QString>{{QStringLiteral("startInTray"), QString()}},
                                                  m_bed.shellDataDirectory());
    for (int i = 0; i < visible.size(); ++i) {
        // There are four names, so a test can ask for at most four modules.
        m_modules.push_back(std::make_unique<QOvFakeShellModule>(QString::fromLatin1(names[i]), visible[i]));
        m_manager->addModule(m_modules.back().get());
    }
    // An empty directory, so the fakes are the only modules.
    m_manager->setPluginDirectory(m_noPlugins.path());
    // Each failure returns null, which the callers' QVERIFY turns into the end of the test.
    if (!m_manager->start())
        return nullptr;
    // The session lets the window show when asked.
    if (!QTest::qWaitFor([this] { return !m_manager->mainWindow()->windowHidden(); }, kActionWaitMs))
        return nullptr;
    // Recorded instead: the shell's quit would end the test program's loops.
    QObject::disconnect(actions(), &QOvActionManager::sig_quitConfirmed, m_manager.get(), nullptr);
    m_quits = std::make_unique<QSignalSpy>(actions(), &QOvActionManager::sig_quitConfirmed);
    // Drops what the modules recorded while starting, so a test sees only the calls it causes
    // itself.
    for (auto& module : m_modules)
        module->takeCalls();
    return m_manager.get();
}

void QOvActionManagerTest::actionsAndStandardNumbers()
{
    QVERIFY(startShell({true}));
    struct Expected
    {
        const char* name;
        QString text;
        QKeySequence shortcut;
    };
    // The single ellipsis character, not three full stops; a text typed with dots would not
    // compare equal.
    const QString dots(QChar(0x2026));
    // The rows stand in the order of ActionId, because the loop below turns its index into an id.
    // A new action needs its row at the same place.
    const Expected expected[] = {
        {"Cut", QStringLiteral("Cu&t"), QKeySequence(QStringLiteral("Ctrl+X"))},
        {"Copy", QStringLiteral("&Copy"), QKeySequence(QStringLiteral("Ctrl+C"))},
        {"Paste", QStringLiteral("&Paste"), QKeySequence(QStringLiteral("Ctrl+V"))},
        {"Preferences", QStringLiteral("&Preferences") + dots, {}},
        {"Styles", QStringLiteral("&Styles") + dots, {}},
        {"TestHtml", QStringLiteral("&Html Tester"), {}},
        {"About", QStringLiteral("&About"), {}},
        {"Minimize", QStringLiteral("&Minimize"), QKeySequence(QStringLiteral("Ctrl+M"))},
        {"Close", QStringLiteral("&Close"), QKeySequence(QKeySequence::Close)},
        {"Exit", QStringLiteral("E&xit"), {}},
        {"ExitShortcut", QString(), QKeySequence(QStringLiteral("Alt+F4"))},
        {"Quit", QStringLiteral("&Quit"), {}},
        {"RestoreFromTray", QStringLiteral("&Open Brimwater Manager"), {}},
        {"ManageQuota", QStringLiteral("Manage Quota") + dots, {}},
    };
    for (int i = 0; i < QOvActionManager::ActionCount; ++i) {
        QAction* action = actions()->action(QOvActionManager::ActionId(i));
        QCOMPARE(action->objectName(), QString::fromLatin1(expected[i].name));
        QCOMPARE(action->text(), expected[i].text);
        QCOMPARE(action->shortcut(), expected[i].shortcut);
    }
    // The Close keys come from the platform. If it had none, the comparison above would match two
    // empty sequences and prove nothing.
    QVERIFY(!QKeySequence(QKeySequence::Close).isEmpty());
    // Holding the keys down must not cut, copy or paste again and again.
    for (auto id : {QOvActionManager::ActionCut, QOvActionManager::ActionCopy, QOvActionManager::ActionPaste})
        QVERIFY(!actions()->action(id)->autoRepeat());
    QVERIFY(actions()->action(QOvActionManager::ActionRestoreFromTray)->font().bold());
    QVERIFY(!actions()->action(QOvActionManager::ActionExit)->icon().isNull());

    // The numbers modules use: About and Manage Quota sit further down the list.
    const char* const standard[] = {"Cut", "Copy", "Paste", "About", "ManageQuota"};
    // A standard number is not an ActionId: About is number 3 here but stands at index 6 in the
    // table above, and Manage Quota is 4 against 13.
    for (int number = 0; number < 5; ++number)
        QCOMPARE(actions()->standardAction(number)->objectName(), QString::fromLatin1(standard[number]));
    // A number outside 0 to 4 gives null on either side of the range.
    QVERIFY(!actions()->standardAction(5));
    QVERIFY(!actions()->standardAction(-1));
    // A module asking through its own shell interface gets the very same action object, not a
    // copy.
    QCOMPARE(m_modules[0]->shell->standardAction(3), actions()->action(QOvActionManager::ActionAbout));
}

void QOvActionManagerTest::menuBarSkeleton()
{
    QVERIFY(startShell({true, true}));
    QMainWindow* window = m_manager->mainWindow();
    QStringList titles;
    // Title and object name are joined so that one comparison covers both, as well as the order of
    // the menus.
    for (QAction* menu : window->menuBar()->actions())
        titles << menu->text() + QLatin1Char('/') + menu->menu()->objectName();
    QCOMPARE(titles, (QStringList{QStringLiteral("&File/File"), QStringLiteral("&Edit/Edit"), QStringLiteral("&View/View"),
                                  QStringLiteral("&Tools/Tools"), QStringLiteral("&Help/Help")}));
    QCOMPARE(entries(menuNamed(window, "File")), (QStringList{QStringLiteral("-separatorPreExit"), QStringLiteral("E&xit")}));
    QCOMPARE(entries(menuNamed(window, "Edit")),
             (QStringList{QStringLiteral("-separatorPreCut"), QStringLiteral("Cu&t Ctrl+X"), QStringLiteral("&Copy Ctrl+C"),
                          QStringLiteral("&Paste Ctrl+V"), QStringLiteral("-separatorPostPaste")}));
    QCOMPARE(entries(menuNamed(window, "Tools")), QStringList{QStringLiteral("&Preferences") + QChar(0x2026)});
    QCOMPARE(entries(menuNamed(window, "Help")), QStringList{QStringLiteral("&About")});

    // Styles, the HTML tester, Alt+F4, Quit, Open and Manage Quota are in
    // no menu of the window.
    QSet<QAction*> placed;
    // findChildren() looks at every depth, so an action tucked into a submenu would be found too.
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            placed << action;
    for (auto id : {QOvActionManager::ActionStyles, QOvActionManager::ActionTestHtml, QOvActionManager::ActionExitShortcut,
                    QOvActionManager::ActionQuit, QOvActionManager::ActionRestoreFromTray, QOvActionManager::ActionManageQuota})
        QVERIFY2(!placed.contains(actions()->action(id)), qPrintable(actions()->action(id)->objectName()));
}

void QOvActionManagerTest::viewMenuNumbersVisibleModules_data()
{
    QTest::addColumn<Visibilities>("visible");
    QTest::addColumn<QStringList>("expected");

    const QString first = QStringLiteral("-separatorViewToolbars");
    const QString last = QStringLiteral("-separatorViewEnd");
    // A module that is alone has nothing to switch to, so it gets no entry.
    QTest::newRow("one module: only the separators") << Visibilities{true} << QStringList{first, last};
    QTest::newRow("two") << Visibilities{true, true}
                         << QStringList{QStringLiteral("One Ctrl+0"), QStringLiteral("Two Ctrl+1"), first, last};
    // Numbers are given out to visible modules only: Three is the third module but gets Ctrl+1, as
    // Two uses up none.
    QTest::newRow("second of three hidden takes no number")
        << Visibilities{true, false, true} << QStringList{QStringLiteral("One Ctrl+0"), QStringLiteral("Three Ctrl+1"), first, last};
    // One visible module out of two is still listed, unlike a module that is alone.
    QTest::newRow("first hidden") << Visibilities{false, true} << QStringList{QStringLiteral("Two Ctrl+0"), first, last};
}

void QOvActionManagerTest::viewMenuNumbersVisibleModules()
{
    QFETCH(Visibilities, visible);
    QFETCH(QStringList, expected);
    QVERIFY(startShell(visible));
    QCOMPARE(entries(menuNamed(m_manager->mainWindow(), "View")), expected);

    // The key switches modules.
    if (visible == Visibilities{true, false, true}) {
        QOvMainWindow* window = m_manager->mainWindow();
        // The window starts hidden, and a shortcut is delivered only in an active window, so it is
        // shown and activated before the key.
        window->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
        // Index 2 is Three: the number in the menu counts visible modules, whereas modules() holds
        // the hidden one too.
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->activeModule(), m_manager->modules()[2], kActionWaitMs);
    }
}

void QOvActionManagerTest::toolBarToggleSitsBetweenTheViewSeparators()
{
    QVERIFY(startShell({true}));
    // A second, bare window, so the menus are built afresh around a tool bar the test knows.
    QMainWindow window;
    auto* toolBar = new QToolBar(QStringLiteral("Tools bar"), &window);
    window.addToolBar(toolBar);
    actions()->createMenus(toolBar, &window);
    QMenu* view = menuNamed(&window, "View");
    // Three entries: the first separator, the tool bar's toggle and the last separator. The only
    // module is alone and adds none.
    QCOMPARE(view->actions().size(), 3);
    QCOMPARE(view->actions()[1], toolBar->toggleViewAction());
}

void QOvActionManagerTest::quitAsksWhileWorkRuns_data()
{
    QTest::addColumn<QString>("task");
    QTest::addColumn<bool>("syncing");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("quits");

    const QString copying = QStringLiteral("Are you sure you want to quit?\n(Copying may not complete)");
    const QString syncingText = QStringLiteral(
        "Brimwater is still syncing your files. Are you sure you want to quit?\n"
        "(Sync will automatically resume the next time you connect)");
    const int exit = QOvActionManager::ActionExit;
    const int shortcut = QOvActionManager::ActionExitShortcut;
    const int quit = QOvActionManager::ActionQuit;
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    // Stands for a box that closes without a choice. In the idle row no box opens, so the value is
    // never used there.
    const int none = QMessageBox::NoButton;
    QTest::newRow("idle: no box") << QString() << false << exit << none << QString() << QString() << true;
    QTest::newRow("task, yes") << QStringLiteral("Copying") << false << exit << yes << QStringLiteral("Still Copying") << copying << true;
    // Both reasons to ask hold at once; only one box may appear, and it names the task.
    QTest::newRow("task and syncing: the task is asked about")
        << QStringLiteral("Copying") << true << quit << no << QStringLiteral("Still Copying") << copying << false;
    QTest::newRow("syncing, yes") << QString() << true << shortcut << yes << QStringLiteral("Still Syncing") << syncingText << true;
    QTest::newRow("syncing, no") << QString() << true << quit << no << QStringLiteral("Still Syncing") << syncingText << false;
    // A box ended without an answer is no Yes.
    QTest::newRow("syncing, no answer") << QString() << true << exit << none << QStringLiteral("Still Syncing") << syncingText << false;
}

void QOvActionManagerTest::quitAsksWhileWorkRuns()
{
    QFETCH(QString, task);
    QFETCH(bool, syncing);
    QFETCH(int, action);
    QFETCH(int, answer);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, quits);

    QVERIFY(startShell({true}));
    // Made for every row, but given to the status bar only when the row names a task.
    TitledTask titled(task);
    if (!task.isEmpty())
        m_manager->mainWindow()->ovStatusBar()->slot_updateStatusBar(&titled);
    if (syncing) {
        QOvFakeStatusEvent event;
        // Connected with a metadata sync active is enough to count as syncing, which the check
        // after it confirms before the quit is tried.
        event.connected(true).metadataSyncActive(true);
        m_manager->statusManager()->handleStatusEvent(&event);
        QVERIFY(m_manager->statusManager()->syncing());
    }
    // Scripted before the trigger, because the box opens and is answered inside it.
    m_bed.boxes->answer(QMessageBox::StandardButton(answer));
    actions()->action(QOvActionManager::ActionId(action))->trigger();

    const auto& boxes = m_bed.boxes->boxes();
    // An empty title in the row means that no box may open.
    QCOMPARE(boxes.size(), title.isEmpty() ? 0 : 1);
    if (!title.isEmpty()) {
        QCOMPARE(boxes[0].kind, QOvBoxSeam::Question);
        QCOMPARE(boxes[0].title, title);
        QCOMPARE(boxes[0].text, text);
        QCOMPARE(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    }
    QCOMPARE(m_quits->count(), quits ? 1 : 0);
    // The status bar has to let go of the task before the local object goes out of scope.
    m_manager->mainWindow()->ovStatusBar()->slot_updateStatusBar(nullptr);
}

void QOvActionManagerTest::escapeKeepsRunning()
{
    QVERIFY(startShell({true}));
    TitledTask copying(QStringLiteral("Copying"));
    m_manager->mainWindow()->ovStatusBar()->slot_updateStatusBar(&copying);
    // The tray menu's Quit is the same action, so it asks too; Escape on the
    // real box answers No.
    auto* icon = new MenuOnlyTrayIcon;
    m_manager->trayManager()->setupTray(icon);
    QVERIFY(icon->menu);
    // The third entry of the tray menu. value() gives null when there are fewer, so the comparison
    // fails where an index would run past the end.
    QAction* trayQuit = icon->menu->actions().value(2);
    QCOMPARE(trayQuit, actions()->action(QOvActionManager::ActionQuit));
    bool escaped = false;
    // trigger() does not return while the box is open, so the key has to be pressed from inside.
    // Without a modal box the flag stays false and the check after the trigger fails.
    m_bed.boxes->holdNextOpen([&escaped] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        QTest::keyClick(box, Qt::Key_Escape);
        escaped = true;
    });
    trayQuit->trigger();
    QVERIFY(escaped);
    QCOMPARE(m_bed.boxes->boxes().size(), 1);
    // Escape closed the box, but as a No, so no quit was confirmed.
    QCOMPARE(m_quits->count(), 0);
    m_manager->mainWindow()->ovStatusBar()->slot_updateStatusBar(nullptr);
}

void QOvActionManagerTest::standardActionsRoute_data()
{
    QTest::addColumn<int>("action");
    // The numbers are the standard ones that modules use: 3 for About, 4 for Manage Quota.
    QTest::addColumn<QList<QList<int>>>("takes");  // per module; the first is active
    QTest::addColumn<int>("triggered");            // module index, -1 none
    QTest::addColumn<QString>("fallbackTitle");    // empty: no box

    using Takes = QList<QList<int>>;
    const int about = QOvActionManager::ActionAbout;
    const int quota = QOvActionManager::ActionManageQuota;
    // One takes nothing, Two and Three both take 3. The search stops at Two, so index 1 is
    // triggered and Three hears nothing.
    QTest::newRow("about: active declines, second takes") << about << Takes{{}, {3}, {3}} << 1 << QString();
    QTest::newRow("about: active takes before the others") << about << Takes{{3}, {3}, {}} << 0 << QString();
    // Two takes Manage Quota only, which must not count as taking About.
    QTest::newRow("about: the third when only it takes") << about << Takes{{}, {4}, {3}} << 2 << QString();
    QTest::newRow("about: nobody") << about << Takes{{}, {4}, {}} << -1 << QStringLiteral("About Orvantide One");
    QTest::newRow("quota: second takes") << quota << Takes{{3}, {4}, {}} << 1 << QString();
    QTest::newRow("quota: nobody") << quota << Takes{{}, {3}, {}} << -1 << QStringLiteral("Not yet implemented");
}

void QOvActionManagerTest::standardActionsRoute()
{
    QFETCH(int, action);
    QFETCH(QList<QList<int>>, takes);
    QFETCH(int, triggered);
    QFETCH(QString, fallbackTitle);

    QVERIFY(startShell({true, true, true}));
    // The table's first entry is meant for the active module, so that has to be the first one
    // here.
    QCOMPARE(m_manager->activeModule(), m_manager->modules()[0]);
    for (int i = 0; i < 3; ++i)
        m_modules[i]->takes = QSet<int>(takes[i].begin(), takes[i].end());
    actions()->action(QOvActionManager::ActionId(action))->trigger();

    const int number = action == QOvActionManager::ActionAbout ? 3 : 4;
    // Every module is checked, so a second one triggered by mistake would show. The fakes' lists
    // hold the triggering only, not the question whether they take the action.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_modules[i]->takeCalls(),
                 i == triggered ? QStringList{QStringLiteral("triggerStandardAction:%1").arg(number)} : QStringList());
    const auto& boxes = m_bed.boxes->boxes();
    QCOMPARE(boxes.size(), fallbackTitle.isEmpty() ? 0 : 1);
    if (fallbackTitle.isEmpty())
        return;
    QCOMPARE(boxes[0].kind, QOvBoxSeam::Information);
    QCOMPARE(boxes[0].title, fallbackTitle);
    if (action == QOvActionManager::ActionAbout) {
        // The program's name and version, not a placeholder.
        const QString version = m_manager->sdkManager()->clientVersion();
        QVERIFY(!version.isEmpty());
        QCOMPARE(boxes[0].text, QStringLiteral("Brimwater Manager\nVersion %1").arg(version));
    } else {
        QCOMPARE(boxes[0].text, QStringLiteral("This feature is not yet available"));
    }
}

void QOvActionManagerTest::cutCopyPasteFollowTheActiveModule()
{
    // Built by hand instead of with startShell(), because the first checks need a shell that has
    // not started yet.
    QAction* cut = nullptr;
    QAction* copy = nullptr;
    QAction* paste = nullptr;
    // Before start no module is active: all three stay off whatever the
    // modules would answer, and Cut triggers nothing.
    m_manager = std::make_unique<QOvShellManager>(nullptr, QHash<QString, QString>{{QStringLiteral("startInTray"), QString()}},
                                                  m_bed.shellDataDirectory());
    m_modules.push_back(std::make_unique<QOvFakeShellModule>(QStringLiteral("One")));
    m_modules.push_back(std::make_unique<QOvFakeShellModule>(QStringLiteral("Two")));
    m_manager->addModule(m_modules[0].get());
    m_manager->addModule(m_modules[1].get());
    // The standard numbers of Cut, Copy and Paste. Both modules would take all three, so an action
    // that stays off is off for want of an active module.
    m_modules[0]->takes = {0, 1, 2};
    m_modules[1]->takes = {0, 1, 2};
    cut = actions()->action(QOvActionManager::ActionCut);
    copy = actions()->action(QOvActionManager::ActionCopy);
    paste = actions()->action(QOvActionManager::ActionPaste);
    // Called directly to make the shell look at the actions again without any real focus change.
    m_manager->slot_focusChanged(nullptr, nullptr);
    QVERIFY(!cut->isEnabled() && !copy->isEnabled() && !paste->isEnabled());
    cut->trigger();
    QVERIFY(m_modules[0]->takeCalls().isEmpty());
    QVERIFY(m_modules[1]->takeCalls().isEmpty());

    m_manager->setPluginDirectory(m_noPlugins.path());
    QVERIFY(m_manager->start());
    QCOMPARE(m_manager->activeModule(), m_manager->modules()[0]);
    m_modules[0]->takes = {0};
    m_manager->modules()[0]->updateStandardActions();
    QVERIFY(cut->isEnabled());
    QVERIFY(!copy->isEnabled() && !paste->isEnabled());

    // The module's answer changes; the shell hears of it when the clipboard
    // changes, not before.
    m_modules[0]->takes = {2};
    // Cut is still on although the module no longer takes it: the answer is asked for at certain
    // events, not watched.
    QVERIFY(cut->isEnabled());
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    // Word of the clipboard change may need the event loop. Once Paste is on, the same refresh has
    // turned Cut off.
    QTRY_VERIFY_WITH_TIMEOUT(paste->isEnabled(), kActionWaitMs);
    QVERIFY(!cut->isEnabled());

    // Paste goes to the active module only, even when the other takes it;
    // after it the actions follow the module's new answer.
    m_modules[0]->takes = {};
    paste->trigger();
    QCOMPARE(m_modules[0]->takeCalls(), QStringList{QStringLiteral("triggerStandardAction:2")});
    QVERIFY(m_modules[1]->takeCalls().isEmpty());
    // No focus or clipboard change was made here, so it is the triggering itself that led to the
    // new look.
    QVERIFY(!paste->isEnabled());

    // The second module active: its answers count on the next focus move.
    m_manager->modules()[1]->switchAction()->trigger();
    m_manager->slot_focusChanged(nullptr, m_manager->mainWindow());
    // The second module still takes 0, 1 and 2 from the start of the test, so all three come on.
    QVERIFY(cut->isEnabled() && copy->isEnabled() && paste->isEnabled());

    // The focus leaving for another program (no window of ours active)
    // asks the module nothing and changes none of them.
    QApplication::setActiveWindow(nullptr);
    QVERIFY(!QApplication::activeWindow());
    // Emptied so that any question to the module would turn the actions off; their staying on
    // shows that none was asked.
    m_modules[1]->takes = {};
    m_manager->slot_focusChanged(m_manager->mainWindow(), nullptr);
    QVERIFY(cut->isEnabled() && copy->isEnabled() && paste->isEnabled());
}

void QOvActionManagerTest::restoringTheWindowOffersManageQuotaWhenOver_data()
{
    QTest::addColumn<qint64>("usage");
    QTest::addColumn<bool>("offered");
    // The limit in the test is 1000: 1001 is just over it, 950 is at 95 percent and 10 at one
    // percent. Only going over counts.
    QTest::newRow("over the limit") << qint64(1001) << true;
    QTest::newRow("near the limit") << qint64(950) << false;
    QTest::newRow("well within") << qint64(10) << false;
}

// The window brought back from the tray while the account is over its
// limit offers Manage Quota to the modules at once; otherwise nothing.
void QOvActionManagerTest::restoringTheWindowOffersManageQuotaWhenOver()
{
    QFETCH(qint64, usage);
    QFETCH(bool, offered);
    QVERIFY(startShell({true}));
    // Number 4 is Manage Quota. The module has to take it, or the fallback box would open and no
    // call be recorded.
    m_modules[0]->takes = {4};
    QOvMainWindow* window = m_manager->mainWindow();
    window->ovStatusBar()->slot_updateQuotaStatus(1000, usage);
    // Drops any calls the quota update caused, so that what follows comes from the restore.
    m_modules[0]->takeCalls();
    QVERIFY(!window->isVisible());
    actions()->slot_restoreFromTray();
    QVERIFY(window->isVisible());
    // Looks for the one call instead of comparing the list, since showing the window may cause
    // others.
    QCOMPARE(m_modules[0]->takeCalls().contains(QStringLiteral("triggerStandardAction:4")), offered);
    // Already shown: a second restore offers nothing more.
    actions()->slot_restoreFromTray();
    QVERIFY(!m_modules[0]->takeCalls().contains(QStringLiteral("triggerStandardAction:4")));
}

void QOvActionManagerTest::windowShortcutsAndTrayRestore()
{
    QVERIFY(startShell({true}));
    QOvMainWindow* window = m_manager->mainWindow();
    QVERIFY(!window->isVisible());
    actions()->slot_restoreFromTray();
    QVERIFY(window->isVisible());
    // The key sequence further down works only in a window that is exposed and active.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // Close hides the window to the tray when the tray shows.
    auto* icon = new MenuOnlyTrayIcon;
    m_manager->trayManager()->setupTray(icon);
    // Close behaves this way only with the icon showing, so it must be visible before the keys are
    // sent.
    m_manager->trayManager()->showTrayIcon();
    QTest::keySequence(window, QKeySequence(QKeySequence::Close));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kActionWaitMs);
    QVERIFY(window->inTray());
    // Going to the tray is no quit, so nothing was confirmed.
    QCOMPARE(m_quits->count(), 0);

    actions()->action(QOvActionManager::ActionRestoreFromTray)->trigger();
    QVERIFY(window->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The window was hidden in between, so it has to be made active again before Ctrl+M can reach
    // its action.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(window->isMinimized(), kActionWaitMs);
}

void QOvActionManagerTest::preferencesTakeModulePages()
{
    QVERIFY(startShell({true, true, true}));
    auto tabs = [](const QStringList& titles) {
        // Gives a page factory, not a page: it runs when the dialog asks for it, after this call
        // has ended, so the titles are captured by value.
        return [titles]() -> QWidget* {
            auto* pages = new QTabWidget;
            for (const QString& title : titles)
                pages->addTab(new QLabel(title), title);
            return pages;
        };
    };
    m_modules[0]->optionsPage = tabs({QStringLiteral("One A"), QStringLiteral("One B")});
    // The second offers nothing and is skipped.
    m_modules[2]->optionsPage = tabs({QStringLiteral("Three")});
    QOvMainWindow* window = m_manager->mainWindow();
    QVERIFY(!window->isVisible());

    QStringList titles;
    // All four flags start at the opposite of what is expected below, so a poll that never reaches
    // the dialog fails the test instead of passing it.
    bool applyAtOpen = true;
    bool applyAfterChange = false;
    bool applyAfterApply = true;
    bool windowShown = false;
    QTimer poll;
    poll.setInterval(10);
    // The trigger further down stays in the dialog's own event loop, so the work is done by a
    // timer firing inside that loop.
    connect(&poll, &QTimer::timeout, [&] {
        QOvOptionsDialog* dialog = actions()->optionsDialog();
        // Too early: the dialog is not made, not shown or not yet the modal one. The next tick
        // tries again.
        if (!dialog || !dialog->isVisible() || QApplication::activeModalWidget() != dialog)
            return;
        // Stopped before anything else, so that no later tick enters this code again while it
        // clicks and grabs.
        poll.stop();
        windowShown = window->isVisible();
        auto* pages = dialog->findChild<QTabWidget*>(QStringLiteral("m_pTabWidget"));
        for (int i = 0; pages && i < pages->count(); ++i)
            titles << pages->tabText(i);
        QPushButton* apply = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply);
        applyAtOpen = apply->isEnabled();
        // A module page says it changed, through its shell.
        m_modules[2]->shell->setOptionsChanged();
        applyAfterChange = apply->isEnabled();
        // From here each list should hold just the Apply and the closing.
        for (auto& module : m_modules)
            module->takeCalls();
        QTest::mouseClick(apply, Qt::LeftButton);
        applyAfterApply = apply->isEnabled();
        QVERIFY(!ov1SaveScreenshot(dialog, QStringLiteral("QOvActionManagerTest-preferences-module-pages")).isEmpty());
        // Ends the dialog's loop and lets the trigger return; without it the test would hang
        // there.
        dialog->reject();
    });
    poll.start();
    actions()->action(QOvActionManager::ActionPreferences)->trigger();
    poll.stop();

    QVERIFY(windowShown);
    // The modules' pages come first, in module order and with their inner tabs unfolded, and the
    // shell's own two after them.
    QCOMPARE(titles, (QStringList{QStringLiteral("One A"), QStringLiteral("One B"), QStringLiteral("Three"),
                                  QStringLiteral("General"), QStringLiteral("Connection")}));
    QVERIFY(!applyAtOpen);
    QVERIFY(applyAfterChange);
    QVERIFY(!applyAfterApply);
    // Apply reached every module; closing told every module, once.
    for (auto& module : m_modules)
        QCOMPARE(module->takeCalls(), (QStringList{QStringLiteral("applyOptions"), QStringLiteral("optionsDialogClosed")}));
    // The pointer is cleared on closing, so a later caller finds no stale dialog.
    QVERIFY(!actions()->optionsDialog());
    m_modules[0]->shell->setOptionsChanged();  // nothing open: nothing happens
}

void QOvActionManagerTest::developerDialogsRunModally_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("dialogClass");
    QTest::addColumn<bool>("overMainWindow");
    // The style dialog has no parent, whereas the HTML tester belongs to the main window.
    QTest::newRow("styles") << int(QOvActionManager::ActionStyles) << QStringLiteral("QOvStylesDialog") << false;
    QTest::newRow("html tester") << int(QOvActionManager::ActionTestHtml) << QStringLiteral("QOvTestBrowserDialog") << true;
}

void QOvActionManagerTest::developerDialogsRunModally()
{
    QFETCH(int, action);
    QFETCH(QString, dialogClass);
    QFETCH(bool, overMainWindow);
    QVERIFY(startShell({true}));
    QString seen;
    // Null is also the right answer for the style dialog, so it is the class name in seen that
    // proves the poll found something.
    QWidget* parent = nullptr;
    // Polled from the dialog's own loop, which the trigger waits in.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, [&] {
        // Gives null both when nothing is modal and when the modal widget is no dialog; either way
        // the next tick looks again.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        seen = QString::fromLatin1(dialog->metaObject()->className());
        parent = dialog->parentWidget();
        dialog->reject();
    });
    poll.start();
    actions()->action(QOvActionManager::ActionId(action))->trigger();
    poll.stop();
    QCOMPARE(seen, dialogClass);
    QCOMPARE(parent, overMainWindow ? static_cast<QWidget*>(m_manager->mainWindow()) : nullptr);
    // The dialog must be gone and not merely hidden behind the return of the trigger.
    QVERIFY(!QApplication::activeModalWidget());
}

void QOvActionManagerTest::menusOpen()
{
    // Two of the three modules are visible, so the View menu has numbered entries to show in its
    // picture.
    QVERIFY(startShell({true, false, true}));
    QOvMainWindow* window = m_manager->mainWindow();
    window->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    for (const char* name : {"File", "Edit", "View", "Tools", "Help"}) {
        QMenu* menu = menuNamed(window, name);
        QVERIFY(menu);
        // Opens the menu under its title as a click would, but without depending on where the
        // mouse is.
        window->menuBar()->setActiveAction(menu->menuAction());
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // A picture of the whole screen, because an open menu is a window of its own and would be
        // absent from a grab of the main window.
        QVERIFY(!ov1SaveScreenScreenshot(QStringLiteral("QOvActionManagerTest-menu-%1").arg(QLatin1String(name))).isEmpty());
        // Closed before the next one opens, so each picture shows a single menu.
        menu->hide();
    }
}

OV1_GUI_TEST(QOvActionManagerTest)
#include "QOvActionManagerTest.moc"
