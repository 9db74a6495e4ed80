// The details model's host in the plug-in: the shell, the core's folder
// module and session, the SDK utility and the folder tree, all reached
// through the Files manager. GUI thread.
#pragma once

#include "QOvFolderDetailsHost.h"

class QOvFilesManager;

class QOvFilesDetailsHost : public QOvFolderDetailsHost
{
public:
    explicit QOvFilesDetailsHost(QOvFilesManager* filesManager) : m_filesManager(filesManager) {}
    virtual ~QOvFilesDetailsHost() = default;

    QOvShellInterface* shell() override;
    OV::OvFolderModule* folderModule() override;
    OV::OvSession* session() override;
    OV::OvFilesView* createFolderFilesView(OV::OvFolderListener* listener, const QString& folderId) override;
    OV::OvDeletedFilesView* createDeletedFilesView(const QString& folderId, bool all,
                                                   OV::OvFolderListener* listener) override;
    QString mappedFsPath(const QString& recordId) override;
    bool isInDeletedFiles(const QString& folderId) override;
    QString displayPathOf(const QString& folderId) override;
    QString workspaceNameById(const QString& workspaceId) override;
    QString localWorkspaceId() override;
    bool validateName(const QString& recordId, const QString& name, QString* repaired, QString* message) override;
    bool saveRecord(OV::OvRecord* record) override;
    // No lock test of local files exists yet: nothing is reported locked.
    bool isFileLocked(const QString& localPath) override;
    bool hasLockedLocalFiles(const QString& recordId, QString* message) override;
    QOvFilesMimeManager* mimeManager() override;

private:
    QOvFilesManager* m_filesManager;
};
