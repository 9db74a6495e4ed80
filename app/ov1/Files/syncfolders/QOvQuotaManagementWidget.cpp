/*
 * Joins the folder list, the storage bar and the upgrade offer, and mostly passes signals between
 * them. Size changes flow from the list to the bar, and the bar's status flows on to the offer. A
 * timer asks the shell for limit and usage once a second and hands them to the bar. Adding and
 * accepting are forwarded to the list.
 */
#include "QOvQuotaManagementWidget.h"

#include <QFrame>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "QOvQuotaStatusWidget.h"
#include "QOvQuotaUpgradeWidget.h"
#include "QOvRootFolderWidget.h"
#include "QOvShellInterface.h"

QOvQuotaManagementWidget::QOvQuotaManagementWidget(QWidget* parent, QOvShellInterface* shell, int flags)
    : QWidget(parent), m_shell(shell)
{
    setObjectName(QStringLiteral("QOvQuotaManagementWidget"));
    m_refreshTimerId = startTimer(1000);
    m_rootFolderWidget = new QOvRootFolderWidget(this, flags);
    m_quotaStatusWidget = new QOvQuotaStatusWidget(this);
    m_quotaUpgradeWidget = new QOvQuotaUpgradeWidget(this, shell);

    connect(m_rootFolderWidget, &QOvRootFolderWidget::sig_receivedNoUserRoots, this,
            &QOvQuotaManagementWidget::slot_receivedNoUserRoots);
    connect(m_rootFolderWidget, &QOvRootFolderWidget::sig_receivedUserRoot, this,
            &QOvQuotaManagementWidget::slot_receivedUserRoot);
    // Connected before the refreshQuota call at the end, so a status announced by that first
    // update also reaches the offer.
    connect(m_quotaStatusWidget, &QOvQuotaStatusWidget::sig_quotaStatusUpdated, m_quotaUpgradeWidget,
            &QOvQuotaUpgradeWidget::slot_quotaStatusUpdated);
    connect(m_rootFolderWidget, &QOvRootFolderWidget::sig_sizeDeltaChanged, m_quotaStatusWidget,
            &QOvQuotaStatusWidget::slot_sizeDeltaChanged);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The stretch of 1 gives the list the spare height.
    layout->addWidget(m_rootFolderWidget, 1);
    auto* quota = new QVBoxLayout;
    quota->addWidget(m_quotaStatusWidget);
    quota->addWidget(m_quotaUpgradeWidget);
    layout->addLayout(quota);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setLineWidth(0);
    line->setMidLineWidth(1);
    layout->addWidget(line);

    setFocusProxy(m_rootFolderWidget);
    // Fills the bar at once instead of a second later, at the first tick.
    refreshQuota();
}

QOvQuotaManagementWidget::~QOvQuotaManagementWidget() = default;

void QOvQuotaManagementWidget::slot_openAddDialog()
{
    m_rootFolderWidget->slot_openAddDialog();
}

void QOvQuotaManagementWidget::slot_accept()
{
    m_rootFolderWidget->slot_accept();
}

// Empty because choices are applied only through slot_accept, which leaves nothing to undo.
void QOvQuotaManagementWidget::slot_reject()
{
}

void QOvQuotaManagementWidget::slot_receivedNoUserRoots()
{
    emit sig_receivedNoUserRoots();
}

void QOvQuotaManagementWidget::slot_receivedUserRoot()
{
    emit sig_receivedUserRoot();
}

void QOvQuotaManagementWidget::timerEvent(QTimerEvent* event)
{
    // The timer id is not compared, since the constructor starts just one timer; a second one
    // would need that check.
    Q_UNUSED(event);
    refreshQuota();
}

void QOvQuotaManagementWidget::refreshQuota()
{
    // Without a shell the bar gets no figures from here.
    if (!m_shell)
        return;
    qint64 limit = 0;
    qint64 usage = 0;
    m_shell->quotaUsage(&limit, &usage);
    m_quotaStatusWidget->slot_updateQuotaStatus(limit, usage);
}
