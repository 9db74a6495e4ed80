#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// One web request to the service's site and its answer as text. The object
// lives on the thread that made it (the GUI thread or the log sender's) and
// completes from that thread's event loop; whoever receives
// sig_httpRequestFinished deletes it later. The answer is read in memory and
// capped: a larger body, a transport failure or a status outside 2xx ends
// as an error with an empty value, logged with its reason.
class QOvHttpUtil : public QObject
{
    Q_OBJECT
public:
    // Longer answers are no answer this program expects (a seed, a price
    // offer, a carrier list): they end as errors instead of filling memory.
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;

    QOvHttpUtil();
    ~QOvHttpUtil() override;

    // A GET of the address; false when it is not a valid web address or a
    // request of this object is still running.
    bool get(const QString& url);
    // The one-time seed for the user at the admin host; false when either
    // is empty or the request could not be sent.
    bool requestSeed(const QString& host, const QString& userId);
    // A request the caller builds itself (the log upload posts this way),
    // completed like the others. The body, when given, must stay alive
    // until sig_httpRequestFinished.
    bool send(const QNetworkRequest& request, const QByteArray& verb, QIODevice* body = nullptr);

    // Caller's data carried through a seed request: the query suffix of the
    // target address and its page key.
    QString extraQuery() const { return m_extraQuery; }
    void setExtraQuery(const QString& extraQuery) { m_extraQuery = extraQuery; }
    QString pageKey() const { return m_pageKey; }
    void setPageKey(const QString& pageKey) { m_pageKey = pageKey; }

signals:
    void sig_httpRequestFinished(bool bError, QString strValue);

private slots:
    void slot_replyReadyRead();
    void slot_replyFinished();

private:
    bool track(QNetworkReply* reply);
    void finish(bool error, const QString& value);

    QNetworkAccessManager* m_network; // the thread's, shared
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    bool m_tooLarge = false;
    QString m_extraQuery;
    QString m_pageKey;
};
