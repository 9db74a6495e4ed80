/*
 * Opens pages of the application's site through QDesktopServices. An unseeded page opens at once.
 * A seeded one first asks the host for a seed and goes on in slot_gotoWebSeedRequestFinished,
 * where the session signs the seed and both go into the address. The request object carries the
 * page key and extra query across that wait, so several requests can be pending without sharing
 * state here. When a seeded address cannot be built, the public site opens instead.
 */
#include "QOvWebUtil.h"

#include <QDesktopServices>
#include <QMainWindow>
#include <QSettings>
#include <QUrl>
#include <QVariant>

#include "OvSession.h"
#include "QOvBoxSeam.h"
#include "QOvHttpUtil.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"
#include "QOvWebPageKeys.h"

namespace {

// The application's name and protocol version on the site.
const char* const kSiteApplication = "files";
const char* const kSiteVersion = "1.0";
// The public site, a deployment value compiled in.
const char* const kPublicSiteHost = "www.brimwater.com";
const char* const kAdminSchemeKey = "Web/AdminScheme";
// What the site sends instead of a seed when it fails.
const char* const kErrorPagePrefix = "<!DOCTYPE HTML";

} // namespace

// The host name is read once here, so a later change in the shell is not picked up. A null shell
// leaves it empty, which sends seeded pages to the fallback.
QOvWebUtil::QOvWebUtil(QOvShellInterface* shell, QObject* parent)
    : QObject(parent), m_shell(shell), m_host(shell ? shell->adminHostName() : QString())
{
}

void QOvWebUtil::gotoWeb(const QMap<QString, QString>* parameters, const QString& pageKey, bool seeded)
{
    // This address holds only the page key, so it needs neither a session nor a seed.
    if (!seeded) {
        openAddress(redirectUrl(pageKey));
        return;
    }
    OV::OvSession* session = m_shell ? m_shell->session() : nullptr;
    if (!session || m_host.isEmpty()) {
        openAddress(fallbackUrl());
        return;
    }
    auto* seedRequest = new QOvHttpUtil;
    seedRequest->setParent(this);
    seedRequest->setPageKey(pageKey);
    if (parameters)
        seedRequest->setExtraQuery(querySuffix(*parameters));
    // Connected before the request starts, so that its result cannot be missed; the queued
    // connection runs the slot from the event loop, not inside the request's own emit.
    connect(seedRequest, &QOvHttpUtil::sig_httpRequestFinished, this,
            &QOvWebUtil::slot_gotoWebSeedRequestFinished, Qt::QueuedConnection);
    // On true the request lives on until the slot disposes of it; on false it is deleted here and
    // the fallback opens at once.
    if (!seedRequest->requestSeed(m_host, QString::number(static_cast<quint32>(session->getUserId())))) {
        delete seedRequest;
        openAddress(fallbackUrl());
    }
}

// Exactly kMaxSendFiles files are still accepted. True means only that the page was asked for,
// since the seed may yet fail to arrive.
bool QOvWebUtil::sendFiles(const QStringList& fileIds)
{
    if (fileIds.size() > kMaxSendFiles) {
        QOvBoxSeam::show(QOvBoxSeam::Information, m_shell ? m_shell->mainWindow() : nullptr, tr("Cannot Send Files"),
                         tr("You cannot send more than %1 files at the same time.  Please select a smaller number of "
                            "files and try again.")
                             .arg(kMaxSendFiles));
        return false;
    }
    // The ids travel as one value, whose commas are encoded later: "12,15" becomes "12%2C15".
    const QMap<QString, QString> parameters{{QOvPageParam::FileIds, fileIds.join(QLatin1Char(','))}};
    gotoWeb(&parameters, QOvPageKey::SendFiles);
    return true;
}

void QOvWebUtil::slot_gotoWebSeedRequestFinished(bool bError, QString strSeed)
{
    auto* seedRequest = qobject_cast<QOvHttpUtil*>(sender());
    if (!seedRequest)
        return;
    // Deletion waits for the event loop, so the page key and query can still be read below.
    seedRequest->deleteLater();
    const QString address =
        bError ? QString() : webPageUrl(strSeed, seedRequest->pageKey(), seedRequest->extraQuery());
    openAddress(address.isEmpty() ? fallbackUrl() : address);
}

// Returns an empty string when any part is lacking; the slot takes that as the sign to open the
// fallback. The session is fetched again because it may have gone while the seed was on its way.
QString QOvWebUtil::webPageUrl(const QString& seed, const QString& pageKey, const QString& extraQuery) const
{
    OV::OvSession* session = m_shell ? m_shell->session() : nullptr;
    if (!isUsableSeed(seed) || !session || m_host.isEmpty())
        return QString();
    const std::wstring seedUnits = ovWString(seed);
    const QOvNewString digest(session->signString(seedUnits.c_str()));
    if (digest.isNull() || digest.toQString().isEmpty())
        return QString();
    // One arg() call fills all nine places in a single pass, so a "%2" inside an encoded value is
    // not taken for a place marker. The extra query is appended afterwards for the same reason.
    return tr("%1://%2/redirect/%3/%4/%5/%6?u=%7&p=%8&s=%9")
        .arg(adminScheme(), m_host, QLatin1String(kSiteApplication), QLatin1String(kSiteVersion),
             encodeValue(ovQString(session->getDisplayName())), encodeValue(pageKey),
             QString::number(static_cast<quint32>(session->getUserId())), encodeValue(digest.toQString()),
             encodeValue(seed)) +
           extraQuery;
}

QString QOvWebUtil::redirectUrl(const QString& pageKey) const
{
    return tr("%1://%2/redirect/%3/%4/%5")
        .arg(adminScheme(), m_host, QLatin1String(kSiteApplication), QLatin1String(kSiteVersion),
             encodeValue(pageKey));
}

QString QOvWebUtil::adminScheme()
{
    // Only "http", in any case and with blanks around it, selects http; a missing or unknown
    // setting gives https.
    const QString scheme = QSettings().value(QLatin1String(kAdminSchemeKey)).toString().trimmed().toLower();
    return scheme == QLatin1String("http") ? scheme : QStringLiteral("https");
}

QString QOvWebUtil::encodeValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Each pair starts with "&" because webPageUrl has already opened the query with "?u=". Pairs come
// in key order: {b: 2, a: 1} gives "&a=1&b=2".
QString QOvWebUtil::querySuffix(const QMap<QString, QString>& parameters)
{
    QString suffix;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        suffix += QLatin1Char('&') + encodeValue(it.key()) + QLatin1Char('=') + encodeValue(it.value());
    return suffix;
}

bool QOvWebUtil::isUsableSeed(const QString& seed)
{
    return !seed.isEmpty() && !seed.startsWith(QLatin1String(kErrorPagePrefix), Qt::CaseInsensitive);
}

QString QOvWebUtil::fallbackUrl()
{
    return QStringLiteral("http://") + QLatin1String(kPublicSiteHost);
}

void QOvWebUtil::openAddress(const QString& address)
{
    QDesktopServices::openUrl(QUrl(address));
}
