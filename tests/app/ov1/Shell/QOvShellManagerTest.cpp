/*
 * Drives a QOvShellManager through its life: loading modules, switching between them, routing
 * events and links, showing its window and quitting. Each test starts from init(), builds a
 * manager through makeManager(), startManager() or startBoth(), and reads what the test modules
 * noted in their "calls" property. Other properties of the same module objects steer their
 * answers, so they must be reset between tests. Quitting ends the process, so that test starts
 * this program a second time and judges QOvShellQuitChild by its exit code, its output and the
 * settings it stored.
 */
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPluginLoader>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <memory>

#include "QOvActionManager.h"
#include "QOvBoxSeam.h"
#include "QOvMainWindow.h"
#include "QOvModuleInterface.h"
#include "QOvModuleProxy.h"
#include "QOvShellManager.h"
#include "QOvSdkManager.h"
#include "QOvShellApplication.h"
#include "QOvSplashScreen.h"
#include "QOvUiUtil.h"
#include "QOvShellUrlActivator.h"
#include "QOvTaskManager.h"
#include "QOvTestTask.h"
#include "QOvFakeSdkCore.h"
#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvShellTestBed.h"

namespace {

using Arguments = QHash<QString, QString>;

// The expected error texts are built from this same path, so it has to match the folder the
// manager searches by default.
QString pluginDirectory()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/plugins");
}

// module() returns an interface pointer, and the cross-cast reaches the QObject that implements
// it, whose properties hold the call record and the answers. The proxy must have a module, as it
// is not checked here.
QObject* moduleObject(QOvModuleProxy* proxy)
{
    return dynamic_cast<QObject*>(proxy->module());
}

// The test modules are one object per library for the whole run (the
// loader hands out the same root object every time); each test starts them
// from an empty record, no shell and default answers.
void resetTestModules()
{
    for (const char* name : {"libgoodone.so", "libgoodtwo.so"}) {
        QObject* module = QPluginLoader(pluginDirectory() + QLatin1Char('/') + QLatin1String(name)).instance();
        QVERIFY2(module, name);
        // The module outlives each manager, so the pointer from the previous test would otherwise
        // remain and hide a proxy that fails to set its own.
        qobject_cast<QOvModuleInterface*>(module)->shell = nullptr;
        module->setProperty("calls", QStringList());
        module->setProperty("shellFirst", true);
        module->setProperty("refuseDeactivate", false);
        module->setProperty("acceptEvents", QVariantList());
    }
}

// The calls since the last take; name() is a plain query the shell makes
// for its logs and is left out.
QStringList takeCalls(QOvModuleProxy* proxy)
{
    // Reading also empties the record, so each comparison covers just the calls since the one
    // before. A call that a test leaves untaken turns up in its next comparison.
    QStringList calls = moduleObject(proxy)->property("calls").toStringList();
    moduleObject(proxy)->setProperty("calls", QStringList());
    calls.removeAll(QStringLiteral("name"));
    return calls;
}

// The names come in the order of the widget's actions, so comparing two lists checks position as
// well as presence. An unnamed action shows as "?" instead of an empty entry.
QStringList actionNames(QWidget* widget)
{
    QStringList names;
    for (QAction* action : widget->actions())
        names << (action->objectName().isEmpty() ? QStringLiteral("?") : action->objectName());
    return names;
}

} // namespace

class QOvShellManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadPluginsReportsWhatFailed_data();
    void loadPluginsReportsWhatFailed();
    void loadPluginsKeepsModuleOrder();
    void otherInterfaceIsRefusedWithoutLoading();
    void moduleHasItsShellBeforeAnyCall();
    void sharedUtilitiesLogThroughTheShellAndQueuedTypesAreKnown();
    void titleNamesModuleOnlyWhenThereAreTwo();
    void proxyCreatesWidgetsOnceAndFollowsActivation();
    void refusedDeactivationKeepsActiveModule();
    void menuInsertion_data();
    void menuInsertion();
    void sdkEventsGoToTheModuleThatClaimedThem();
    void urlActivator_data();
    void urlActivator();
    void seedSdkConf_data();
    void seedSdkConf();
    void restoreWindowSize_data();
    void restoreWindowSize();
    void sessionShowsWindowUnlessInTrayOrClaimed_data();
    void sessionShowsWindowUnlessInTrayOrClaimed();
    void splashGoesWithTheFirstDialogOrWindow();
    void quitStoresSizeCheckpointsAndEndsProcess_data();
    void quitStoresSizeCheckpointsAndEndsProcess();

private:
    QOvShellManager* makeManager(const Arguments& arguments);
    QOvShellManager* startManager(const QString& modules);
    QOvShellManager* startBoth();

    // Declared before the manager, so that it is destroyed after it. cleanup() keeps the same
    // order.
    QOvShellTestBed m_bed;
    std::unique_ptr<QOvShellManager> m_manager;
};

QOvShellManager* QOvShellManagerTest::makeManager(const Arguments& arguments)
{
    // The assignment builds the new manager before it destroys the old one. A test that needs two
    // in turn therefore calls cleanup() and init() in between, so that they never overlap.
    m_manager = std::make_unique<QOvShellManager>(nullptr, arguments, m_bed.shellDataDirectory());
    return m_manager.get();
}

// A started shell over the named test modules, its window still hidden and
// the first module active.
QOvShellManager* QOvShellManagerTest::startManager(const QString& modules)
{
    // Names in "modules" are separated by commas. With startInTray the session's arrival does not
    // bring up the window, which keeps it hidden for tests that let the event loop run.
    QOvShellManager* manager = makeManager({{QStringLiteral("modules"), modules}, {QStringLiteral("startInTray"), QString()}});
    // A failed start gives null, which callers must check; the manager itself stays in m_manager
    // until cleanup().
    return manager->start() ? manager : nullptr;
}

