#pragma once

#include <QWidget>

class QOvQuotaStatusWidget;
class QOvQuotaUpgradeWidget;
class QOvRootFolderWidget;
class QOvShellInterface;
class QTimerEvent;

// The manage-sync-folders list with the storage bar under it, which shows
// what the pending choices would add to or free from the account, and the
// upgrade offer. Embedded by the "Add/Edit Sync Folders" dialog (flags 11)
// and the set-up wizard (flags 5); GUI thread only.
class QOvQuotaManagementWidget : public QWidget
{
    Q_OBJECT

public:
    // flags go to the list unchanged (QOvRootFolderWidget::Flag).
    QOvQuotaManagementWidget(QWidget* parent, QOvShellInterface* shell, int flags);
    ~QOvQuotaManagementWidget() override;

    QOvRootFolderWidget* rootFolderWidget() const { return m_rootFolderWidget; }
    QOvQuotaStatusWidget* quotaStatusWidget() const { return m_quotaStatusWidget; }
    QOvQuotaUpgradeWidget* quotaUpgradeWidget() const { return m_quotaUpgradeWidget; }

signals:
    void sig_receivedNoUserRoots();
    void sig_receivedUserRoot();

public slots:
    void slot_openAddDialog();
    void slot_accept();
    void slot_reject();

private slots:
    void slot_receivedNoUserRoots();
    void slot_receivedUserRoot();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void refreshQuota();

    QOvShellInterface* m_shell;
    int m_refreshTimerId = 0;
    QOvRootFolderWidget* m_rootFolderWidget = nullptr;
    QOvQuotaStatusWidget* m_quotaStatusWidget = nullptr;
    QOvQuotaUpgradeWidget* m_quotaUpgradeWidget = nullptr;
};
