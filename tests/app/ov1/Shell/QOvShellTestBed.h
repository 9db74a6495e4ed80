#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "QOvFakeSdkCore.h"
#include "QOvScriptedBoxSeam.h"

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
};
