/*
 * Stands between one module and the shell: the module calls the shell through it, and the shell
 * switches the module on through it. Most methods just forward to one of the shell manager's
 * helpers, many of them with a neutral answer (0, false, null or an empty string) while the window
 * or the core does not exist. State of its own is limited to the module's widgets, created on
 * first activation, and the list of menu entries and tool bars that appear only while the module
 * is active. insertAction and addToolBar fill that list, and setModuleActive walks it.
 */
#include "QOvModuleProxy.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QWidgetAction>

#include "OvQuotaModule.h"
#include "QOvActionManager.h"
#include "QOvMainWindow.h"
#include "QOvModuleInterface.h"
#include "QOvSdkManager.h"
#include "QOvShellManager.h"
#include "QOvShellUrlActivator.h"
#include "QOvStatusBar.h"
#include "QOvTaskManager.h"
#include "QOvTrayManager.h"
#include "QOvWebUtil.h"

// The module gets its shell pointer before initSwitchAction runs, so it may already call back from
// there. The proxy does not delete the module here; the switch action is its child and goes with
// it.
QOvModuleProxy::QOvModuleProxy(QOvModuleInterface* module, QOvShellManager* shellManager)
    : QObject(shellManager), m_module(module), m_switchAction(new QAction(this)), m_shellManager(shellManager)
{
    m_module->shell = this;
    m_switchAction->setCheckable(true);
    m_module->initSwitchAction(m_switchAction);
    connect(m_switchAction, &QAction::triggered, this, &QOvModuleProxy::slot_moduleActionTriggered);
}

QOvModuleInterface* QOvModuleProxy::module() const
{
    return m_module;
}

QAction* QOvModuleProxy::switchAction() const
{
    return m_switchAction;
}

// Goes through the shell manager instead of calling activate directly, because the manager is the
// one that knows which module is active.
void QOvModuleProxy::slot_moduleActionTriggered()
{
    m_shellManager->activateModule(this, {});
}

// The module's widgets are built on the first activation only; later ones reuse them. The order
// matters: entries registered during setupUi start hidden and are in the list by the time
// setModuleActive(true) shows them, and the module's own activate runs last, with its interface in
// place.
void QOvModuleProxy::activate(const QStringList& args)
{
    if (!m_widgetsCreated) {
        m_module->setupUi();
        m_navigationWidget = m_module->createNavigationWidget();
        m_contentWidget = m_module->createContentWidget();
        m_widgetsCreated = true;
    }
    if (QOvMainWindow* window = m_shellManager->mainWindow())
        window->setModuleWidgets(m_navigationWidget, m_contentWidget);
    setModuleActive(true);
    m_module->activate(args);
}

// Entries are held through guarded pointers, so one that a module has deleted is simply skipped.
// Text and icon are looked at only now: an action that is given its text later stays hidden until
// the next call.
void QOvModuleProxy::setModuleActive(bool active)
{
    for (const QPointer<QObject>& item : qAsConst(m_registeredItems)) {
        if (!item)
            continue;
        if (auto* action = qobject_cast<QAction*>(item)) {
            // An action with nothing to show would leave an empty row.
            action->setVisible(active && (!action->text().isEmpty() || !action->icon().isNull() || action->isSeparator()));
            if (active && qobject_cast<QWidgetAction*>(action))
                action->setEnabled(true);
        } else if (auto* widget = qobject_cast<QWidget*>(item)) {
            widget->setVisible(active);
            // The toggle entry goes along with the tool bar, otherwise the View menu would offer
            // the bar of an inactive module.
            if (auto* toolBar = qobject_cast<QToolBar*>(widget))
                toolBar->toggleViewAction()->setVisible(active);
        }
    }
}

