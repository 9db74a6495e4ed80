#include "QOvOpenedUrls.h"

#include <QDesktopServices>

QOvOpenedUrls::QOvOpenedUrls()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

QOvOpenedUrls::~QOvOpenedUrls()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void QOvOpenedUrls::open(const QUrl& url)
{
    m_urls.append(url);
    emit opened(url);
}
