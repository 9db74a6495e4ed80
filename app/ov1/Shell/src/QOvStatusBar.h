#pragma once

#include <QStatusBar>
#include <QString>

class QOvTask;

// Stands in for the main window's status bar: the slots and signals the
// shell manager wires at start. Child of the main window; GUI thread.
class QOvStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    explicit QOvStatusBar(QWidget* parent);

    // The link to the user's own web address: what activating it asks for
    // (sig_webLinkActivated) and the text shown, which webSiteName returns.
    void setWebLink(const QString& link, const QString& text);
    QString webLink() const;
    QString webSiteName() const;
    bool isOverQuota() const;
    void setUpgradeLinkVisible(bool visible);

public slots:
    void slot_updateStatusBar(QOvTask* task);
    void slot_updateQuotaStatus(qint64 limit, qint64 usage);
    void slot_syncStart();
    void slot_syncComplete();
    void slot_syncStatusChange();

signals:
    void sig_stopTaskButtonClicked();
    void sig_webLinkActivated(const QString& link);
    void sig_quotaLinkActivated(const QString& link);

private:
    QString m_webLink;
    QString m_webSiteName;
};
