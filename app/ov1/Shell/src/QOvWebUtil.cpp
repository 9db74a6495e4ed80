/*
 * Ignores requests to open a page and returns an empty address for any key.
 */
#include "QOvWebUtil.h"

QOvWebUtil::QOvWebUtil(QOvShellInterface* shell, QObject* parent) : QObject(parent), m_shell(shell)
{
}

void QOvWebUtil::openWebPage(const QString&)
{
}

QString QOvWebUtil::webPageUrl(const QString&, const QString&, const QString&) const
{
    return {};
}
