/*
 * A small HTTP or HTTPS server on the loopback address that records requests and gives scripted
 * answers. Bytes gather in a buffer per socket until a request is complete; readFrom then works
 * out its route, records it and looks up the answer by that route. The answer is sent at once or
 * held until releaseHeld. Each connection serves one request and is closed after the reply.
 */
#include "QOvTestWebSite.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpSocket>

QOvTestWebSite::QOvTestWebSite()
{
    connect(&m_server, &QTcpServer::newConnection, this, &QOvTestWebSite::slot_newConnection);
}

QOvTestWebSite::~QOvTestWebSite() = default;

bool QOvTestWebSite::start()
{
    // Port 0 lets the system pick a free port, so sites can run side by side.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

bool QOvTestWebSite::startTls(const QString& certificateFile, const QString& keyFile)
{
    QFile certificate(certificateFile);
    QFile key(keyFile);
    if (!QSslSocket::supportsSsl() || !certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    // The key's algorithm is not known beforehand, so the same bytes are tried as EC and then as
    // RSA.
    const QByteArray keyPem = key.readAll();
    QSslKey privateKey(keyPem, QSsl::Ec);
    if (privateKey.isNull())
        privateKey = QSslKey(keyPem, QSsl::Rsa);
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificate.readAll());
    if (privateKey.isNull() || chain.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(chain.first());
    configuration.setPrivateKey(privateKey);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Set before listening starts, since incomingConnection copies it to each new socket.
    m_server.configuration = configuration;
    m_server.tls = true;
    return start();
}

void QOvTestWebSite::Server::incomingConnection(qintptr descriptor)
{
    if (!tls) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(configuration);
    // An override of incomingConnection has to queue the socket itself, or nextPendingConnection
    // would not return it.
    addPendingConnection(socket);
    socket->startServerEncryption();
}

QString QOvTestWebSite::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

int QOvTestWebSite::count(const QString& route) const
{
    int n = 0;
    for (const Request& request : m_requests)
        n += request.route == route ? 1 : 0;
    return n;
}

void QOvTestWebSite::releaseHeld()
{
    while (!m_held.isEmpty()) {
        // Taken off the list before responding, and the latest first: held A, B are answered B, A.
        // A client that has gone leaves a null pointer and is skipped.
        auto held = m_held.takeLast();
        if (held.first)
            respond(held.first, held.second);
    }
}

void QOvTestWebSite::slot_newConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            // The buffer is keyed by the socket's address, which a later socket could reuse, so it
            // goes before the socket does.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void QOvTestWebSite::readFrom(QTcpSocket* socket)
{
    // Runs again for each arrival, so an incomplete request just stays in the buffer.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    int contentLength = 0;
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            contentLength = line.mid(colon + 1).trimmed().toInt();
    }
    // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and a length of 20, it waits for
    // 124 bytes. Without a Content-Length the body counts as empty.
    if (buffer.size() < headerEnd + 4 + contentLength)
        return;

    Request request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.body = buffer.mid(headerEnd + 4, contentLength);
    for (int i = 1; i < lines.size(); ++i)
        request.headers << lines.at(i).trimmed();
    buffer.clear();
    const QUrl target = QUrl::fromEncoded(request.target);
    const QString scheme = m_server.tls ? QStringLiteral("https") : QStringLiteral("http");
    // A client using the site as a proxy sends a full address, which is kept; a plain "/a" is
    // completed with this site's scheme and host.
    request.url = target.isRelative() ? QUrl(QStringLiteral("%1://%2").arg(scheme, host())).resolved(target) : target;
    // The leading slash makes segment 0 empty: "/redirect/a/b/c/d" has six segments and the route
    // "d". A shorter redirect path is its own route.
    const QStringList segments = request.url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    if (segments.value(1) == QLatin1String("auto-login"))
        request.route = QStringLiteral("auto-login");
    else if (segments.value(1) == QLatin1String("redirect") && segments.size() >= 6)
        request.route = segments.value(5);
    else
        request.route = request.url.path();
    // Recorded before answering, so count() includes held requests.
    m_requests.append(request);

    Answer answer;
    // A scripted answer wins; otherwise the body names the route, so "/a" gives "page:/a".
    if (m_answers.contains(request.route))
        answer = m_answers.value(request.route);
    else
        answer.body = request.route == QLatin1String("auto-login") ? QByteArray("seed-1")
                                                                   : "page:" + request.route.toUtf8();
    if (answer.hold)
        m_held.append({QPointer<QTcpSocket>(socket), answer});
    else
        respond(socket, answer);
}

void QOvTestWebSite::respond(QTcpSocket* socket, const Answer& answer)
{
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Test\r\n";
    reply += "Content-Type: text/plain; charset=utf-8\r\n";
    reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    reply += answer.body;
    socket->write(reply);
    // Closes only after the pending reply has been written.
    socket->disconnectFromHost();
}