// Both test modules started, the first active, the start's calls cleared.
QOvShellManager* QOvShellManagerTest::startBoth()
{
    QOvShellManager* manager = startManager(QStringLiteral("goodone,goodtwo"));
    if (!manager || manager->modules().size() != 2)
        return nullptr;
    // Starting already recorded calls such as initSwitchAction and activate. Dropping them lets a
    // test compare whole lists against what it triggers itself.
    for (QOvModuleProxy* proxy : manager->modules())
        takeCalls(proxy);
    return manager;
}

void QOvShellManagerTest::init()
{
    // The test bed comes first and the modules after it, so that every test meets both in a fresh
    // state. Qt Test does not run the test function when a check in here fails.
    QVERIFY(m_bed.setUp());
    resetTestModules();
}

void QOvShellManagerTest::cleanup()
{
    // The manager goes before the bed it was built on, since its data directory and the recorded
    // boxes belong to the bed.
    m_manager.reset();
    m_bed.tearDown();
}

void QOvShellManagerTest::loadPluginsReportsWhatFailed_data()
{
    QTest::addColumn<bool>("emptyFolder");
    QTest::addColumn<QString>("modules");
    QTest::addColumn<QString>("error");

    const QString dir = pluginDirectory();
    // A null module list leaves the argument out altogether, so the manager scans the folder,
    // which here is an empty one.
    QTest::newRow("empty folder") << true << QString() << QStringLiteral("No files found in plugin directory.");
    QTest::newRow("missing") << false << QStringLiteral("missing")
                             << QStringLiteral("The shared library was not found.");
    QTest::newRow("parent step") << false << QStringLiteral("../x")
                                 << QStringLiteral("Module name '../x' refused: a module is named without \"/\" or \"..\".");
    QTest::newRow("absolute path") << false << QStringLiteral("/tmp/evil")
                                   << QStringLiteral("Module name '/tmp/evil' refused: a module is named without \"/\" or \"..\".");
    // This wording comes from Qt's own plug-in loader, which reports a file too short to hold an
    // ELF header. The text therefore depends on the Qt in use.
    QTest::newRow("not a library") << false << QStringLiteral("notalib")
                                   << QStringLiteral("'%1/libnotalib.so' is not an ELF object (file too small)").arg(dir);
    QTest::newRow("other interface") << false << QStringLiteral("otherplugin")
                                     << QStringLiteral("The plug-in '%1/libotherplugin.so' provides \"com.orvantide.Interfaces.QOvOtherInterface/1.0\", not a module.").arg(dir);
    // Both names fail, "../x" by its name and notalib by its content. The one box carries just the
    // second error.
    QTest::newRow("last error wins") << false << QStringLiteral("../x,notalib")
                                     << QStringLiteral("'%1/libnotalib.so' is not an ELF object (file too small)").arg(dir);
}

void QOvShellManagerTest::loadPluginsReportsWhatFailed()
{
    QFETCH(bool, emptyFolder);
    QFETCH(QString, modules);
    QFETCH(QString, error);

    Arguments arguments;
    // Null means that the argument is absent, which is a different case from a list that names
    // something.
    if (!modules.isNull())
        arguments.insert(QStringLiteral("modules"), modules);
    QOvShellManager* manager = makeManager(arguments);
    QTemporaryDir empty;
    // The folder must be replaced before start(), because that is where the modules are looked up.
    if (emptyFolder)
        manager->setPluginDirectory(empty.path());

    // A start without a single module leaves nothing half built: no module in the list, no main
    // window, and exactly one critical box that wraps the loader's error.
    QVERIFY(!manager->start());
    QVERIFY(manager->modules().isEmpty());
    QVERIFY(!manager->mainWindow());
    const QList<QOvScriptedBoxSeam::Box> boxes = m_bed.boxes->boxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].kind, QOvBoxSeam::Critical);
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(boxes[0].title, QStringLiteral("Could not load module"));
    QCOMPARE(boxes[0].text, QStringLiteral("Brimwater Manager failed to load any modules and reported error:\n\n\"%1\"").arg(error));
}

void QOvShellManagerTest::loadPluginsKeepsModuleOrder()
{
    // The module list follows the argument, not the folder; a refused or
    // missing name among good ones is no failure.
    QOvShellManager* manager = makeManager({{QStringLiteral("modules"), QStringLiteral("goodtwo,../goodone,missing,goodone")}});
    // Loading alone is enough here, so no start and no window. Of the four names "../goodone" is
    // refused and "missing" is not found, which leaves GoodTwo before GoodOne.
    QVERIFY(manager->loadPlugins());
    QCOMPARE(manager->modules().size(), 2);
    QCOMPARE(manager->modules()[0]->module()->name(), QStringLiteral("GoodTwo"));
    QCOMPARE(manager->modules()[1]->module()->name(), QStringLiteral("GoodOne"));
    // hasModule() goes by the name the module reports, "GoodOne", and not by the library name
    // "goodone" used in the argument.
    QVERIFY(manager->hasModule(QStringLiteral("GoodOne")));
    QVERIFY(m_bed.boxes->boxes().isEmpty());

    // Without the argument: every "lib*.so" of the program's plug-in folder
    // that is a module, and nothing said about the others.
    cleanup();
    init();
    manager = makeManager({});
    QVERIFY(manager->loadPlugins());
    QCOMPARE(manager->modules().size(), 2);
    QVERIFY(manager->hasModule(QStringLiteral("GoodOne")));
    QVERIFY(manager->hasModule(QStringLiteral("GoodTwo")));
    QVERIFY(m_bed.boxes->boxes().isEmpty());
}

