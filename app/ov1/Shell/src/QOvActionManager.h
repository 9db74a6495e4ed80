#pragma once

#include <QObject>

class QAction;
class QMainWindow;
class QMenu;
class QOvShellManager;

// Stands in for the shell's actions and menus: the named menus and separators
// modules anchor to, the tool-bar context menu and the standard actions.
// Owned by the shell manager; GUI thread.
class QOvActionManager : public QObject
{
    Q_OBJECT
public:
    explicit QOvActionManager(QOvShellManager* shellManager);
    ~QOvActionManager() override;

    // Builds the menu bar: "File" (ending in "separatorPreExit" and the quit
    // action), "Edit", "View", "Tools", "Help".
    void buildMenus(QMainWindow* mainWindow);
    QMenu* toolBarMenu() const;
    // 0 Cut, 1 Copy, 2 Paste, 3 About, 4 Manage Quota; null for any other type.
    QAction* standardAction(int type) const;
    void updateStandardActions();
    void setOptionsChanged();

private:
    QMenu* m_toolBarMenu;
    QAction* m_standard[5];
};
