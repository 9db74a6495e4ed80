/*
 * Passes the calls of the tray interface straight to a QSystemTrayIcon and sends its clicks back
 * out as the interface's own signals.
 */
#include "QOvTrayIcon.h"

#include <QIcon>
#include <QMenu>

// The Qt icon is a child of this object and is deleted with it, so no destructor is needed.
// Signals are connected directly to signals.
QOvSystemTrayIcon::QOvSystemTrayIcon(QObject* parent) : QOvTrayIcon(parent), m_icon(new QSystemTrayIcon(this))
{
    connect(m_icon, &QSystemTrayIcon::activated, this, &QOvTrayIcon::sig_activated);
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &QOvTrayIcon::sig_messageClicked);
}

void QOvSystemTrayIcon::show() { m_icon->show(); }

void QOvSystemTrayIcon::hide() { m_icon->hide(); }

bool QOvSystemTrayIcon::isVisible() const { return m_icon->isVisible(); }

void QOvSystemTrayIcon::setImage(const QString& image) { m_icon->setIcon(QIcon(image)); }

void QOvSystemTrayIcon::setToolTip(const QString& text) { m_icon->setToolTip(text); }

void QOvSystemTrayIcon::setContextMenu(QMenu* menu) { m_icon->setContextMenu(menu); }

void QOvSystemTrayIcon::showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs)
{
    m_icon->showMessage(title, text, icon, timeoutMs);
}