void QOvShellManagerTest::otherInterfaceIsRefusedWithoutLoading()
{
    QOvShellManager* manager = makeManager({{QStringLiteral("modules"), QStringLiteral("otherplugin,goodone")}});
    QVERIFY(manager->loadPlugins());
    QCOMPARE(manager->modules().size(), 1);
    // An environment variable belongs to the whole process, so this would also notice one set by
    // an earlier test. It has to be read after loadPlugins(), which had the chance to load the
    // refused library.
    QVERIFY(qgetenv("OV_TEST_OTHER_PLUGIN_LOADED").isEmpty());
}

void QOvShellManagerTest::moduleHasItsShellBeforeAnyCall()
{
    QOvShellManager* manager = makeManager({{QStringLiteral("modules"), QStringLiteral("goodone")}});
    QVERIFY(manager->loadPlugins());
    // value(0) gives null for an empty list where operator[] would assert, so a module that did
    // not load ends in a normal test failure.
    QOvModuleProxy* proxy = manager->modules().value(0);
    QVERIFY(proxy);
    QCOMPARE(proxy->module()->shell, static_cast<QOvShellInterface*>(proxy));
    // resetTestModules() set this to true, so it must still hold after initSwitchAction has been
    // recorded. Checking the recorded call as well shows that the module was really called.
    QVERIFY(moduleObject(proxy)->property("shellFirst").toBool());
    QVERIFY(moduleObject(proxy)->property("calls").toStringList().contains(QStringLiteral("initSwitchAction")));
    // qobject_cast to an interface works only when the proxy's class declares that interface to
    // Qt's meta-object system; plain inheritance would not be enough.
    QVERIFY(qobject_cast<QOvShellInterface*>(static_cast<QObject*>(proxy)));
}

// Until a module sets its own, the shared utilities log through the shell's
// log, and not after the shell has gone; the core's values that cross
// threads through queued connections are known by name.
void QOvShellManagerTest::sharedUtilitiesLogThroughTheShellAndQueuedTypesAreKnown()
{
    // Cleared first, so that the value compared below can only have been set by this manager's
    // start.
    uiLogger = nullptr;
    QOvShellManager* manager = startManager(QStringLiteral("goodone"));
    QVERIFY(manager);
    QCOMPARE(uiLogger, static_cast<QOvLoggerInterface*>(manager->sdkManager()));
    m_manager.reset();
    // The logger points into the manager's SDK manager, so a pointer left behind would dangle and
    // the next utility that logs would use freed memory.
    QVERIFY(!uiLogger);

    ov1RegisterShellMetaTypes();
    for (const char* name : {"QDockWidget*", "OV::OvThreadNotificationPolicy*", "OV::OvFileGroup*", "OV::OvFolder*",
                             "OV::OvFsSyncMigrationProgressListener::Progress", "ov_int64"}) {
        // A lookup by name answers UnknownType unless the exact spelling was registered, and a
        // queued connection needs that same name to copy its arguments.
        const int id = QMetaType::type(name);
        QVERIFY2(id != QMetaType::UnknownType, name);
        // Pointers and 64-bit integers take 8 bytes on a 64-bit platform, and 4 is accepted as
        // well. Any other size would mean that the name stands for a different type.
        QVERIFY2(QMetaType::sizeOf(id) == 8 || QMetaType::sizeOf(id) == 4, name);
    }
}

void QOvShellManagerTest::titleNamesModuleOnlyWhenThereAreTwo()
{
    QOvShellManager* manager = startManager(QStringLiteral("goodone"));
    QVERIFY(manager);
    QCOMPARE(manager->mainWindow()->windowTitle(), QStringLiteral("Orvantide One"));
    cleanup();
    init();

    manager = startManager(QStringLiteral("goodone,goodtwo"));
    QVERIFY(manager);
    QCOMPARE(manager->mainWindow()->windowTitle(), QStringLiteral("Orvantide One - Good One"));
    // Triggering the switch action takes the same path as a click by the user. Title and check
    // marks must follow together, so both modules' actions are looked at.
    manager->modules()[1]->switchAction()->trigger();
    QCOMPARE(manager->mainWindow()->windowTitle(), QStringLiteral("Orvantide One - Good Two"));
    QVERIFY(!manager->modules()[0]->switchAction()->isChecked());
    QVERIFY(manager->modules()[1]->switchAction()->isChecked());
    manager->setApplicationTitle(QStringLiteral("Brimwater Manager"));
    // Activating no module is allowed: the title then ends in "Home" where the module's name
    // stood, behind the application title that was just replaced.
    manager->activateModule(nullptr, {});
    QCOMPARE(manager->mainWindow()->windowTitle(), QStringLiteral("Brimwater Manager - Home"));
}

