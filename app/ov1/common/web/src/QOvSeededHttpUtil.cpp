/*
 * Runs two web requests in a chain, each in a QOvHttpUtil child of its own: request() starts the
 * one for the seed, whose slot builds the page's address and starts the second, whose slot passes
 * the answer on. Once request() has returned true, failures are reported through the signal.
 */
#include "QOvSeededHttpUtil.h"

#include "OvSession.h"
#include "QOvHttpUtil.h"
#include "QOvShellInterface.h"

QOvSeededHttpUtil::QOvSeededHttpUtil(QOvShellInterface* shell, QObject* parent) : QObject(parent), m_shell(shell)
{
}

bool QOvSeededHttpUtil::request(const QString& pageKey, const QString& extraQuery)
{
    if (!m_shell)
        return false;
    m_host = m_shell->argument(QStringLiteral("adminHostName"));
    OV::OvSession* session = m_shell->session();
    if (!session || m_host.isEmpty())
        return false;

    // A child, so that an owner deleting this object mid-way ends its request too.
    auto* seedRequest = new QOvHttpUtil;
    seedRequest->setParent(this);
    // Kept on the helper until the seed arrives, so overlapping requests do not mix their pages.
    seedRequest->setPageKey(pageKey);
    seedRequest->setExtraQuery(extraQuery);
    // Queued, so the slot runs from the event loop, after the helper's own emit has returned.
    connect(seedRequest, &QOvHttpUtil::sig_httpRequestFinished, this,
            &QOvSeededHttpUtil::slot_seedHttpRequestFinished, Qt::QueuedConnection);
    // The id is sent as an unsigned decimal: -1 would become "4294967295".
    if (!seedRequest->requestSeed(m_host, QString::number(static_cast<quint32>(session->getUserId())))) {
        delete seedRequest;
        return false;
    }
    return true;
}

void QOvSeededHttpUtil::slot_seedHttpRequestFinished(bool bError, QString strSeed)
{
    auto* seedRequest = qobject_cast<QOvHttpUtil*>(sender());
    if (!seedRequest)
        return;
    // Deleted only back in the event loop, so its page key and query can still be read below.
    seedRequest->deleteLater();
    // An unusable seed or a page that cannot be signed gives no address:
    // asking the site for nothing would only return its error page.
    const QString address =
        bError ? QString() : m_shell->webPageUrl(strSeed, seedRequest->pageKey(), seedRequest->extraQuery());
    if (address.isEmpty()) {
        emit sig_httpRequestFinished(true, QString());
        return;
    }
    auto* pageRequest = new QOvHttpUtil;
    pageRequest->setParent(this);
    connect(pageRequest, &QOvHttpUtil::sig_httpRequestFinished, this,
            &QOvSeededHttpUtil::slot_secondHttpRequestFinished, Qt::QueuedConnection);
    if (!pageRequest->get(address)) {
        delete pageRequest;
        // request() returned true long ago, so the signal is the only way left to report this.
        emit sig_httpRequestFinished(true, QString());
    }
}

void QOvSeededHttpUtil::slot_secondHttpRequestFinished(bool bError, QString strValue)
{
    if (QObject* pageRequest = sender())
        pageRequest->deleteLater();
    emit sig_httpRequestFinished(bError, strValue);
}
