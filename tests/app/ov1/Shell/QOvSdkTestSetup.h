#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QPluginLoader>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "QOvModuleInterface.h"
#include "QOvProxySettings.h"

// The SDK manager's tests start from the same place: the application's
// names set, no stored settings or proxy password, and the "goodone" test
// module back to its defaults.
inline QObject* sdkTestModule(const char* library)
{
    return QPluginLoader(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins/") + QLatin1String(library)).instance();
}

// The "goodone" module, reset, or null when it did not load.
inline QObject* resetSdkTestState()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvantide"));
    QCoreApplication::setApplicationName(QStringLiteral("Brimwater"));
    QSettings().clear();
    QFile::remove(proxyPasswordFilePath());
    QObject* module = sdkTestModule("libgoodone.so");
    if (!module)
        return nullptr;
    qobject_cast<QOvModuleInterface*>(module)->shell = nullptr;
    module->setProperty("calls", QStringList());
    module->setProperty("shellFirst", true);
    module->setProperty("refuseDeactivate", false);
    module->setProperty("acceptEvents", QVariantList());
    return module;
}