void QOvShellManagerTest::proxyCreatesWidgetsOnceAndFollowsActivation()
{
    QOvShellManager* manager = startManager(QStringLiteral("goodone,goodtwo"));
    QVERIFY(manager);
    QOvModuleProxy* one = manager->modules()[0];
    QOvModuleProxy* two = manager->modules()[1];
    // Shell first, then the switch action, initialize during start, and the
    // widgets with the first activation.
    QCOMPARE(takeCalls(one), (QStringList{QStringLiteral("initSwitchAction"), QStringLiteral("initialize"),
                                          QStringLiteral("setupUi"), QStringLiteral("createNavigationWidget"),
                                          QStringLiteral("createContentWidget"), QStringLiteral("activate:")}));
    QVERIFY(moduleObject(one)->property("shellFirst").toBool());
    // GoodTwo was loaded and started too. Its calls so far are dropped, so that the list compared
    // after the switch begins with the creation of its widgets.
    takeCalls(two);

    auto* item = new QAction(QStringLiteral("One's item"), manager->mainWindow());
    item->setObjectName(QStringLiteral("oneItem"));
    // The last argument ties the item to its module: it is visible only while GoodOne is active,
    // starting from the next activation. Mode 2 puts it at the beginning of the "Edit" menu.
    QVERIFY(one->addAction(item, QStringLiteral("Edit"), 2, true));
    QVERIFY(!item->isVisible());  // hidden until the module is next activated

    auto* navigationOne = manager->mainWindow()->findChild<QLabel*>(QStringLiteral("GoodOneNavigation"));
    QVERIFY(navigationOne);

    two->switchAction()->trigger();
    // The module that leaves is asked first and told afterwards. The one that arrives builds its
    // widgets at this point, as this is its first activation.
    QCOMPARE(takeCalls(one), (QStringList{QStringLiteral("canDeactivate"), QStringLiteral("deactivate")}));
    QCOMPARE(takeCalls(two), (QStringList{QStringLiteral("setupUi"), QStringLiteral("createNavigationWidget"),
                                          QStringLiteral("createContentWidget"), QStringLiteral("activate:")}));
    QVERIFY(!item->isVisible());
    QVERIFY(navigationOne->isHidden());

    one->switchAction()->trigger();
    // Coming back records a plain activate, so the widgets of the first activation are shown again
    // and not rebuilt.
    QCOMPARE(takeCalls(one), (QStringList{QStringLiteral("activate:")}));
    QVERIFY(item->isVisible());
    QVERIFY(!navigationOne->isHidden());
    // The search would give null had the widget been deleted; it is kept and only hidden.
    QVERIFY(manager->mainWindow()->findChild<QLabel*>(QStringLiteral("GoodTwoNavigation"))->isHidden());
    QVERIFY(one->isActiveModule(nullptr));
    // The active module is passed in and the answer is still false, so a proxy answers for its own
    // module, whatever the argument.
    QVERIFY(!two->isActiveModule(one->module()));
}

void QOvShellManagerTest::refusedDeactivationKeepsActiveModule()
{
    QOvShellManager* manager = startBoth();
    QVERIFY(manager);
    QOvModuleProxy* one = manager->modules()[0];
    QOvModuleProxy* two = manager->modules()[1];
    // Set after startBoth(), so that the start itself is not affected and the refusal meets just
    // the switch below.
    moduleObject(one)->setProperty("refuseDeactivate", true);
    two->switchAction()->trigger();
    QCOMPARE(manager->activeModule(), one);
    // The refusal ends the switch after the first question: GoodOne gets no deactivate, and
    // GoodTwo hears nothing at all.
    QCOMPARE(takeCalls(one), QStringList{QStringLiteral("canDeactivate")});
    QVERIFY(takeCalls(two).isEmpty());
    // The switch action checked itself when triggered; the shell puts the
    // marks and the title back on the module that stayed.
    QVERIFY(one->switchAction()->isChecked());
    QVERIFY(!two->switchAction()->isChecked());
    QCOMPARE(manager->mainWindow()->windowTitle(), QStringLiteral("Orvantide One - Good One"));
}

void QOvShellManagerTest::menuInsertion_data()
{
    QTest::addColumn<QString>("path");
    // Mode 0 inserts before the anchor, 1 after it and 2 at the beginning of a container. In the
    // first two the last part of the path names the anchor, in the third the whole path names the
    // container.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("container");  // object name of the menu that must change
    QTest::addColumn<QStringList>("expected"); // its actions afterwards; empty: nothing may change

    const QString sep = QStringLiteral("separatorPreExit");
    const QString exit = QStringLiteral("Exit");
    const QString added = QStringLiteral("added");
    const QString recent = QStringLiteral("Recent");
    // "File" holds Recent, separatorPreExit and Exit in this test. With the separator as anchor
    // and mode 0 the new action lands at index 1, directly before it.
    QTest::newRow("before anchor") << QStringLiteral("File/separatorPreExit") << 0 << QStringLiteral("File")
                                   << QStringList{recent, added, sep, exit};
    QTest::newRow("after anchor") << QStringLiteral("File/separatorPreExit") << 1 << QStringLiteral("File")
                                  << QStringList{recent, sep, added, exit};
    QTest::newRow("after last appends") << QStringLiteral("File/Exit") << 1 << QStringLiteral("File")
                                        << QStringList{recent, sep, exit, added};
    QTest::newRow("at beginning") << QStringLiteral("File") << 2 << QStringLiteral("File")
                                  << QStringList{added, recent, sep, exit};
    QTest::newRow("at beginning of another menu") << QStringLiteral("Help") << 2 << QStringLiteral("Help")
                                                 << QStringList{added, QStringLiteral("About")};
    QTest::newRow("listed sub-menu as anchor") << QStringLiteral("File/Recent") << 1 << QStringLiteral("File")
                                               << QStringList{recent, added, sep, exit};
    // The same path as in the row above, but mode 2 reads it as a container: the action goes into
    // the empty Recent menu and "File" stays as it was.
    QTest::newRow("nested container") << QStringLiteral("File/Recent") << 2 << QStringLiteral("Recent") << QStringList{added};
    QTest::newRow("tool-bar context menu") << QStringLiteral("ToolBarContextMenu") << 2 << QStringLiteral("ToolBarContextMenu")
                                           << QStringList{added};
    QTest::newRow("unknown container") << QStringLiteral("Nope/separatorPreExit") << 0 << QString() << QStringList();
    QTest::newRow("unknown anchor") << QStringLiteral("File/nothing") << 0 << QString() << QStringList();
    // This menu can be found as a child object of "File", but "File" has no action for it, so
    // there is no position to insert at.
    QTest::newRow("unlisted sub-menu as anchor") << QStringLiteral("File/Hidden") << 0 << QString() << QStringList();
    QTest::newRow("empty path") << QString() << 2 << QString() << QStringList();
    // A path of one part names a container and leaves no anchor, which mode 0 needs.
    QTest::newRow("anchor mode without anchor") << QStringLiteral("ToolBarContextMenu") << 0 << QString() << QStringList();
}

