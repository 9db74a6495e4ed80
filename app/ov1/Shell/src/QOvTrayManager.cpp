/*
 * Keeps the connection, sync and quota state and turns it into the tray icon's picture and tooltip
 * through one function, look. The state slots store their field first and refresh afterwards,
 * since both refreshes compute from the stored fields. setupTray creates the menu, takes the
 * starting state and only then connects the signals. A balloon leaves behind the module that sent
 * it, so that a later click goes to that module or, without one, opens the main window.
 */
#include "QOvTrayManager.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "QOvActionManager.h"
#include "QOvMainWindow.h"
#include "QOvModuleInterface.h"
#include "QOvModuleProxy.h"
#include "QOvSdkManager.h"
#include "QOvShellApplication.h"
#include "QOvShellManager.h"
#include "QOvStatusManager.h"
#include "QOvTrayIcon.h"

namespace {

// Milliseconds, so a quota balloon asks to stay for ten seconds; the desktop may decide otherwise.
const int kTrayQuotaAlertMs = 10000;

} // namespace

QOvTrayManager::QOvTrayManager(QOvShellManager* shellManager) : m_shellManager(shellManager)
{
}

QOvTrayManager::~QOvTrayManager()
{
    // The icon itself is a child of this object and is deleted by QObject's destructor, after this
    // body has run.
    hideTrayIcon();
    // The menu's parent is the main window, which may outlive the icon.
    delete m_menu;
}

QOvTrayLook QOvTrayManager::look(bool connected, int quotaLevel, bool syncing, const QString& summary)
{
    QOvTrayLook result;
    // The first match wins, so offline hides a quota problem and a quota problem hides syncing.
    // The tooltip below ignores that order: look(false, 2, true, summary) gives the offline
    // picture together with the text about the exceeded limit.
    if (!connected)
        result.image = QStringLiteral(":/images/systray_offline.png");
    else if (quotaLevel == 2)
        result.image = QStringLiteral(":/images/systray_overquota.png");
    else if (quotaLevel == 1)
        result.image = QStringLiteral(":/images/systray_nearquota.png");
    else if (syncing)
        result.image = QStringLiteral(":/images/systray_activity.png");
    else
        result.image = QStringLiteral(":/images/systray.png");

    // A quota level of 1 or 2 replaces the summary entirely; it is shown only at the other levels.
    QString status = summary;
    if (quotaLevel == 1)
        status = tr("You are close to exceeding your storage limit.");
    else if (quotaLevel == 2)
        status = tr("You have exceeded your storage limit - some of your files are not backed up.");
    // Both values go in with one call, so a "%1" inside the status text is not taken for a
    // placeholder.
    result.toolTip = tr("%1 - %2").arg(QLatin1String(QOvShellApplication::kProductName), status);
    return result;
}

