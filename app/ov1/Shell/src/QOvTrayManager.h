#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include "QOvQuotaStatusWidget.h"

class QMenu;
class QOvModuleProxy;
class QOvShellManager;
class QOvTrayIcon;

// What the icon shows for one state of the program: the picture's resource
// name and the tooltip.
struct QOvTrayLook
{
    QString image;
    QString toolTip;
};

// The shell's notification-area icon: its picture says offline, near or
// over quota, syncing or idle; its tooltip repeats the status line; a
// balloon warns once when the quota level rises while the user works in
// another program; its menu opens the main window or quits. Modules show
// balloons through it and hear when theirs is clicked. Without a tray on
// the desktop there is no icon and every call does nothing. Owned by the
// shell manager; GUI thread.
class QOvTrayManager : public QObject
{
    Q_OBJECT
public:
    explicit QOvTrayManager(QOvShellManager* shellManager);
    ~QOvTrayManager() override;

    // The picture and tooltip for a state (quota level 0 normal, 1 near,
    // 2 over; summary: the status bar's line).
    static QOvTrayLook look(bool connected, int quotaLevel, bool syncing, const QString& summary);

    // Builds the icon when the desktop has a tray; the icon stays hidden
    // until showTrayIcon.
    void setupTray();
    // The same over a given icon, which the tray manager then owns.
    void setupTray(QOvTrayIcon* icon);
    // Where the tooltip's status line and the quota balloon's text come
    // from; both empty until set.
    void setStatusTexts(std::function<QString()> summaryText, std::function<QString()> quotaWarningText);

    bool hasTrayIcon() const;
    // The icon exists and shows: closing the main window only hides it.
    bool isTrayIconVisible() const;
    void showTrayIcon();
    void hideTrayIcon();
    // sender: the module whose balloon this is (told when it is clicked),
    // null for the shell's own.
    void showMessage(const QString& title, const QString& text, int timeoutMs, QSystemTrayIcon::MessageIcon icon,
                     QOvModuleProxy* sender);

public slots:
    void slot_quotaStatusUpdated(qint64 limit, qint64 usage, QOvQuotaStatusWidget::QuotaLevel level);
    void slot_trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void slot_trayIconMessageClicked();
    void slot_connected();
    void slot_disconnected();
    void slot_syncStart();
    void slot_syncComplete();
    void slot_syncStatusChange();

private:
    void updateIcon();
    void showQuotaAlert(int level);
    void showMainWindow();

    QOvShellManager* m_shellManager;
    QOvTrayIcon* m_icon = nullptr;
    QPointer<QMenu> m_menu;
    // Guarded: a module's proxy can go before its balloon is clicked.
    QPointer<QOvModuleProxy> m_messageModule;
    bool m_connected = false;
    bool m_syncing = false;
    int m_quotaLevel = 0;
    std::function<QString()> m_summaryText;
    std::function<QString()> m_quotaWarningText;
};