void QOvShellManagerTest::menuInsertion()
{
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(QString, container);
    QFETCH(QStringList, expected);

    QOvShellManager* manager = startManager(QStringLiteral("goodone"));
    QVERIFY(manager);
    QMainWindow* window = manager->mainWindow();
    auto* file = window->menuBar()->findChild<QMenu*>(QStringLiteral("File"));
    QVERIFY(file);
    // A listed sub-menu at the top of "File", and one that is a child of
    // "File" but was never added to it.
    auto* recentMenu = new QMenu(QStringLiteral("Recent"), file);
    recentMenu->setObjectName(QStringLiteral("Recent"));
    // value(0) is null for a menu without actions, and insertMenu() then appends, so this works
    // either way.
    file->insertMenu(file->actions().value(0), recentMenu);
    // A menu and the action that represents it in its parent are separate objects with separate
    // names. actionNames() reads the action's name, so it has to be set as well.
    recentMenu->menuAction()->setObjectName(QStringLiteral("Recent"));
    new QMenu(QStringLiteral("Hidden"), file);
    // findChildren() lists children in the order of their creation, so the last one is the menu
    // made in the line before.
    file->findChildren<QMenu*>().last()->setObjectName(QStringLiteral("Hidden"));

    QList<QWidget*> menus = window->menuBar()->findChildren<QWidget*>();
    // The tool-bar menu does not hang below the menu bar and the search does not return the bar
    // itself, so both are added by hand. The comparison then covers every place that an insertion
    // could reach.
    menus << manager->actionManager()->toolBarMenu() << window->menuBar();
    QHash<QWidget*, QStringList> before;
    for (QWidget* menu : menus)
        before.insert(menu, actionNames(menu));

    auto* action = new QAction(QStringLiteral("Added"), window);
    action->setObjectName(QStringLiteral("added"));
    const bool inserted = manager->modules()[0]->addAction(action, path, mode, false);
    QCOMPARE(inserted, !container.isEmpty());
    for (QWidget* menu : menus) {
        // Widgets without an object name would match the empty container of a failing row, hence
        // the second condition. All the others must equal their snapshot, so a wrong insertion
        // elsewhere is noticed too.
        if (menu->objectName() == container && !container.isEmpty())
            QCOMPARE(actionNames(menu), expected);
        else
            QCOMPARE(actionNames(menu), before.value(menu));
    }
}

void QOvShellManagerTest::sdkEventsGoToTheModuleThatClaimedThem()
{
    QOvShellManager* manager = startBoth();
    QVERIFY(manager);
    QOvModuleProxy* one = manager->modules()[0];
    QOvModuleProxy* two = manager->modules()[1];

    // Nobody takes it: every module was asked, the shell shows its own dialog.
    QVERIFY(!manager->dispatchSdkEvent(1));
    QCOMPARE(takeCalls(one), QStringList{QStringLiteral("handleSdkEvent:1")});
    QCOMPARE(takeCalls(two), QStringList{QStringLiteral("handleSdkEvent:1")});

    moduleObject(two)->setProperty("acceptEvents", QVariantList{7});
    QVERIFY(manager->dispatchSdkEvent(7));
    // GoodOne is asked first and declines, so the event moves on to GoodTwo, whose acceptance
    // makes the dispatch return true and fixes the receiver.
    QCOMPARE(takeCalls(one), QStringList{QStringLiteral("handleSdkEvent:7")});
    QCOMPARE(takeCalls(two), QStringList{QStringLiteral("handleSdkEvent:7")});

    // Claimed: only the second hears later events, even those it declines.
    moduleObject(one)->setProperty("acceptEvents", QVariantList{2});
    // GoodOne would accept event 2 now but is no longer asked, and GoodTwo declines it. The
    // dispatch returns false and the claim stays where it is.
    QVERIFY(!manager->dispatchSdkEvent(2));
    QVERIFY(takeCalls(one).isEmpty());
    QCOMPARE(takeCalls(two), QStringList{QStringLiteral("handleSdkEvent:2")});
}