// Walks path from root by object name and inserts the action there. Mode 0 puts it before the
// anchor named by the last element, mode 1 after it, mode 2 first in the container, and other
// modes at the end. For "File/separatorPreExit" with mode 0 the container is File and the anchor
// separatorPreExit; for "File" with mode 2 the whole path names the container. On false nothing
// has been inserted or registered. The action stays the caller's, since a widget does not own the
// actions inserted into it.
bool QOvModuleProxy::insertAction(QAction* action, QWidget* root, const QString& path, int mode, bool hideWhenInactive)
{
    if (path.isEmpty() || !action)
        return false;
    QStringList elements = path.split(QLatin1Char('/'));
    // This first element redirects the walk to the tool bar context menu, which is not below the
    // main window and could not be found from there.
    if (elements.first() == QLatin1String("ToolBarContextMenu")) {
        root = m_shellManager->actionManager()->toolBarMenu();
        elements.removeFirst();
    }
    if (!root)
        return false;
    const bool anchored = mode == 0 || mode == 1;
    QString anchorName;
    if (anchored) {
        if (elements.isEmpty())
            return false;
        anchorName = elements.takeLast();
    }
    QWidget* container = root;
    for (const QString& name : qAsConst(elements)) {
        // Searches all descendants in the object tree, not the visible entries. A menu that is
        // inserted but not parented below this container is therefore not found.
        container = container->findChild<QWidget*>(name);
        if (!container)
            return false;
    }
    const QList<QAction*> actions = container->actions();
    QAction* before = nullptr;
    if (mode == 2) {
        before = actions.value(0);
    } else if (anchored) {
        // The search runs from the end, so of several entries with the same name the last one is
        // the anchor.
        int index = -1;
        for (int i = actions.size() - 1; i >= 0 && index < 0; --i)
            if (actions[i]->objectName() == anchorName)
                index = i;
        if (index < 0) {
            // A sub-menu named as the anchor counts only where its own menu
            // action is listed in the container; anywhere else the position
            // would be a guess.
            auto* menu = container->findChild<QMenu*>(anchorName);
            if (!menu)
                return false;
            index = actions.indexOf(menu->menuAction());
            if (index < 0)
                return false;
        }
        // Past the end, value() gives null and insertAction(null, ...) appends. Mode 1 on the last
        // of four entries asks for index 4 and so lands at the end.
        before = actions.value(mode == 1 ? index + 1 : index);
    }
    container->insertAction(before, action);
    // Starts hidden and waits for setModuleActive(true). Entries added without the flag are not
    // registered and stay visible whichever module is active.
    if (hideWhenInactive) {
        action->setVisible(false);
        m_registeredItems.append(action);
    }
    return true;
}

// Places the menu through its menu action, so hiding that action later hides the whole menu.
bool QOvModuleProxy::addMenu(QMenu* menu, QString path, int mode, bool hideWhenInactive)
{
    return menu && addAction(menu->menuAction(), path, mode, hideWhenInactive);
}

// Needs the main window even for a "ToolBarContextMenu" path; addWindowAction does not.
bool QOvModuleProxy::addAction(QAction* action, QString path, int mode, bool hideWhenInactive)
{
    QMainWindow* window = m_shellManager->mainWindow();
    return window && insertAction(action, window->menuBar(), path, mode, hideWhenInactive);
}

// The separator belongs to the proxy and is deleted at once when the path leads nowhere. It gets
// no object name, so it is not meant as an anchor.
bool QOvModuleProxy::addSeparator(QString path, int mode, bool hideWhenInactive)
{
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    if (addAction(separator, path, mode, hideWhenInactive))
        return true;
    delete separator;
    return false;
}

bool QOvModuleProxy::addToolBar(QToolBar* toolBar, bool hideWhenInactive)
{
    QMainWindow* window = m_shellManager->mainWindow();
    if (!window || !toolBar)
        return false;
    window->addToolBar(toolBar);
    // Both the bar and its toggle entry start hidden, the same pair that setModuleActive switches.
    if (hideWhenInactive) {
        toolBar->hide();
        toolBar->toggleViewAction()->setVisible(false);
        m_registeredItems.append(toolBar);
    }
    return true;
}

// Starts the walk at the main window instead of its menu bar, so a path can also name a tool bar
// or another child widget.
bool QOvModuleProxy::addWindowAction(QAction* action, QString path, int mode, bool hideWhenInactive)
{
    return insertAction(action, m_shellManager->mainWindow(), path, mode, hideWhenInactive);
}

