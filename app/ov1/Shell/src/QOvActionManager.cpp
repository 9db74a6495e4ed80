/*
 * Builds the shell's actions, hangs them in the main window's menu bar and carries out what they
 * trigger. The constructor fills the action array from one table; createMenus later places those
 * actions and reads the module list once, so a module added afterwards gets no entry from it. Cut,
 * Copy and Paste go straight to the active module, while About and the quota command may be taken
 * by another module and otherwise end in a message box. Enabled states are pulled:
 * updateStandardActions asks the active module afresh. The Preferences dialog pointer is set while
 * the dialog runs, so that setOptionsChanged can reach it.
 */
#include "QOvActionManager.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>

#include "QOvBoxSeam.h"
#include "QOvMainWindow.h"
#include "QOvModuleInterface.h"
#include "QOvModuleProxy.h"
#include "QOvOptionsDialog.h"
#include "QOvSdkManager.h"
#include "QOvShellApplication.h"
#include "QOvShellManager.h"
#include "QOvStatusBar.h"
#include "QOvStatusManager.h"
#include "QOvStylesDialog.h"
#include "QOvTestBrowserDialog.h"

namespace {

// The standard action numbers in the order of the actions they name.
constexpr QOvActionManager::ActionId kStandardActions[] = {
    QOvActionManager::ActionCut, QOvActionManager::ActionCopy, QOvActionManager::ActionPaste,
    QOvActionManager::ActionAbout, QOvActionManager::ActionManageQuota};

// Filled in through "%1", so the translatable strings themselves stay plain ASCII.
const QChar kEllipsis(0x2026);

} // namespace

// The shell manager is stored before the body runs because createActions ends by asking it for the
// active module. It must not be null.
QOvActionManager::QOvActionManager(QOvShellManager* shellManager)
    : QObject(shellManager), m_shellManager(shellManager), m_toolBarMenu(new QMenu())
{
    m_toolBarMenu->setObjectName(QStringLiteral("ToolBarContextMenu"));
    createActions();
    connect(QApplication::clipboard(), &QClipboard::changed, this, &QOvActionManager::slot_clipboardChanged);
    // slot_actQuit only asks and then emits; this connection is what makes a confirmed quit reach
    // the shell manager. Without it the quit commands would ask their question and do nothing.
    connect(this, &QOvActionManager::sig_quitConfirmed, shellManager, &QOvShellManager::quit);
}

// The context menu has no widget parent (it pops up on its own), so it is
// deleted here.
QOvActionManager::~QOvActionManager()
{
    delete m_toolBarMenu;
}

