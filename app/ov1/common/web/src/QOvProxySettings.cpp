#include "QOvProxySettings.h"

#include <atomic>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>
#include <QVariant>

namespace {

const char* const kProxyGroup = "HttpProxy";
// The key a password put into the settings file by hand would have; removed
// on every write so that no copy of it stays there.
const char* const kLegacyPasswordKey = "Password";

} // namespace

QString QOvProxySettings::unusableReason() const
{
    if (!enabled)
        return QString();
    if (hostname.trimmed().isEmpty())
        return QStringLiteral("the proxy is on but has no host");
    if (port < 1 || port > 65535)
        return QStringLiteral("the proxy port is not a number from 1 to 65535");
    return QString();
}

bool QOvProxySettings::operator==(const QOvProxySettings& other) const
{
    return enabled == other.enabled && automatic == other.automatic && hostname == other.hostname &&
           port == other.port && username == other.username && password == other.password &&
           domain == other.domain;
}

QString proxyPasswordFilePath()
{
    const QFileInfo settingsFile(QSettings().fileName());
    return settingsFile.absolutePath() + QLatin1Char('/') + settingsFile.completeBaseName() +
           QStringLiteral(".proxy-password");
}

QOvProxySettings readProxySettings()
{
    QOvProxySettings record;
    QSettings settings;
    settings.beginGroup(QLatin1String(kProxyGroup));
    record.enabled = settings.value(QStringLiteral("Enabled"), false).toBool();
    record.automatic = settings.value(QStringLiteral("Auto"), true).toBool();
    record.hostname = settings.value(QStringLiteral("Hostname")).toString();
    // A stored text that is no number reads as 0, which no check lets through.
    record.port = settings.value(QStringLiteral("Port"), 8080).toInt();
    record.username = settings.value(QStringLiteral("Username")).toString();
    record.domain = settings.value(QStringLiteral("Domain")).toString();
    settings.endGroup();

    QFile passwordFile(proxyPasswordFilePath());
    if (passwordFile.open(QIODevice::ReadOnly))
        record.password = QString::fromUtf8(passwordFile.readAll());
    return record;
}

namespace {

// Replaces the password file whole: the text goes into a new file that is
// created readable and writable by the user alone (never a moment with wider
// rights, in which another user could open it and read later), then takes
// the final name in one rename.
bool storeProxyPassword(const QString& path, const QString& password)
{
    if (password.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    QTemporaryFile file(folder + QStringLiteral("/.proxy-password-XXXXXX"));
    if (!file.open())
        return false;
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const QByteArray text = password.toUtf8();
    if (file.write(text) != text.size() || !file.flush())
        return false;
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}

} // namespace

namespace {

std::atomic<int> s_proxySaves{0};

} // namespace

int proxySettingsGeneration()
{
    return s_proxySaves.load();
}

bool writeProxySettings(const QOvProxySettings& record)
{
    // Counted first: a reader that sees the new count reads at least this save.
    ++s_proxySaves;
    QSettings settings;
    settings.beginGroup(QLatin1String(kProxyGroup));
    settings.setValue(QStringLiteral("Enabled"), record.enabled);
    settings.setValue(QStringLiteral("Auto"), record.automatic);
    settings.setValue(QStringLiteral("Hostname"), record.hostname);
    settings.setValue(QStringLiteral("Port"), record.port);
    settings.setValue(QStringLiteral("Username"), record.username);
    settings.remove(QLatin1String(kLegacyPasswordKey));
    settings.setValue(QStringLiteral("Domain"), record.domain);
    settings.endGroup();
    settings.sync();
    const bool passwordStored = storeProxyPassword(proxyPasswordFilePath(), record.password);
    return passwordStored && settings.status() == QSettings::NoError;
}
