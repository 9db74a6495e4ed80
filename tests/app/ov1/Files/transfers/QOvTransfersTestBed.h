// The transfer lists over the fake core: the Files module started on a fake
// shell, pending files made in the fake account and announced through a
// list's own pending-file-sync view, as the core reports them.
#pragma once

#include <string>

#include <QCoreApplication>
#include <QString>

#include "../core/QOvFilesTestBed.h"
#include "QOvFilesSdkUtil.h"
#include "QOvStrings.h"
#include "QOvTransferFileModel.h"

// A pending file as the account holds it.
struct QOvPendingFileSpec {
    QOvPendingFileSpec(const QString& path, const QString& name, qint64 size, bool localCopy = true,
                       bool onServer = false, int uploadPriority = 0, const QString& parent = QString())
        : path(path), name(name), size(size), localCopy(localCopy), onServer(onServer),
          uploadPriority(uploadPriority), parent(parent)
    {
    }
    QString path;
    QString name;
    qint64 size;
    bool localCopy;
    bool onServer;
    int uploadPriority;
    QString parent;
};

struct QOvTransfersTestBed : QOvFilesTestBed {
    QOvTransfersTestBed()
    {
        start();
        core.folders->addWorkspace(L"/ws", L"Here", true);
    }

    // Makes (or remakes) the file in the account.
    QOvFakeRecord& file(const QOvPendingFileSpec& spec)
    {
        QOvFakeRecord& record = core.folders->addFile(ovWString(spec.path), ovWString(spec.name),
                                                     ovWString(spec.parent));
        QOvFakeVersion version;
        version.key = ovWString(spec.path + QStringLiteral("#1"));
        version.totalSize = spec.size;
        version.localCopy = spec.localCopy;
        version.presentOnServer = spec.onServer;
        version.uploadPriority = spec.uploadPriority;
        record.versions.push_back(version);
        return record;
    }
    // The view reports the change (0 added, 1 updated, 2 removed) of the
    // path to the model, as the core's drain does; then the event loop
    // turns once, which shows the files added.
    void announce(QOvTransferFileModel* model, const QString& path, int change)
    {
        core.folders->announceFile(model->pendingView(), ovWString(path), change);
        core.folders->drain();
        QCoreApplication::processEvents();
    }
    void add(QOvTransferFileModel* model, const QOvPendingFileSpec& spec)
    {
        file(spec);
        announce(model, spec.path, 0);
    }
};
