#pragma once

#include <QElapsedTimer>
#include <QStatusBar>
#include <QString>
#include <QTimer>
#include <QtGlobal>

class QLabel;
class QOvFrame;
class QOvImageButton;
class QOvQuotaStatusWidget;
class QOvShellManager;
class QOvStatusManager;
class QOvTask;
class QProgressBar;

// The main window's bottom line: whether the program reaches the service,
// what it syncs (uploads with rate and time left, downloads, folder scans),
// how close the account is to its storage limit, the account's web link,
// and, while a UI task asks for it, the task's title, progress and stop
// button. Its texts also serve the tray's tooltip and the quit question.
// Child of the main window; GUI thread.
class QOvStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    QOvStatusBar(QOvShellManager* shell, QWidget* parent);

    // The link to the user's own web address (activating it emits
    // sig_webLinkActivated with link) and its text, which webSiteName returns.
    void setWebLink(const QString& link, const QString& text);
    QString webLink() const;
    QString webSiteName() const;
    void setUpgradeLinkVisible(bool visible);
    bool isOverQuota() const;
    QString currentTaskText() const;
    QString summaryText() const;
    QString quotaWarningText() const;
    // The one-line status as last computed (empty while offline); the
    // label shows it at most 50 ms later.
    QString statusText() const;

    // "%1 kb/s" up to 1000 kb/s, else whole "mb/s".
    static QString formatRate(qint64 kilobitsPerSecond);
    // About how long bytes take at kilobytesPerSecond; empty when the rate
    // is not positive, as no time can be told.
    static QString formatTimeLeft(qint64 bytes, qint64 kilobytesPerSecond);

    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* connectionLabel() const { return m_connectionText; }
    QLabel* webLinkLabel() const { return m_webLink; }
    QLabel* upgradeLinkLabel() const { return m_upgradeLink; }
    QProgressBar* taskProgressBar() const { return m_progressBar; }
    QOvImageButton* stopButton() const { return m_stopButton; }
    QOvQuotaStatusWidget* quotaWidget() const { return m_quotaWidget; }

signals:
    void sig_quotaLinkActivated(QString strUrl);
    void sig_stopTaskButtonClicked();
    void sig_webLinkActivated(QString strUrl);

public slots:
    void slot_quotaLinkActivated(const QString& strUrl);
    void slot_updateQuotaStatus(qint64 limit, qint64 usage);
    void slot_updateStatusBar(QOvTask* pTask);
    void slot_webLinkActivated(const QString& strUrl);
    void slot_connected();
    void slot_disconnected();
    void slot_syncStart();
    void slot_syncComplete();
    void slot_syncStatusChange();

private:
    void updateConnectionState();
    void updateStatusText();
    void showStatusText(const QString& text);
    void applyStatusText();
    QString uploadStatusText() const;
    QString downloadStatusText() const;
    QString quotedTransferName(const QString& name) const;
    static void relink(QLabel* label);

    QOvShellManager* m_shell;
    bool m_connected = false;
    QOvStatusManager* m_statusManager;
    QOvFrame* m_frame;
    QLabel* m_connectionIcon;
    QLabel* m_connectionText;
    QLabel* m_statusLabel;
    QProgressBar* m_progressBar;
    QOvImageButton* m_stopButton;
    QOvQuotaStatusWidget* m_quotaWidget;
    QLabel* m_upgradeLink;
    QLabel* m_webLink;
    QString m_webLinkUrl;
    QString m_webSiteName;
    QString m_currentTaskText;
    QString m_statusText;
    QTimer m_labelTimer;
    QElapsedTimer m_labelClock;
    // The limit as the service last sent it: 0 or less is an unlimited
    // quota, which the quota widget's values no longer tell apart.
    qint64 m_quotaLimit = 0;
};
