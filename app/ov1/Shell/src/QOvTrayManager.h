#pragma once

#include <QObject>
#include <QString>

class QOvModuleProxy;
class QOvShellManager;
class QSystemTrayIcon;

// Stands in for the shell's notification-area icon: one icon when the
// desktop has a tray, none otherwise. Owned (and deleted) by the shell
// manager; GUI thread.
class QOvTrayManager : public QObject
{
    Q_OBJECT
public:
    explicit QOvTrayManager(QOvShellManager* shellManager);
    ~QOvTrayManager() override;

    void setupTrayIcon();
    bool hasTrayIcon() const;
    // The icon exists and shows: closing the main window only hides it.
    bool isTrayIconVisible() const;
    void showTrayIcon();
    void hideTrayIcon();
    void showMessage(QOvModuleProxy* sender, const QString& title, const QString& message, int timeoutMs, int icon);

private:
    QOvShellManager* m_shellManager;
    QSystemTrayIcon* m_icon = nullptr;
};
