/*
 * Registers itself as the QDesktopServices handler for web addresses, and for local files on
 * request, then stores each address it receives before announcing it.
 */
#include "QOvOpenedUrls.h"

#include <QDesktopServices>

QOvOpenedUrls::QOvOpenedUrls()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

QOvOpenedUrls::~QOvOpenedUrls()
{
    // QDesktopServices would otherwise keep calling a destroyed object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    if (m_localFiles)
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void QOvOpenedUrls::captureLocalFiles()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    m_localFiles = true;
}

void QOvOpenedUrls::open(const QUrl& url)
{
    m_urls.append(url);
    emit opened(url);
}