// 0 also stands for "no core yet".
int QOvModuleProxy::logLevel()
{
    QOvSdkManager* sdk = m_shellManager->sdkManager();
    return sdk ? sdk->logLevel() : 0;
}

void QOvModuleProxy::log(int level, const QString& text)
{
    if (QOvSdkManager* sdk = m_shellManager->sdkManager())
        sdk->log(level, text);
}

QList<QObject*> QOvModuleProxy::allSharedObjects()
{
    return m_shellManager->allSharedObjects();
}

void QOvModuleProxy::quit()
{
    // Through the shell's quit path, which lets running tasks end first.
    m_shellManager->quit();
}

QString QOvModuleProxy::argument(const QString& key)
{
    return m_shellManager->argument(key);
}

bool QOvModuleProxy::hasArgument(const QString& key)
{
    return m_shellManager->hasArgument(key);
}

QString QOvModuleProxy::adminHostName()
{
    return m_shellManager->adminHostName();
}

// Null without a core, so callers have to check the result before using it.
OV::OvSession* QOvModuleProxy::session()
{
    QOvSdkManager* sdk = m_shellManager->sdkManager();
    return sdk ? sdk->session() : nullptr;
}

int QOvModuleProxy::reservedObject()
{
    return m_shellManager->reservedObject();
}

QString QOvModuleProxy::userName()
{
    return m_shellManager->userName();
}

OV::OvQuotaModule* QOvModuleProxy::quotaModule()
{
    QOvSdkManager* sdk = m_shellManager->sdkManager();
    return sdk ? sdk->quotaModule() : nullptr;
}

QOvWebUtil* QOvModuleProxy::webUtil()
{
    return m_shellManager->webUtil();
}

QMainWindow* QOvModuleProxy::mainWindow()
{
    return m_shellManager->mainWindow();
}

QIcon QOvModuleProxy::windowIcon()
{
    return m_shellManager->windowIcon();
}

QString QOvModuleProxy::applicationTitle()
{
    return m_shellManager->applicationTitle();
}

void QOvModuleProxy::setWindowIcon(const QIcon& icon)
{
    m_shellManager->setWindowIcon(icon);
}

void QOvModuleProxy::setApplicationTitle(const QString& title)
{
    m_shellManager->setApplicationTitle(title);
}

QOvStatusManager* QOvModuleProxy::statusManager()
{
    return m_shellManager->statusManager();
}

QOvUrlActivator* QOvModuleProxy::urlActivator()
{
    return m_shellManager->urlActivator();
}

// Answers for the module behind this proxy; the argument is not looked at.
bool QOvModuleProxy::isActiveModule(QOvModuleInterface*)
{
    return m_shellManager->activeModule() == this;
}

bool QOvModuleProxy::hasModule(const QString& name)
{
    return m_shellManager->hasModule(name);
}

void QOvModuleProxy::setOptionsChanged()
{
    m_shellManager->actionManager()->setOptionsChanged();
}

void QOvModuleProxy::showMainWindow()
{
    if (QOvMainWindow* window = m_shellManager->mainWindow())
        window->showMainWindow();
}

// Leaves the window alone while it sits in the tray or is held back by the shell. showMainWindow,
// by contrast, brings it back from the tray.
void QOvModuleProxy::restoreMainWindow()
{
    QOvMainWindow* window = m_shellManager->mainWindow();
    if (window && !window->inTray() && !window->windowHidden())
        window->restoreMainWindow();
}

// False as well while a dialog of the program has the focus, since the dialog is then the active
// window.
bool QOvModuleProxy::isMainWindowActive()
{
    QOvMainWindow* window = m_shellManager->mainWindow();
    return window && QApplication::activeWindow() == window;
}

// Reports the shell's order to stay hidden, not visibility: a window merely closed to the tray
// gives false.
bool QOvModuleProxy::isMainWindowHidden()
{
    QOvMainWindow* window = m_shellManager->mainWindow();
    return window && window->windowHidden();
}

void QOvModuleProxy::setMainWindowHidden(bool hidden)
{
    if (QOvMainWindow* window = m_shellManager->mainWindow())
        window->setMainWindowHidden(hidden);
}

