#include "QOvFakeShell.h"

#include "QOvWebUtil.h"

QOvFakeShell::QOvFakeShell() = default;

QOvFakeShell::~QOvFakeShell() = default;

void QOvFakeShell::log(int, const QString& text)
{
    logLines.append(text);
}

QString QOvFakeShell::argument(const QString& key)
{
    return key == QLatin1String("adminHostName") ? adminHost : QString();
}

QOvWebUtil* QOvFakeShell::webUtil()
{
    if (!m_webUtil)
        m_webUtil = std::make_unique<QOvWebUtil>(this);
    return m_webUtil.get();
}

QString QOvFakeShell::webPageUrl(const QString& seed, const QString& pageKey, const QString& extraQuery)
{
    return webUtil()->webPageUrl(seed, pageKey, extraQuery);
}

QString QOvFakeShell::redirectUrl(const QString& page)
{
    return webUtil()->redirectUrl(page);
}