void QOvShellManagerTest::urlActivator_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QString>("activeAfter");
    QTest::addColumn<QString>("args");

    // Items after the module become its arguments in their given order; the module records them
    // joined by "|".
    QTest::newRow("module with arguments") << QStringLiteral("command=activateModule,module=GoodTwo,a,b") << true
                                           << QStringLiteral("GoodTwo") << QStringLiteral("activate:a|b");
    QTest::newRow("module alone") << QStringLiteral("command=activateModule,module=GoodTwo") << true
                                  << QStringLiteral("GoodTwo") << QStringLiteral("activate:");
    QTest::newRow("unknown module") << QStringLiteral("command=activateModule,module=Files,a,b") << false
                                    << QStringLiteral("GoodOne") << QString();
    QTest::newRow("no module item") << QStringLiteral("command=activateModule") << false << QStringLiteral("GoodOne") << QString();
    // A second equals sign spoils the whole item, so the link is declined instead of activating
    // GoodTwo with the rest cut off.
    QTest::newRow("module item malformed") << QStringLiteral("command=activateModule,module=GoodTwo=x") << false
                                           << QStringLiteral("GoodOne") << QString();
    QTest::newRow("unknown command") << QStringLiteral("command=foo") << false << QStringLiteral("GoodOne") << QString();
    QTest::newRow("not a command") << QStringLiteral("cmd=gotoWeb") << false << QStringLiteral("GoodOne") << QString();
    // Handled without naming a module, so GoodOne stays active.
    QTest::newRow("web page") << QStringLiteral("command=gotoWeb") << true << QStringLiteral("GoodOne") << QString();
    QTest::newRow("empty") << QString() << false << QStringLiteral("GoodOne") << QString();
}

void QOvShellManagerTest::urlActivator()
{
    QFETCH(QString, url);
    QFETCH(bool, handled);
    QFETCH(QString, activeAfter);
    QFETCH(QString, args);

    QOvShellManager* manager = startBoth();
    QVERIFY(manager);
    // The activator is taken from GoodOne's proxy, yet it can bring up GoodTwo: a link is not
    // limited to the module that follows it.
    QOvUrlActivator* activator = manager->modules()[0]->urlActivator();
    QOvModuleProxy* two = manager->modules()[1];

    QCOMPARE(activator->canActivate(QUrl(url)), handled);
    // Asking must not switch anything. It also has to agree with activate(), which is why both are
    // compared with the same column.
    QCOMPARE(manager->activeModule()->module()->name(), QStringLiteral("GoodOne"));
    QCOMPARE(activator->activate(QUrl(url)), handled);
    QCOMPARE(manager->activeModule()->module()->name(), activeAfter);
    // Just the last call is compared, because a first activation records the creation of the
    // widgets before it.
    if (!args.isEmpty())
        QCOMPARE(takeCalls(two).last(), args);
}

void QOvShellManagerTest::seedSdkConf_data()
{
    QTest::addColumn<QDateTime>("written");  // invalid: no file
    QTest::addColumn<bool>("replaced");

    // A file is replaced when it was modified before 19 April 2008, 00:00 local time. The rows lie
    // twelve hours before that moment, exactly on it and well after it, so an edited file counts
    // as new enough from the very first instant.
    QTest::newRow("day before") << QDateTime(QDate(2008, 4, 18), QTime(12, 0)) << true;
    QTest::newRow("midnight") << QDateTime(QDate(2008, 4, 19), QTime(0, 0)) << false;
    QTest::newRow("later") << QDateTime(QDate(2020, 1, 1), QTime(0, 0)) << false;
    QTest::newRow("missing") << QDateTime() << true;
}

void QOvShellManagerTest::seedSdkConf()
{
    QFETCH(QDateTime, written);
    QFETCH(bool, replaced);

    // The data directory's parent is missing too: the seed makes both.
    QOvShellManager* manager = makeManager({});
    const QString conf = manager->dataDirectory() + QStringLiteral("/sdk.conf");
    if (written.isValid()) {
        QVERIFY(QDir().mkpath(manager->dataDirectory()));
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Content that the built-in file does not have, so the end of the test can tell a kept
        // file from a replaced one.
        file.write("<conf user=\"edited\"/>\n");
        // The bytes must be out before the time is set, because a write when the file closes would
        // move the modification time to now.
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
    }
    manager->seedSdkConf();

    QFile file(conf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    if (replaced) {
        QVERIFY(content.startsWith("<conf>"));
        // The placeholder must arrive in the file literally, not replaced by the real directory.
        QVERIFY(content.contains("file_name=\"${DataDirectory}/ov1.log\""));
    } else {
        QCOMPARE(content, QByteArray("<conf user=\"edited\"/>\n"));
    }
}

void QOvShellManagerTest::restoreWindowSize_data()
{
    QTest::addColumn<int>("width");  // 0: nothing stored
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QSize>("size");

    // A stored width of -1 stands for a maximized window, and the height beside it plays no part.
    QTest::newRow("maximized") << -1 << 0 << true << QSize();
    QTest::newRow("never stored") << 0 << 0 << false << QSize(1040, 700);
    // The width 50 is raised to 100 and the height 9000 lowered to 5000; each side is limited by
    // itself.
    QTest::newRow("clamped") << 50 << 9000 << false << QSize(100, 5000);
    QTest::newRow("stored") << 800 << 600 << false << QSize(800, 600);
}

void QOvShellManagerTest::restoreWindowSize()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, maximized);
    QFETCH(QSize, size);

    // The sizes go in before the start, which reads them. A width of 0 writes neither key and so
    // tests the default of 1040 by 700.
    if (width != 0) {
        QSettings settings;
        settings.setValue(QStringLiteral("AppPrefs/WindowWidth"), width);
        settings.setValue(QStringLiteral("AppPrefs/WindowHeight"), height);
    }
    QOvShellManager* manager = startManager(QStringLiteral("goodone"));
    QVERIFY(manager);
    QMainWindow* window = manager->mainWindow();
    QCOMPARE(bool(window->windowState() & Qt::WindowMaximized), maximized);
    // A maximized window takes its size from the screen, so there is no fixed value to compare.
    if (!maximized)
        QCOMPARE(window->size(), size);
    QCOMPARE(manager->activeModule(), manager->modules()[0]);
}