// Sets up the whole array in one pass over a table, then adds the few properties that only some
// actions have. Runs once, from the constructor; a second run would connect the slots twice.
void QOvActionManager::createActions()
{
    struct Row
    {
        const char* name;
        QString text;
        QKeySequence shortcut;
        const char* icon;
        void (QOvActionManager::*slot)();
    };
    // Indexed by ActionId, so the rows must stand in the enum's order: row 9 is ActionExit, row 13
    // ActionManageQuota. Swapped rows still compile, but give an action another one's name, text
    // and slot. Three rows share slot_actQuit.
    const Row rows[ActionCount] = {
        {"Cut", tr("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X), ":/images/cut.png", &QOvActionManager::slot_actCut},
        {"Copy", tr("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), ":/images/copy.png", &QOvActionManager::slot_actCopy},
        {"Paste", tr("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), ":/images/paste.png", &QOvActionManager::slot_actPaste},
        {"Preferences", tr("&Preferences%1").arg(kEllipsis), {}, nullptr, &QOvActionManager::slot_actOptions},
        {"Styles", tr("&Styles%1").arg(kEllipsis), {}, nullptr, &QOvActionManager::slot_actStyles},
        {"TestHtml", tr("&Html Tester"), {}, nullptr, &QOvActionManager::slot_actTestHtml},
        {"About", tr("&About"), {}, nullptr, &QOvActionManager::slot_actAbout},
        {"Minimize", tr("&Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), nullptr, &QOvActionManager::slot_actMinimize},
        {"Close", tr("&Close"), QKeySequence(QKeySequence::Close), nullptr, &QOvActionManager::slot_actClose},
        {"Exit", tr("E&xit"), {}, nullptr, &QOvActionManager::slot_actQuit},
        {"ExitShortcut", QString(), QKeySequence(Qt::ALT | Qt::Key_F4), nullptr, &QOvActionManager::slot_actQuit},
        {"Quit", tr("&Quit"), {}, nullptr, &QOvActionManager::slot_actQuit},
        {"RestoreFromTray", tr("&Open %1").arg(QLatin1String(QOvShellApplication::kApplicationTitle)), {}, nullptr,
         &QOvActionManager::slot_restoreFromTray},
        {"ManageQuota", tr("Manage Quota%1").arg(kEllipsis), {}, nullptr, &QOvActionManager::slot_actUpdateQuota},
    };
    for (int i = 0; i < ActionCount; ++i) {
        QOvAction& action = m_actions[i];
        action.setObjectName(QString::fromLatin1(rows[i].name));
        action.setText(rows[i].text);
        if (!rows[i].shortcut.isEmpty())
            action.setShortcut(rows[i].shortcut);
        if (rows[i].icon)
            action.setIcon(QIcon(QString::fromLatin1(rows[i].icon)));
        connect(&action, &QAction::triggered, this, rows[i].slot);
    }
    // With auto-repeat on, holding Ctrl+V down would paste again and again.
    for (ActionId id : {ActionCut, ActionCopy, ActionPaste})
        m_actions[id].setAutoRepeat(false);
    m_actions[ActionExit].setIcon(QApplication::style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    QFont bold = m_actions[ActionRestoreFromTray].font();
    bold.setBold(true);
    m_actions[ActionRestoreFromTray].setFont(bold);
    // A new QAction is enabled. This brings Cut, Copy and Paste into line with the active module,
    // and disables them when there is none.
    updateStandardActions();
}

// The object names given here are the path elements that QOvModuleProxy::insertAction looks up.
// The path "File/separatorPreExit" with mode 0, for example, puts an entry just above that
// separator. Renaming a menu or separator makes such an insertion fail.
void QOvActionManager::createMenus(QToolBar* toolBar, QMainWindow* window)
{
    QMenuBar* bar = window->menuBar();
    auto addMenu = [bar](const QString& title, const char* name) {
        QMenu* menu = bar->addMenu(title);
        menu->setObjectName(QString::fromLatin1(name));
        return menu;
    };
    auto addSeparator = [](QMenu* menu, const char* name) {
        menu->addSeparator()->setObjectName(QString::fromLatin1(name));
    };

    QMenu* file = addMenu(tr("&File"), "File");
    addSeparator(file, "separatorPreExit");
    file->addAction(&m_actions[ActionExit]);

    QMenu* edit = addMenu(tr("&Edit"), "Edit");
    addSeparator(edit, "separatorPreCut");
    edit->addAction(&m_actions[ActionCut]);
    edit->addAction(&m_actions[ActionCopy]);
    edit->addAction(&m_actions[ActionPaste]);
    addSeparator(edit, "separatorPostPaste");

    QMenu* view = addMenu(tr("&View"), "View");
    const QList<QOvModuleProxy*>& modules = m_shellManager->modules();
    // With a single module there is nothing to switch between, so View lists no modules at all.
    if (modules.size() > 1) {
        // A hidden switch action is left out and takes no number.
        int number = 0;
        for (QOvModuleProxy* module : modules) {
            QAction* switchAction = module->switchAction();
            if (!switchAction->isVisible())
                continue;
            // Numbers start at 0: the first visible module gets Ctrl+0, the tenth Ctrl+9, and
            // later ones are listed without a key from here. With the modules A, B (hidden) and C,
            // A gets Ctrl+0 and C gets Ctrl+1.
            if (number <= 9)
                switchAction->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_0 + number)));
            ++number;
            view->addAction(switchAction);
        }
    }
    addSeparator(view, "separatorViewToolbars");
    if (toolBar)
        view->addAction(toolBar->toggleViewAction());
    addSeparator(view, "separatorViewEnd");

    addMenu(tr("&Tools"), "Tools")->addAction(&m_actions[ActionPreferences]);
    addMenu(tr("&Help"), "Help")->addAction(&m_actions[ActionAbout]);

    // Neither action sits in a menu, so their keys need shortcuts of their own.
    for (ActionId id : {ActionMinimize, ActionClose}) {
        QAction* action = &m_actions[id];
        // The key is copied from the action now, so a later change of the action's shortcut does
        // not reach this object. The window owns it.
        auto* shortcut = new QShortcut(action->shortcut(), window);
        shortcut->setObjectName(action->objectName() + QStringLiteral("Shortcut"));
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setEnabled(true);
        connect(shortcut, &QShortcut::activated, action, &QAction::trigger);
    }
}

QMenu* QOvActionManager::toolBarMenu() const
{
    return m_toolBarMenu;
}

QAction* QOvActionManager::action(ActionId id) const
{
    // The manager keeps ownership of the action; the cast only lets callers of this const getter
    // change it. ActionCount itself and negative values give null.
    return id >= 0 && id < ActionCount ? const_cast<QOvAction*>(&m_actions[id]) : nullptr;
}

QAction* QOvActionManager::standardAction(int type) const
{
    // The two numberings agree only for Cut, Copy and Paste, hence the table: About is 3 but
    // ActionAbout is 6, and ManageQuota is 4 but ActionManageQuota is 13. A type of 5 gives null.
    return type >= Cut && type <= ManageQuota ? action(kStandardActions[type]) : nullptr;
}

// Only the active module is asked, since triggerActiveModule hands these three commands to no
// other. About and the quota action are left alone here.
void QOvActionManager::updateStandardActions()
{
    QOvModuleProxy* active = m_shellManager->activeModule();
    for (int number : {Cut, Copy, Paste})
        m_actions[kStandardActions[number]].setEnabled(active && active->module()->isStandardActionEnabled(number));
}

// Stops at the first taker, so at most one module acts. With A active and refusing, and B and C
// both willing, B gets the command if it comes first in the module list. The active module is
// skipped in the loop because it has already been asked.
bool QOvActionManager::routeStandardAction(int number)
{
    QOvModuleProxy* active = m_shellManager->activeModule();
    if (active && active->module()->isStandardActionEnabled(number)) {
        active->module()->triggerStandardAction(number);
        return true;
    }
    for (QOvModuleProxy* module : m_shellManager->modules()) {
        if (module != active && module->module()->isStandardActionEnabled(number)) {
            module->module()->triggerStandardAction(number);
            return true;
        }
    }
    return false;
}

// Does nothing while no Preferences dialog is open.
void QOvActionManager::setOptionsChanged()
{
    if (m_optionsDialog)
        m_optionsDialog->setApplyEnabled(true);
}

QOvOptionsDialog* QOvActionManager::optionsDialog() const
{
    return m_optionsDialog;
}

void QOvActionManager::slot_restoreFromTray()
{
    if (QOvMainWindow* window = m_shellManager->mainWindow())
        window->showMainWindow();
}

// Unlike routeStandardAction, this neither asks the module whether it takes the number nor tries
// another one. The states are refreshed afterwards because the command may have changed what is
// possible next, as a cut does for Paste.
void QOvActionManager::triggerActiveModule(int number)
{
    if (QOvModuleProxy* active = m_shellManager->activeModule())
        active->module()->triggerStandardAction(number);
    updateStandardActions();
}

void QOvActionManager::slot_actCut()
{
    triggerActiveModule(Cut);
}

void QOvActionManager::slot_actCopy()
{
    triggerActiveModule(Copy);
}

void QOvActionManager::slot_actPaste()
{
    triggerActiveModule(Paste);
}

void QOvActionManager::slot_actMinimize()
{
    if (QOvMainWindow* window = m_shellManager->mainWindow())
        window->showMinimized();
}

void QOvActionManager::slot_actClose()
{
    // Hides the window to the tray when the tray icon shows.
    if (QOvMainWindow* window = m_shellManager->mainWindow())
        window->close();
}

// Looks for a reason to ask first and emits sig_quitConfirmed at once when there is none. A
// running task is checked before syncing, so when both apply only the task is named. An empty
// title means that nothing needs asking: the task text "Backup" gives the title "Still Backup", no
// task and no sync leave it empty.
void QOvActionManager::slot_actQuit()
{
    QOvMainWindow* window = m_shellManager->mainWindow();
    const QString task = window ? window->ovStatusBar()->currentTaskText() : QString();
    QString title;
    QString text;
    if (!task.isEmpty()) {
        title = tr("Still %1").arg(task);
        text = tr("Are you sure you want to quit?\n(%1 may not complete)").arg(task);
    } else if (m_shellManager->statusManager()->syncing()) {
        title = tr("Still Syncing");
        text = tr("%1 is still syncing your files. Are you sure you want to quit?\n"
                  "(Sync will automatically resume the next time you connect)")
                   .arg(QStringLiteral("Brimwater"));
    }
    if (!title.isEmpty()) {
        // Only a Yes quits: Escape answers No, and a box ended without an
        // answer must not end the program either.
        const QMessageBox::StandardButton answer =
            QOvBoxSeam::show(QOvBoxSeam::Question, nullptr, title, text, QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    emit sig_quitConfirmed();
}

// Runs the Preferences dialog with the pages of all modules and returns only when it has closed.
// Meanwhile m_optionsDialog lets a module's page enable Apply through setOptionsChanged.
void QOvActionManager::slot_actOptions()
{
    QOvMainWindow* window = m_shellManager->mainWindow();
    // Brings the window up before it becomes the dialog's parent. A window kept hidden on the
    // shell's order stays hidden, because showMainWindow respects that state.
    if (window && !window->isVisible())
        window->showMainWindow();
    m_optionsDialog = new QOvOptionsDialog(window, m_shellManager);
    for (QOvModuleProxy* module : m_shellManager->modules()) {
        QWidget* page = module->module()->createOptionsPage();
        // A module hands over its pages inside a QTabWidget, which serves only as a carrier. A
        // null result, from a module without options, fails the cast and is skipped.
        if (auto* pages = qobject_cast<QTabWidget*>(page)) {
            m_optionsDialog->addOptionsPages(pages);
            // Emptied; its pages now belong to the dialog.
            if (!pages->parent())
                delete pages;
        }
    }
    // Guarded: the dialog's parent, the main window, may go while it runs.
    QPointer<QOvOptionsDialog> dialog(m_optionsDialog);
    dialog->exec();
    // The modules are told however the dialog ended, whether accepted or cancelled.
    for (QOvModuleProxy* module : m_shellManager->modules())
        module->module()->optionsDialogClosed();
    // If the parent took the dialog with it, the guard is null and deleting null does nothing.
    delete dialog.data();
    m_optionsDialog = nullptr;
}

void QOvActionManager::slot_actStyles()
{
    QOvStylesDialog dialog(m_shellManager);
    dialog.exec();
}

void QOvActionManager::slot_actTestHtml()
{
    QOvTestBrowserDialog dialog(m_shellManager->mainWindow());
    dialog.exec();
}

// A module that handles About replaces the shell's own box entirely. Otherwise the box shows the
// title and, below it, the version; that second line is left out when there is no core or it
// reports no version.
void QOvActionManager::slot_actAbout()
{
    if (routeStandardAction(About))
        return;
    QOvSdkManager* sdk = m_shellManager->sdkManager();
    const QString version = sdk ? sdk->clientVersion() : QString();
    QString text = QLatin1String(QOvShellApplication::kApplicationTitle);
    if (!version.isEmpty())
        text += QLatin1Char('\n') + tr("Version %1").arg(version);
    QOvBoxSeam::show(QOvBoxSeam::Information, m_shellManager->mainWindow(), tr("About Orvantide One"), text);
}

// The message box appears only when no module takes the quota command.
void QOvActionManager::slot_actUpdateQuota()
{
    if (routeStandardAction(ManageQuota))
        return;
    QOvBoxSeam::show(QOvBoxSeam::Information, m_shellManager->mainWindow(), QStringLiteral("Not yet implemented"),
                     QStringLiteral("This feature is not yet available"));
}

// Paste usually depends on the clipboard's content, so each change asks the active module again.
// The mode is ignored: a change of the X11 selection refreshes the states too.
void QOvActionManager::slot_clipboardChanged(QClipboard::Mode)
{
    updateStandardActions();
}
