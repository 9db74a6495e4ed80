#include "QOvHttpUtil.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include "QOvLoggerInterface.h"
#include "QOvProxySettings.h"
#include "QOvUiUtil.h"
#include "QOvWebUtil.h"

namespace {

void httpUtilLogError(const QString& text)
{
    if (uiLogger && uiLogger->logLevel() >= 5)
        uiLogger->log(5, QStringLiteral("QOvHttpUtil: ") + text);
}

// One network manager per thread, shared by the requests made there: a
// manager of its own per request would start and join a worker thread of
// Qt's for each one. It ends with its thread, or with the application on
// the GUI thread. The saved proxy is read again only after a save: reading
// the settings and the password's file took as long as the request.
struct ThreadNetwork
{
    QPointer<QNetworkAccessManager> manager; // weak: owned as told above
    int proxyGeneration = -1;
};

QNetworkAccessManager* threadNetwork()
{
    static thread_local ThreadNetwork network;
    if (!network.manager) {
        auto* created = new QNetworkAccessManager;
        QThread* thread = QThread::currentThread();
        if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
            created->setParent(QCoreApplication::instance());
        else
            QObject::connect(thread, &QThread::finished, created, [created]() { delete created; }, Qt::DirectConnection);
        network.manager = created;
        network.proxyGeneration = -1;
    }
    const int generation = proxySettingsGeneration();
    if (generation != network.proxyGeneration) {
        // Detection and the NTLM domain are the core's business; a record
        // detection filled in is used like a typed one.
        const QOvProxySettings saved = readProxySettings();
        QNetworkProxy proxy(QNetworkProxy::DefaultProxy);
        if (saved.enabled && saved.unusableReason().isEmpty()) {
            proxy = QNetworkProxy(QNetworkProxy::HttpProxy, saved.hostname, static_cast<quint16>(saved.port),
                                  saved.username, saved.password);
        }
        network.manager->setProxy(proxy);
        network.proxyGeneration = generation;
    }
    return network.manager;
}

} // namespace

QOvHttpUtil::QOvHttpUtil() : m_network(threadNetwork())
{
}

QOvHttpUtil::~QOvHttpUtil()
{
    if (m_reply) {
        // No completion for a request its owner gave up.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool QOvHttpUtil::get(const QString& url)
{
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.isRelative()) {
        httpUtilLogError(QStringLiteral("not a web address: ") + url);
        return false;
    }
    return send(QNetworkRequest(address), QByteArrayLiteral("GET"));
}

bool QOvHttpUtil::requestSeed(const QString& host, const QString& userId)
{
    if (host.isEmpty() || userId.isEmpty())
        return false;
    return get(tr("%1://%2/auto-login?userId=%3")
                   .arg(QOvWebUtil::adminScheme(), host, QOvWebUtil::encodeValue(userId)));
}

bool QOvHttpUtil::send(const QNetworkRequest& request, const QByteArray& verb, QIODevice* body)
{
    if (m_reply)
        return false;
    // Qt's own GET rather than a custom verb that happens to read "GET".
    if (verb == "GET" && !body)
        return track(m_network->get(request));
    return track(m_network->sendCustomRequest(request, verb, body));
}

bool QOvHttpUtil::track(QNetworkReply* reply)
{
    if (!reply)
        return false;
    m_reply = reply;
    m_body.clear();
    m_tooLarge = false;
    connect(reply, &QNetworkReply::readyRead, this, &QOvHttpUtil::slot_replyReadyRead);
    connect(reply, &QNetworkReply::finished, this, &QOvHttpUtil::slot_replyFinished);
    return true;
}

void QOvHttpUtil::slot_replyReadyRead()
{
    if (!m_reply || m_tooLarge)
        return;
    m_body += m_reply->readAll();
    if (m_body.size() > kMaxReplyBytes) {
        m_tooLarge = true;
        m_body.clear();
        m_reply->abort();
    }
}

void QOvHttpUtil::slot_replyFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    slot_replyReadyRead();
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();

    const QString address = reply->url().toString(QUrl::RemoveQuery);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (m_tooLarge) {
        httpUtilLogError(QStringLiteral("answer from %1 longer than %2 bytes").arg(address).arg(kMaxReplyBytes));
        finish(true, QString());
    } else if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        httpUtilLogError(QStringLiteral("status %1 from %2").arg(status.toInt()).arg(address));
        finish(true, QString());
    } else if (reply->error() != QNetworkReply::NoError || !status.isValid()) {
        httpUtilLogError(QStringLiteral("request to %1 failed: %2").arg(address, reply->errorString()));
        finish(true, QString());
    } else {
        finish(false, QString::fromUtf8(m_body));
    }
}

void QOvHttpUtil::finish(bool error, const QString& value)
{
    m_body.clear();
    emit sig_httpRequestFinished(error, value);
}
