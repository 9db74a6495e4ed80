/*
 * Settings are emptied before the site starts, and the shell gets its host only afterwards, when
 * the port is known.
 */
#include "QOvWebTestBed.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include "QOvProxySettings.h"

bool QOvWebTestBed::start(const QString& organization)
{
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(QStringLiteral("Brimwater"));
    {
        // Made after the names above, which choose its file; leaving the block writes the values
        // out.
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("Web/AdminScheme"), QStringLiteral("http"));
    }
    QFile::remove(proxyPasswordFilePath());
    // Saved through the one writer, so that the requests read it anew.
    writeProxySettings(QOvProxySettings());
    if (!site.start())
        return false;
    shell.adminHost = site.host();
    signIn(12, L"Ann Lee");
    return true;
}

void QOvWebTestBed::signIn(int userId, const std::wstring& displayName)
{
    // The old session is destroyed here, so the shell's pointer must be renewed straight away.
    session = std::make_unique<QOvFakeSession>(&calls, L"ann", displayName, userId);
    shell.fakeSession = session.get();
}