void QOvTrayManager::setupTray()
{
    // Without a tray m_icon stays null, which the other methods take as their sign to do nothing
    // to the icon.
    if (m_icon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    setupTray(new QOvSystemTrayIcon(this));
}

void QOvTrayManager::setupTray(QOvTrayIcon* icon)
{
    if (m_icon)
        return;
    m_icon = icon;
    m_icon->setParent(this);

    QOvMainWindow* window = m_shellManager ? m_shellManager->mainWindow() : nullptr;
    // QSystemTrayIcon does not take ownership of its context menu. The window does as parent, and
    // the QPointer turns null if the window deletes the menu first, so the destructor cannot
    // delete it twice.
    m_menu = new QMenu(window);
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    // The shell's own actions: quitting from the tray asks first while work
    // still runs, as the menu bar's Exit does.
    if (QOvActionManager* actions = m_shellManager ? m_shellManager->actionManager() : nullptr) {
        m_menu->addAction(actions->action(QOvActionManager::ActionRestoreFromTray));
        m_menu->addSeparator();
        m_menu->addAction(actions->action(QOvActionManager::ActionQuit));
    }
    m_icon->setContextMenu(m_menu);

    QOvSdkManager* sdk = m_shellManager ? m_shellManager->sdkManager() : nullptr;
    // The connection may have been made before this runs, and its signal is not repeated, so the
    // present state is read once here.
    m_connected = sdk && sdk->connected();
    updateIcon();
    slot_syncStatusChange();

    connect(m_icon, &QOvTrayIcon::sig_messageClicked, this, &QOvTrayManager::slot_trayIconMessageClicked);
    connect(m_icon, &QOvTrayIcon::sig_activated, this, &QOvTrayManager::slot_trayIconActivated);
    if (sdk) {
        connect(sdk, &QOvSdkManager::sig_connected, this, &QOvTrayManager::slot_connected);
        connect(sdk, &QOvSdkManager::sig_disconnected, this, &QOvTrayManager::slot_disconnected);
    }
    if (QOvStatusManager* status = m_shellManager ? m_shellManager->statusManager() : nullptr) {
        connect(status, &QOvStatusManager::sig_syncStart, this, &QOvTrayManager::slot_syncStart);
        connect(status, &QOvStatusManager::sig_syncComplete, this, &QOvTrayManager::slot_syncComplete);
        connect(status, &QOvStatusManager::sig_syncStatusChange, this, &QOvTrayManager::slot_syncStatusChange);
    }
}

void QOvTrayManager::setStatusTexts(std::function<QString()> summaryText, std::function<QString()> quotaWarningText)
{
    // Only stores the functions. The tooltip picks up a new summary at its next refresh.
    m_summaryText = std::move(summaryText);
    m_quotaWarningText = std::move(quotaWarningText);
}

bool QOvTrayManager::hasTrayIcon() const
{
    return m_icon != nullptr;
}

bool QOvTrayManager::isTrayIconVisible() const
{
    return m_icon && m_icon->isVisible();
}

void QOvTrayManager::showTrayIcon()
{
    if (m_icon && !m_icon->isVisible())
        m_icon->show();
}

void QOvTrayManager::hideTrayIcon()
{
    if (m_icon && m_icon->isVisible())
        m_icon->hide();
}

void QOvTrayManager::showMessage(const QString& title, const QString& text, int timeoutMs,
                                 QSystemTrayIcon::MessageIcon icon, QOvModuleProxy* sender)
{
    if (!m_icon)
        return;
    // Each balloon overwrites the sender, so a click is credited to the latest one.
    m_messageModule = sender;
    m_icon->showMessage(title, text, icon, timeoutMs);
}

void QOvTrayManager::updateIcon()
{
    // Only the picture is used here, so the summary can be empty.
    if (m_icon)
        m_icon->setImage(look(m_connected, m_quotaLevel, m_syncing, QString()).image);
}

void QOvTrayManager::showQuotaAlert(int level)
{
    // Only a rise above the stored level gets through; an equal or lower level stays silent.
    if (!m_icon || level <= m_quotaLevel || level <= 0)
        return;
    const QString text = m_quotaWarningText ? m_quotaWarningText() : QString();
    // With a widget of ours holding the focus the user is looking at the
    // program already; the balloon is for someone working elsewhere.
    if (text.isEmpty() || QApplication::focusWidget())
        return;
    // Clears a module left from an earlier balloon, so that a click on this one opens the main
    // window.
    m_messageModule = nullptr;
    m_icon->showMessage(tr("%1 Alert").arg(QLatin1String(QOvShellApplication::kProductName)), text,
                        level == 1 ? QSystemTrayIcon::Warning : QSystemTrayIcon::Critical, kTrayQuotaAlertMs);
}

void QOvTrayManager::showMainWindow()
{
    if (QOvMainWindow* window = m_shellManager ? m_shellManager->mainWindow() : nullptr)
        window->showMainWindow();
}

void QOvTrayManager::slot_quotaStatusUpdated(qint64, qint64, QOvQuotaStatusWidget::QuotaLevel level)
{
    // Must run before the new level is stored, because the alert compares the two: 0 to 1 and 1 to
    // 2 may warn, 2 to 1 does not, and a fall to 0 lets the next rise warn again.
    showQuotaAlert(level);
    if (level == m_quotaLevel)
        return;
    // Stored even when the balloon was held back because a widget had the focus, so the same level
    // does not raise it later.
    m_quotaLevel = level;
    updateIcon();
    slot_syncStatusChange();
}

void QOvTrayManager::slot_trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is a plain click. Other reasons, such as the right click that opens the menu, are
    // ignored.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        showMainWindow();
}

void QOvTrayManager::slot_trayIconMessageClicked()
{
    // Null for the shell's own balloons and also when the module's proxy has been deleted since;
    // both open the main window instead.
    if (m_messageModule) {
        // Taken first: the module may show another balloon from its handler.
        QOvModuleProxy* module = m_messageModule;
        m_messageModule = nullptr;
        module->module()->trayMessageClicked();
        return;
    }
    showMainWindow();
}

void QOvTrayManager::slot_connected()
{
    m_connected = true;
    updateIcon();
    slot_syncStatusChange();
}

void QOvTrayManager::slot_disconnected()
{
    m_connected = false;
    updateIcon();
    slot_syncStatusChange();
}

void QOvTrayManager::slot_syncStart()
{
    m_syncing = true;
    updateIcon();
    slot_syncStatusChange();
}

void QOvTrayManager::slot_syncComplete()
{
    m_syncing = false;
    updateIcon();
    slot_syncStatusChange();
}

void QOvTrayManager::slot_syncStatusChange()
{
    // Also called by the other state slots as the general tooltip refresh. The summary is asked
    // for anew each time, so nothing stale is kept here.
    if (m_icon)
        m_icon->setToolTip(look(m_connected, m_quotaLevel, m_syncing, m_summaryText ? m_summaryText() : QString()).toolTip);
}