void QOvShellManagerTest::sessionShowsWindowUnlessInTrayOrClaimed_data()
{
    QTest::addColumn<bool>("inTray");
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<bool>("shown");

    QTest::newRow("normal start") << false << false << true;
    QTest::newRow("started in tray") << true << false << false;
    QTest::newRow("module took the core's events") << false << true << false;
}

void QOvShellManagerTest::sessionShowsWindowUnlessInTrayOrClaimed()
{
    QFETCH(bool, inTray);
    QFETCH(bool, claimed);
    QFETCH(bool, shown);

    Arguments arguments{{QStringLiteral("modules"), QStringLiteral("goodone")}};
    if (inTray)
        arguments.insert(QStringLiteral("startInTray"), QString());
    QOvShellManager* manager = makeManager(arguments);
    QVERIFY(manager->start());
    QOvModuleProxy* one = manager->modules()[0];
    // In all three rows start() alone leaves the window hidden; it is the session that may show
    // it.
    QVERIFY(!manager->mainWindow()->isVisible());
    if (claimed) {
        // Accepting an event makes the module its claimant, as in
        // sdkEventsGoToTheModuleThatClaimedThem(), and the shell then leaves its window to that
        // module.
        moduleObject(one)->setProperty("acceptEvents", QVariantList{7});
        QVERIFY(manager->dispatchSdkEvent(7));
    }
    // The fake core reports its session from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(moduleObject(one)->property("calls").toStringList().contains(QStringLiteral("sessionCreated")), 10000);
    QCOMPARE(manager->mainWindow()->isVisible(), shown);
    QVERIFY(!manager->splash());
    // However early the session came (the splash runs the event loop while
    // it paints), the module heard of it after its start.
    const QStringList calls = takeCalls(one);
    // indexOf() gives -1 for a call that never came, and -1 would pass the comparison below, so
    // the presence is checked first.
    QVERIFY(calls.indexOf(QStringLiteral("activate:")) >= 0);
    QVERIFY(calls.indexOf(QStringLiteral("activate:")) < calls.indexOf(QStringLiteral("sessionCreated")));
    if (shown)
        QVERIFY(!ov1SaveScreenshot(manager->mainWindow(), QStringLiteral("QOvShellManagerTest-main-window")).isEmpty());
}

// Before any session (the core still asking, a question for the user on
// screen) the splash goes as soon as a dialog or window of the program
// shows; a menu or a tool tip leaves it.
void QOvShellManagerTest::splashGoesWithTheFirstDialogOrWindow()
{
    // Must be set before the start connects. Otherwise the session would arrive and take the
    // splash away by itself, and the test could not tell what the dialog did.
    m_bed.core->sessionOnConnect = false;
    QOvShellManager* manager = makeManager({{QStringLiteral("modules"), QStringLiteral("goodone")}});
    QVERIFY(manager->start());
    // A QPointer turns null when its object is deleted. That separates a splash that is gone from
    // one that is merely hidden, and avoids touching freed memory below.
    QPointer<QOvSplashScreen> splash = manager->splash();
    QVERIFY(splash);
    QVERIFY(QTest::qWaitForWindowExposed(splash.data(), 10000));

    QMenu menu;
    menu.addAction(QStringLiteral("An entry"));
    menu.popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitForWindowExposed(&menu, 10000));
    // The menu is on screen by now, so a splash that reacted to any top-level widget would already
    // be gone.
    QVERIFY(manager->splash() && splash->isVisible());
    menu.close();

    QDialog question;
    question.setWindowTitle(QStringLiteral("Proxy Settings Required"));
    question.show();
    // There is no wait after show(): the splash must be gone by the time it returns, so that it
    // never covers the question.
    QVERIFY(!manager->splash());
    QVERIFY(!splash);
    QVERIFY(QTest::qWaitForWindowExposed(&question, 10000));
    QVERIFY(!ov1SaveScreenScreenshot(QStringLiteral("QOvShellManagerTest-first-dialog-without-splash")).isEmpty());
}

void QOvShellManagerTest::quitStoresSizeCheckpointsAndEndsProcess_data()
{
    QTest::addColumn<bool>("runningTask");
    QTest::newRow("idle") << false;
    // A task running at the quit is cancelled and ends before the handler.
    QTest::newRow("task running") << true;
}

