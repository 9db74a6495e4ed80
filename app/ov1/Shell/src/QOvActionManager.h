#pragma once

#include <QAction>
#include <QClipboard>
#include <QObject>

class QMainWindow;
class QMenu;
class QOvOptionsDialog;
class QOvShellManager;
class QToolBar;

// The shell's own commands and its menu bar skeleton: the menus File, Edit,
// View, Tools and Help with the named separators modules anchor their
// entries to, the fourteen shell actions, and the context menu shown over
// tool bars. Cut, Copy, Paste, About and Manage Quota go to whichever
// module can handle them; quitting asks first while work still runs.
// Owned by the shell manager; GUI thread only.
class QOvActionManager : public QObject
{
    Q_OBJECT
public:
    // An action of the shell's; no behaviour of its own.
    class QOvAction : public QAction
    {
    public:
        QOvAction() : QAction(nullptr) {}
    };

    // The numbering shared with modules (the shell interface's
    // standardAction, the module interface's isStandardActionEnabled and
    // triggerStandardAction).
    enum StandardAction { Cut = 0, Copy = 1, Paste = 2, About = 3, ManageQuota = 4 };

    // The shell's actions, in their order.
    enum ActionId {
        ActionCut,
        ActionCopy,
        ActionPaste,
        ActionPreferences,
        ActionStyles,
        ActionTestHtml,
        ActionAbout,
        ActionMinimize,
        ActionClose,
        ActionExit,
        ActionExitShortcut,
        ActionQuit,
        ActionRestoreFromTray,
        ActionManageQuota,
        ActionCount
    };

    explicit QOvActionManager(QOvShellManager* shellManager);
    ~QOvActionManager() override;

    // Builds window's menu bar, with the tool bar's toggle in View when one
    // is given, and the window shortcuts for Minimize and Close.
    void createMenus(QToolBar* toolBar, QMainWindow* window);
    // Shown over tool bars; modules add to it through "ToolBarContextMenu".
    QMenu* toolBarMenu() const;
    QAction* action(ActionId id) const;
    // The action behind a standard action number; null for any other number.
    QAction* standardAction(int type) const;
    // Cut, Copy and Paste enabled exactly as the active module answers.
    void updateStandardActions();
    // The active module when it takes the number, else the first other one
    // that does; false when none takes it.
    bool routeStandardAction(int number);
    // A module's page changed: the open Preferences dialog's Apply enables.
    void setOptionsChanged();
    // The Preferences dialog while it is open, else null.
    QOvOptionsDialog* optionsDialog() const;

signals:
    // Quitting was asked for and, where work still runs, confirmed; the
    // shell manager's quit answers it.
    void sig_quitConfirmed();

public slots:
    void slot_restoreFromTray();

private slots:
    void slot_actCut();
    void slot_actCopy();
    void slot_actPaste();
    void slot_actMinimize();
    void slot_actClose();
    void slot_actQuit();
    void slot_actOptions();
    void slot_actStyles();
    void slot_actTestHtml();
    void slot_actAbout();
    void slot_actUpdateQuota();
    void slot_clipboardChanged(QClipboard::Mode mode);

private:
    void createActions();
    void triggerActiveModule(int number);

    QOvAction m_actions[ActionCount];
    QOvOptionsDialog* m_optionsDialog = nullptr;
    QOvShellManager* m_shellManager;
    QMenu* m_toolBarMenu;
};
