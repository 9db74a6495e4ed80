#pragma once

#include <QMainWindow>
#include <QPointer>

class QOvShellManager;
class QOvStatusBar;
class QSplitter;

// Stands in for the shell's main window: a menu bar the action manager fills,
// the status bar, and the active module's navigation and content widgets side
// by side. Built hidden by the shell manager's start; GUI thread.
class QOvMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit QOvMainWindow(QOvShellManager* shellManager);

    QOvStatusBar* ovStatusBar() const;
    void setModuleWidgets(QWidget* navigation, QWidget* content);

    // Started with "startInTray": the window stays in the notification area
    // until the user opens it.
    bool inTray() const;
    bool windowHidden() const;
    void setMainWindowHidden(bool hidden);
    void showMainWindow();
    void restoreMainWindow();
    void setPendingDialog(QWidget* dialog);

private:
    QOvStatusBar* m_statusBar;
    QSplitter* m_splitter;
    QPointer<QWidget> m_pendingDialog;
    bool m_inTray;
    bool m_windowHidden = false;
};