void QOvShellManagerTest::quitStoresSizeCheckpointsAndEndsProcess()
{
    QFETCH(bool, runningTask);
    // The handler must end the process itself, so it runs in a child: this
    // program again, running only QOvShellQuitChild.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OV_SHELL_QUIT_CHILD"), m_bed.dataDir->path());
    // The child looks at whether this is empty and not at its text, so the idle row passes an
    // empty value.
    env.insert(QStringLiteral("OV_SHELL_QUIT_TASK"), runningTask ? QStringLiteral("1") : QString());
    child.setProcessEnvironment(env);
    // Errors go straight to this program's own error output, while standard output is kept for the
    // checks below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("QOvShellQuitChild")});
    QVERIFY(child.waitForFinished(30000));
    // The child's X server fixture never got to clean up after it.
    const QStringList out = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : out)
        if (line.startsWith(QLatin1String("fixture:")) && line.contains(QLatin1String("/ov1gui-")))
            QDir(line.mid(8)).removeRecursively();
    // Exit code 0 alone proves little, since a skipped child ends with 0 as well. The "quitting"
    // line shows that it got as far as the quit.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(out.contains(QStringLiteral("quitting")), qPrintable(out.join(QLatin1Char('\n'))));

    // The child sends its settings to the "config" folder under this directory, and Qt adds the
    // organization and application names. Opening the file by its path leaves this program's own
    // settings out of it.
    QSettings stored(m_bed.dataDir->path() + QStringLiteral("/config/Orvantide/Brimwater.conf"), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("AppPrefs/WindowWidth")).toInt(), 640);
    QCOMPARE(stored.value(QStringLiteral("AppPrefs/WindowHeight")).toInt(), 480);

    // The child's core echoes its calls and log lines as they happen.
    QCOMPARE(out.count(QStringLiteral("checkpointDatabases()")), 1);
    QStringList logLines;
    for (const QString& line : out)
        if (line.startsWith(QLatin1String("log: ")))
            logLines << line;
    // The checkpoint is the last line logged.
    QVERIFY2(!logLines.isEmpty() && logLines.last() == QStringLiteral("log: QOvSdkManager: databases checkpointed"),
             qPrintable(out.join(QLatin1Char('\n'))));
    // The call must come before the line that reports it; the list keeps the order in which the
    // child printed.
    QVERIFY(out.indexOf(QStringLiteral("checkpointDatabases()")) < out.indexOf(logLines.last()));
    if (runningTask) {
        // The child prints the state as a number, so the enum value is turned into the same text.
        // The task must have ended before the checkpoint, or it could still be using the
        // databases.
        const int ended = out.indexOf(QStringLiteral("task ended: %1").arg(int(QOvTask::Cancelled)));
        QVERIFY2(ended >= 0 && ended < out.indexOf(QStringLiteral("checkpointDatabases()")),
                 qPrintable(out.join(QLatin1Char('\n'))));
    }
}

// The child of quitStoresSizeCheckpointsAndEndsProcess: a started shell whose
// application quits from its event loop with the program's box seam in place.
class QOvShellQuitChild : public QObject
{
    Q_OBJECT

private slots:
    void quitEndsTheProcess()
    {
        const QString root = qEnvironmentVariable("OV_SHELL_QUIT_CHILD");
        // In an ordinary run of the whole program the variable is not set. Without this guard the
        // quit would end the program in the middle of its other tests.
        if (root.isEmpty())
            QSKIP("runs only as the child of QOvShellManagerTest");
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // The parent of the runtime directory is the fixture's folder. It is reported because the
        // process ends in the quit handler and no cleanup follows; the waiting test deletes it.
        printf("fixture:%s\n", qPrintable(QFileInfo(runtime).path()));
        // Both formats are redirected before the first QSettings is made, so the child neither
        // reads nor writes the user's real settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + QStringLiteral("/config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + QStringLiteral("/config"));
        QCoreApplication::setOrganizationName(QStringLiteral("Orvantide"));
        QCoreApplication::setApplicationName(QStringLiteral("Brimwater"));

        // Never deleted: the process ends in the quit handler.
        auto* core = new QOvFakeSdkCore;
        core->sessionOnConnect = true;
        core->echo = true;
        auto* manager = new QOvShellManager(qApp, {{QStringLiteral("modules"), QStringLiteral("goodone")}, {QStringLiteral("startInTray"), QString()}},
                                            root + QStringLiteral("/Brimwater"));
        QVERIFY(manager->start());
        // The session's arrival reads the core's log level; lines pass after it.
        QTRY_COMPARE_WITH_TIMEOUT(manager->sdkManager()->logLevel(), 6, 10000);
        // Resized after the start has restored its own size, so the 640 by 480 that the waiting
        // test finds can only have been stored by the quit.
        manager->mainWindow()->resize(640, 480);
        if (!qEnvironmentVariableIsEmpty("OV_SHELL_QUIT_TASK")) {
            // Runs until cancelled (or far longer than the quit waits), and
            // says how it ended from its own thread.
            auto* gate = new QSemaphore;
            auto* task = new QOvTestTask(QStringLiteral("QuitTask"), QOvTask::Datastore, [gate](QOvTestTask& self) {
                // Released by the cancellation. The limit of 60 seconds is longer than the 30 that
                // the waiting test allows, so a quit that does not cancel the task cannot pass as
                // a task that finished by itself.
                gate->tryAcquire(1, 60000);
                self.checkCancelled();
                self.finish();
            });
            // A direct connection runs in the thread that emits the signal, so the gate opens at
            // once and depends on no event loop. A queued one could wait forever while the quit
            // blocks the main thread.
            QObject::connect(task, &QOvTask::sig_taskCancelled, task, [gate] { gate->release(); }, Qt::DirectConnection);
            QObject::connect(task, &QOvTask::sig_taskCompleted, task, [task] {
                printf("task ended: %d\n", task->statusSnapshot().state);
                // Standard output is a pipe here and therefore buffered in blocks. Without the
                // flush the line could come out late, and the order that the waiting test checks
                // would be lost.
                fflush(stdout);
            }, Qt::DirectConnection);
            manager->taskManager()->addTask(task);
        }
        // A timer of 0 ms fires once exec() runs, so the quit starts from inside the event loop,
        // as it does when a user asks for it.
        QTimer::singleShot(0, manager, [manager] {
            printf("quitting\n");
            fflush(stdout);
            manager->quit();
        });
        QCoreApplication::exec();
        // Reached only when exec() returns. The failure gives the child an exit code other than 0,
        // which the waiting test reports.
        QFAIL("the quit handler let the process run on");
    }
};

OV1_GUI_TEST(QOvShellManagerTest)
OV1_GUI_TEST(QOvShellQuitChild)
#include "QOvShellManagerTest.moc"
