#pragma once

#include <memory>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "../core/QOvFilesTestBed.h"
#include "QOvFolderSizeQueues.h"
#include "QOvRootFolderItem.h"
#include "QOvRootFolderWidget.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvStrings.h"
#include "QOvSyncFoldersTestBed.h"

// The Files module over the fake core with a home of its own: HOME and the
// XDG user folders point into a temporary directory, the mount table is the
// fake one (everything under "/" an internal disk), this computer is the
// workspace "/ws/here" ("This PC") and another computer "/ws/other"
// ("Laptop"). Boxes are scripted; unsyncs are written to the core's call
// log. The list is made on demand, so a test can first choose its folders.
struct QOvManageListTestBed {
    QTemporaryDir home;
    QByteArray oldHome = qgetenv("HOME");
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    QOvFakeDrives drives;
    QOvScriptedBoxSeam boxes;
    QOvScriptedSizeFactory sizes;
    std::unique_ptr<QOvFilesTestBed> files;
    std::unique_ptr<QOvRootFolderWidget> list;

    // user folders: XDG key (DOCUMENTS ...) to the path below the home.
    explicit QOvManageListTestBed(const QMap<QString, QString>& userFolders = {})
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
        QDir().mkpath(home.path() + "/.config");
        QFile dirs(home.path() + "/.config/user-dirs.dirs");
        if (dirs.open(QIODevice::WriteOnly)) {
            for (auto it = userFolders.cbegin(); it != userFolders.cend(); ++it) {
                QDir().mkpath(home.path() + "/" + it.value());
                dirs.write(QStringLiteral("XDG_%1_DIR=\"$HOME/%2\"\n").arg(it.key(), it.value()).toUtf8());
            }
        }
        files.reset(new QOvFilesTestBed);
        files->core.prepareFolders = [](QOvFakeFolderModule& folders) {
            folders.addWorkspace(L"/ws/here", L"This PC", true).icon = 1;
            folders.addWorkspace(L"/ws/other", L"Laptop").icon = 3;
        };
        files->start();
    }
    ~QOvManageListTestBed()
    {
        list.reset();
        files.reset();
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    QString path(const QString& relative) const { return home.path() + "/" + relative; }
    QOvFakeFolderModule& folders() { return *files->core.folders; }
    QOvFakeCallLog& log() { return files->core.log; }

    // The list as the manage dialog makes it, its sizes scripted.
    QOvRootFolderWidget* makeList(int flags = 11, bool populate = true)
    {
        list.reset(new QOvRootFolderWidget(nullptr, flags));
        prepare(list.get(), populate);
        return list.get();
    }
    void prepare(QOvRootFolderWidget* widget, bool populate)
    {
        widget->setDriveSources(drives.sources);
        widget->setSizeTaskFactory(&sizes);
        QOvFakeCallLog* calls = &log();
        widget->setUnsyncHandler([calls](const QString& localPath, const QString& folderId) {
            calls->add(QStringLiteral("unsyncFolder(%1,%2)").arg(localPath, folderId));
        });
        widget->resize(500, 400);
        if (populate)
            widget->populateDefaultFolders();
        rootView = folders().liveViews().back();
    }

    // A sync folder of the account, mapped on the computers given as
    // (workspace, local path) and announced to the list.
    QOvFakeRecord& addRoot(const QString& id, const QString& name, int type,
                           const QList<QPair<QString, QString>>& mappings)
    {
        QOvFakeRecord& record = folders().addFolder(ovWString(id), ovWString(name));
        record.root = true;
        record.folderType = type;
        for (const auto& mapping : mappings)
            record.mappings.push_back({ovWString(mapping.first), ovWString(mapping.second)});
        return record;
    }
    void announce(const QString& id)
    {
        folders().announceFolder(rootView, ovWString(id), 0);
        folders().drain();
    }
    void complete()
    {
        folders().announceComplete(rootView);
        folders().drain();
    }

    QOvRootFolderItem* row(const QString& name) const
    {
        for (QOvRootFolderItem* item : list->rootFolderItems()) {
            if (item->text() == name)
                return item;
        }
        return nullptr;
    }
    QStringList rowNames() const
    {
        QStringList names;
        for (QOvRootFolderItem* item : list->rootFolderItems())
            names << item->text();
        return names;
    }
    // The calls that write sync folders, in order.
    QStringList writes() const
    {
        QStringList found;
        static const QStringList kinds = {"unsyncFolder(", "newRootFolder(", "setExcluded(", "addRootFolder(",
                                          "saveRecord(",   "excludeFolder("};
        for (const QString& call : files->core.log.calls()) {
            // A view's calls carry the view's name first ("rootfolders.").
            for (const QString& kind : kinds) {
                const int at = call.indexOf(kind);
                if (at == 0 || (at > 0 && call.at(at - 1) == QLatin1Char('.')))
                    found << call.mid(at);
            }
        }
        return found;
    }

    OV::OvView* rootView = nullptr;
};
