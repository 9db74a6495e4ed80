#include "QOvTrayManager.h"

#include <QSystemTrayIcon>

#include "QOvShellManager.h"

QOvTrayManager::QOvTrayManager(QOvShellManager* shellManager) : m_shellManager(shellManager)
{
}

QOvTrayManager::~QOvTrayManager()
{
    delete m_icon;
}

void QOvTrayManager::setupTrayIcon()
{
    if (m_icon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_icon = new QSystemTrayIcon(m_shellManager->windowIcon());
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
    if (m_icon)
        m_icon->show();
}

void QOvTrayManager::hideTrayIcon()
{
    if (m_icon)
        m_icon->hide();
}

void QOvTrayManager::showMessage(QOvModuleProxy*, const QString& title, const QString& message, int timeoutMs, int icon)
{
    if (m_icon)
        m_icon->showMessage(title, message, static_cast<QSystemTrayIcon::MessageIcon>(icon), timeoutMs);
}
