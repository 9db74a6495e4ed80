#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "OvLogRequestListener.h"

class QOvAuditDialog;
class QOvFilesFileTransferListener;
class QOvFilesManager;
class QOvFsUiMessagePublisher;
class QOvLogSender;
class QOvMigrationProgressListener;

namespace OV {
class OvFileModule;
class OvFolderModule;
class OvFsSyncModule;
class OvLogRequestModule;
class OvModule;
class OvSession;
} // namespace OV

// The Files plug-in's side of the core: the file, folder, fs-sync and
// log-request modules it hands the shell, configured with the shell's
// folders and the plug-in's listeners, and the core's log requests. The
// shell adds the modules to its client and starts them with each session;
// this object keeps its own pointers and deletes the modules when it goes.
// Core callbacks arrive on the GUI thread.
class QOvFilesSdkManager : public QObject, public OV::OvLogRequestListener
{
    Q_OBJECT
public:
    explicit QOvFilesSdkManager(QOvFilesManager* filesManager);
    ~QOvFilesSdkManager() override;

    // The modules in the order file, folder, fs-sync, log-request. New ones
    // on each call: the shell asks once.
    QList<OV::OvModule*> createSdkModules();
    // The shell's current session, null while there is none.
    OV::OvSession* session() const;

    OV::OvFileModule* fileModule() const { return m_fileModule; }
    OV::OvFolderModule* folderModule() const { return m_folderModule; }
    OV::OvFsSyncModule* fsSyncModule() const { return m_fsSyncModule; }
    OV::OvLogRequestModule* logRequestModule() const { return m_logRequestModule; }
    QOvFilesFileTransferListener* transferListener() const { return m_transferListener; }
    QOvMigrationProgressListener* migrationListener() const { return m_migrationListener; }
    QOvFsUiMessagePublisher* messagePublisher() const { return m_messagePublisher; }
    bool logRequestsAreReady() const { return m_logRequestsReady; }
    // The one log sender, made with the modules; null before.
    QOvLogSender* logSender() const { return m_logSender; }

    // The Files commands' windows, run modally on the main window: send the
    // log; reclaim orphaned storage.
    int runSendLogDialog();
    int runReclaimStorageDialog();

    // OV::OvLogRequestListener
    void logRequestsReady() override;
    // Passed on only once the core said requests are ready, for a pending
    // request, while this computer has its workspace.
    void handleLogRequest(const wchar_t* recordPath, const wchar_t* workspaceId, bool pending,
                          bool auditToo) override;

signals:
    void sig_serverLogRequest(QString strRecordId, QString strWorkspaceId, QString strLocalWorkspaceId, bool bpending,
                              bool bauditToo);

public slots:
    // A log was sent: the core marks the request handled.
    void slot_logSent(const QString& strRecordId, const QString& strWorkspaceId);
    // The audit box, shown while the core writes an audit (true) and
    // closed after (false).
    void slot_showAuditDialog(bool bup);

private:
    QOvFilesManager* m_filesManager;
    OV::OvFileModule* m_fileModule = nullptr;
    QOvFilesFileTransferListener* m_transferListener = nullptr;
    OV::OvFolderModule* m_folderModule = nullptr;
    OV::OvFsSyncModule* m_fsSyncModule = nullptr;
    OV::OvLogRequestModule* m_logRequestModule = nullptr;
    QOvMigrationProgressListener* m_migrationListener = nullptr;
    QOvFsUiMessagePublisher* m_messagePublisher = nullptr;
    bool m_logRequestsReady = false;
    QOvLogSender* m_logSender = nullptr; // ended with shutDown
    QPointer<QOvAuditDialog> m_auditDialog;
};
