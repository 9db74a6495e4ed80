#pragma once

#include <QMainWindow>
#include <QPointer>

class QCloseEvent;
class QContextMenuEvent;
class QDockWidget;
class QOvShellManager;
class QOvStatusBar;
class QSplitter;

// The shell's main window: a menu bar the action manager fills, the active
// module's navigation and content widgets side by side, and the status bar.
// Built hidden by the shell manager's start and kept hidden until a session
// exists; GUI thread.
class QOvMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit QOvMainWindow(QOvShellManager* shellManager);

    QOvStatusBar* ovStatusBar() const;
    void setModuleWidgets(QWidget* navigation, QWidget* content);

    // The window lives in the notification area: started with "startInTray"
    // or closed while the tray icon shows; restoring it clears this.
    bool inTray() const;
    // Kept hidden on the shell's order until a session exists.
    bool windowHidden() const;
    void setMainWindowHidden(bool hidden);
    void showMainWindow();
    void restoreMainWindow();
    // A dialog held back while the window is in the notification area,
    // shown when the window next shows.
    void setPendingDialog(QWidget* dialog);

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private slots:
    void slot_tabify(QDockWidget* pDockWidget1, QDockWidget* pDockWidget2);

private:
    void activateShown(QWidget* widget);

    QOvShellManager* m_shell;
    QSplitter* m_splitter;
    QOvStatusBar* m_statusBar;
    // Forgotten by itself when the dialog is destroyed.
    QPointer<QWidget> m_pendingDialog;
    bool m_inTray;
    bool m_windowHidden = false;
};