void QOvModuleProxy::setPendingDialog(QWidget* dialog)
{
    if (QOvMainWindow* window = m_shellManager->mainWindow())
        window->setPendingDialog(dialog);
}

QString QOvModuleProxy::dataDirectory()
{
    QOvSdkManager* sdk = m_shellManager->sdkManager();
    return sdk ? sdk->dataDirectory() : QString();
}

QString QOvModuleProxy::applicationDirectory()
{
    return QCoreApplication::applicationDirPath();
}

// Either pointer may be null when the caller wants only the other figure.
void QOvModuleProxy::quotaUsage(qint64* limit, qint64* usage)
{
    // The account's figures as the service last reported them; 0 and 0
    // until the quota record has arrived (and without a core).
    OV::OvQuotaModule* quota = quotaModule();
    if (limit)
        *limit = quota ? quota->getQuota() : 0;
    if (usage)
        *usage = quota ? quota->getUsage() : 0;
}

QString QOvModuleProxy::clientVersion()
{
    QOvSdkManager* sdk = m_shellManager->sdkManager();
    return sdk ? sdk->clientVersion() : QString();
}

QAction* QOvModuleProxy::standardAction(int type)
{
    return m_shellManager->actionManager()->standardAction(type);
}

QString QOvModuleProxy::webSiteName()
{
    QOvMainWindow* window = m_shellManager->mainWindow();
    return window ? window->ovStatusBar()->webSiteName() : QString();
}

QString QOvModuleProxy::webPageUrl(const QString& seed, const QString& pageKey, const QString& extraQuery)
{
    QOvWebUtil* web = m_shellManager->webUtil();
    return web ? web->webPageUrl(seed, pageKey, extraQuery) : QString();
}

QString QOvModuleProxy::redirectUrl(const QString& page)
{
    return m_shellManager->redirectUrl(page);
}

bool QOvModuleProxy::isConnected()
{
    QOvSdkManager* sdk = m_shellManager->sdkManager();
    return sdk && sdk->connected();
}

bool QOvModuleProxy::isOverQuota()
{
    QOvMainWindow* window = m_shellManager->mainWindow();
    return window && window->ovStatusBar()->isOverQuota();
}

void QOvModuleProxy::submitCredentials(const QString& user, const QString& password)
{
    if (QOvSdkManager* sdk = m_shellManager->sdkManager())
        sdk->submitCredentials(user, password);
}

// Lifts the order to stay hidden, which also restores the window unless it was started in the
// tray, and then shows the tray icon.
void QOvModuleProxy::showShell()
{
    setMainWindowHidden(false);
    m_shellManager->trayManager()->showTrayIcon();
}

void QOvModuleProxy::showStatusMessage(const QString& text, int timeoutMs)
{
    if (QOvMainWindow* window = m_shellManager->mainWindow())
        window->ovStatusBar()->showMessage(text, timeoutMs);
}

// icon carries the number of a QSystemTrayIcon::MessageIcon value, for example 2 for Warning.
// Without a tray icon the message is dropped.
void QOvModuleProxy::showTrayMessage(const QString& title, const QString& message, int timeoutMs, int icon)
{
    QOvTrayManager* tray = m_shellManager->trayManager();
    if (tray->hasTrayIcon())
        tray->showMessage(title, message, timeoutMs, static_cast<QSystemTrayIcon::MessageIcon>(icon), this);
}

void QOvModuleProxy::setUpgradeLinkVisible(bool visible)
{
    if (QOvMainWindow* window = m_shellManager->mainWindow())
        window->ovStatusBar()->setUpgradeLinkVisible(visible);
}

void QOvModuleProxy::addTask(QOvTask* task)
{
    if (QOvTaskManager* tasks = m_shellManager->taskManager())
        tasks->addTask(task);
}

// The menu states change only when the modules are asked, so a module calls this after its own
// answer has changed, for instance with a new selection.
void QOvModuleProxy::updateStandardActions()
{
    m_shellManager->actionManager()->updateStandardActions();
}

void QOvModuleProxy::stopSync()
{
    if (QOvSdkManager* sdk = m_shellManager->sdkManager())
        sdk->stopSync();
}
