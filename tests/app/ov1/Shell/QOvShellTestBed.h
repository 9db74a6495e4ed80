#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QPluginLoader>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "QOvFakeSdkCore.h"
#include "QOvModuleInterface.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvShellManager.h"

// What a test of a started shell stands on: a private data folder, the
// scripted box seam, the fake core (reporting a session once connected) and
// the application's settings cleared. Set up per test, torn down after the
// shell manager is gone.
struct QOvShellTestBed
{
    std::unique_ptr<QTemporaryDir> dataDir;
    std::unique_ptr<QOvScriptedBoxSeam> boxes;
    std::unique_ptr<QOvFakeSdkCore> core;

    bool setUp()
    {
        dataDir = std::make_unique<QTemporaryDir>();
        QCoreApplication::setOrganizationName(QStringLiteral("Orvantide"));
        QCoreApplication::setApplicationName(QStringLiteral("Brimwater"));
        QSettings().clear();
        boxes = std::make_unique<QOvScriptedBoxSeam>();
        core = std::make_unique<QOvFakeSdkCore>();
        core->sessionOnConnect = true;
        return dataDir->isValid();
    }

    void tearDown()
    {
        core.reset();
        boxes.reset();
        dataDir.reset();
    }

    // The shell's data directory inside the private folder.
    QString shellDataDirectory() const { return dataDir->path() + QStringLiteral("/Brimwater"); }

    // A shell over the test module "goodone", started in the tray with its
    // first session in and the module's record of calls cleared; null when
    // it did not get that far. module: where the module object goes.
    std::unique_ptr<QOvShellManager> startGoodOneShell(QObject** module = nullptr)
    {
        QObject* plugin =
            QPluginLoader(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins/libgoodone.so")).instance();
        if (!plugin)
            return nullptr;
        qobject_cast<QOvModuleInterface*>(plugin)->shell = nullptr;
        plugin->setProperty("calls", QStringList());
        auto manager = std::make_unique<QOvShellManager>(
            nullptr,
            QHash<QString, QString>{{QStringLiteral("modules"), QStringLiteral("goodone")}, {QStringLiteral("startInTray"), QString()}},
            shellDataDirectory());
        if (!manager->start())
            return nullptr;
        if (!QTest::qWaitFor([plugin] { return plugin->property("calls").toStringList().contains(QStringLiteral("sessionCreated")); }, 10000))
            return nullptr;
        plugin->setProperty("calls", QStringList());
        if (module)
            *module = plugin;
        return manager;
    }
};
