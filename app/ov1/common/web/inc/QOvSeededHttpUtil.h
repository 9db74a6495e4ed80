#pragma once

#include <QObject>
#include <QString>

class QOvShellInterface;

// A signed-in request to the service's site in two steps: a one-time seed
// from the admin host, then the page's target address built from it (the
// shell's webPageUrl). Emits sig_httpRequestFinished once per request that
// started; its owner deletes it. GUI thread or the log sender's thread.
class QOvSeededHttpUtil : public QObject
{
    Q_OBJECT
public:
    explicit QOvSeededHttpUtil(QOvShellInterface* shell, QObject* parent = nullptr);

    // False, and no signal follows, without a shell, a session or an admin
    // host, or when the seed request could not be sent. extraQuery is a
    // suffix built by QOvWebUtil::querySuffix.
    bool request(const QString& pageKey, const QString& extraQuery);

signals:
    void sig_httpRequestFinished(bool bError, QString strValue);

private slots:
    void slot_seedHttpRequestFinished(bool bError, QString strSeed);
    void slot_secondHttpRequestFinished(bool bError, QString strValue);

private:
    QOvShellInterface* m_shell;
    QString m_host;
};
