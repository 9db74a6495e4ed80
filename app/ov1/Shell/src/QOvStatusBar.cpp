#include "QOvStatusBar.h"

QOvStatusBar::QOvStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("statusBar"));
}

void QOvStatusBar::setWebLink(const QString& link, const QString& text)
{
    m_webLink = link;
    m_webSiteName = text;
}

QString QOvStatusBar::webLink() const
{
    return m_webLink;
}

QString QOvStatusBar::webSiteName() const
{
    return m_webSiteName;
}

bool QOvStatusBar::isOverQuota() const
{
    return false;
}

void QOvStatusBar::setUpgradeLinkVisible(bool)
{
}

void QOvStatusBar::slot_updateStatusBar(QOvTask*)
{
}

void QOvStatusBar::slot_updateQuotaStatus(qint64, qint64)
{
}

void QOvStatusBar::slot_syncStart()
{
}

void QOvStatusBar::slot_syncComplete()
{
}

void QOvStatusBar::slot_syncStatusChange()
{
}
