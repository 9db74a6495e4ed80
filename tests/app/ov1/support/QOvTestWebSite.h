#pragma once

#include <functional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

class QTcpSocket;

// A stand-in for the service's web site on 127.0.0.1, in the thread that
// starts it: it answers the seed request ("auto-login") and the signed-in
// pages ("/redirect/files/1.0/<name>/<page key>") from a table the test
// fills, keeps every request, and can hold answers back until told. One
// request per connection, closed after the answer.
class QOvTestWebSite : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        bool hold = false; // kept until releaseHeld
    };
    struct Request
    {
        QByteArray method;
        QByteArray target; // as sent: a path, or a whole address through a proxy
        QUrl url;
        QString route; // "auto-login", the page key, or the path
        QByteArray body;
        QList<QByteArray> headers; // the header lines as sent, in order
    };

    QOvTestWebSite();
    ~QOvTestWebSite() override;

    bool start();
    // The same site over TLS with the certificate and key (PEM files; the
    // key an EC or RSA key): an https admin host.
    bool startTls(const QString& certificateFile, const QString& keyFile);
    quint16 port() const { return m_server.serverPort(); }
    // "127.0.0.1:<port>", the admin host the code under test is given.
    QString host() const;

    // The answer for a route; unset routes answer 200 with "seed-1" for
    // "auto-login" and "page:<route>" for the rest.
    void setAnswer(const QString& route, const Answer& answer) { m_answers.insert(route, answer); }
    // Answers every held request, the last held first.
    void releaseHeld();
    int heldCount() const { return m_held.size(); }

    const QList<Request>& requests() const { return m_requests; }
    int count(const QString& route) const;
    void clearRequests() { m_requests.clear(); }

private slots:
    void slot_newConnection();

private:
    // Hands out TLS sockets, server side, once given a configuration.
    class Server : public QTcpServer
    {
    public:
        bool tls = false;
        QSslConfiguration configuration;

    protected:
        void incomingConnection(qintptr descriptor) override;
    };

    void readFrom(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Answer& answer);

    Server m_server;
    QHash<QString, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QPair<QPointer<QTcpSocket>, Answer>> m_held;
    QList<Request> m_requests;
};
