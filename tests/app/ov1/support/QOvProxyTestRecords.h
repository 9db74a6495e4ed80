#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QString>

#include "QOvProxySettings.h"

// The proxy tests' settings: a settings file of the test's own, emptied
// before each test together with the password's file.
inline void ov1UseEmptyProxySettings(const QString& organization)
{
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(QStringLiteral("Brimwater"));
    QSettings settings;
    settings.clear();
    settings.sync();
    QFile::remove(proxyPasswordFilePath());
}

// A manual proxy with every field set.
inline QOvProxySettings ov1ManualProxyRecord(const QString& password)
{
    QOvProxySettings record;
    record.enabled = true;
    record.automatic = false;
    record.hostname = QStringLiteral("stored.example.net");
    record.port = 3128;
    record.username = QStringLiteral("ann");
    record.password = password;
    record.domain = QStringLiteral("CORP");
    return record;
}
