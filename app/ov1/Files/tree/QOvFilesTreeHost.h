// The folder tree's host in the plug-in: the shell, the core's folder module
// and session, and the SDK utility's local paths and name checks, all
// reached through the Files manager. Lives as long as the tree manager it
// serves; GUI thread.
#pragma once

#include "QOvFolderTreeHost.h"

class QOvFilesManager;

class QOvFilesTreeHost : public QOvFolderTreeHost
{
public:
    explicit QOvFilesTreeHost(QOvFilesManager* filesManager) : m_filesManager(filesManager) {}
    virtual ~QOvFilesTreeHost() = default;

    QOvShellInterface* shell() override;
    OV::OvFolderModule* folderModule() override;
    OV::OvSession* session() override;
    QString mappedFsPath(const QString& recordId) override;
    bool canonicalFileName(const QString& path, QString* canonical) override;
    bool validateName(const QString& recordId, const QString& name, QString* repaired, QString* message) override;
    // No scan of the local copy for files other programs hold open exists
    // yet: nothing is reported locked.
    bool hasLockedLocalFiles(const QString& recordId, QString* message) override;
    QOvFilesMimeManager* mimeManager() override;
    // The commands' confirmation of a deletion of the selection.
    bool confirmMoveToDeletedFiles() override;

private:
    QOvFilesManager* m_filesManager;
};
