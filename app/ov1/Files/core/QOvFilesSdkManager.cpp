/*
 * Builds the core modules through the current factory, wires listeners into them and ties the
 * core's log requests to the log sender. A request enters at handleLogRequest, leaves as
 * sig_serverLogRequest for the sender, and comes back through sig_logSent to slot_logSent, which
 * reports it to the log-request module. The sender also drives the audit dialog through a signal.
 * Since modules hold raw pointers to listeners, destruction order matters: a module goes before
 * the listener it calls.
 */
#include "QOvFilesSdkManager.h"

#include <memory>

#include <QMainWindow>

#include "OvExportedWorkspace.h"
#include "OvFileModule.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "OvFsSyncModule.h"
#include "OvLogRequestModule.h"
#include "QOvAuditDialog.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesCoreFactory.h"
#include "QOvFilesManager.h"
#include "QOvFsUiMessagePublisher.h"
#include "QOvMigrationProgressListener.h"
#include "QOvLogSender.h"
#include "QOvOrphanageDialog.h"
#include "QOvSendLogDialog.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"

#include <QMainWindow>

QOvFilesSdkManager::QOvFilesSdkManager(QOvFilesManager* filesManager) : m_filesManager(filesManager) {}

QOvFilesSdkManager::~QOvFilesSdkManager()
{
    // Before the modules: an audit under way still uses them.
    if (m_logSender)
        m_logSender->shutDown();
    // The QPointer turns null by itself if the dialog was already destroyed elsewhere, and then
    // this delete does nothing.
    delete m_auditDialog.data();
    // The core calls the listeners until its modules are gone.
    delete m_fileModule;
    // Safe to delete only after the file module, which was given this pointer. The same holds
    // below for the two listeners registered with the fs-sync module. Pointers never filled in are
    // null, and deleting them has no effect.
    delete m_transferListener;
    delete m_folderModule;
    delete m_fsSyncModule;
    delete m_logRequestModule;
    delete m_migrationListener;
    delete m_messagePublisher;
}

QList<OV::OvModule*> QOvFilesSdkManager::createSdkModules()
{
    QOvFilesCoreFactory& factory = QOvFilesCoreFactory::current();
    QOvShellInterface* shell = m_filesManager->shell();
    // Without a shell both folders are empty strings. The wide strings are named locals so that
    // the c_str() pointers passed below stay valid during the calls.
    const std::wstring dataDirectory = ovWString(shell ? shell->dataDirectory() : QString());
    const std::wstring binDirectory = ovWString(shell ? shell->applicationDirectory() : QString());
    QList<OV::OvModule*> modules;

    m_fileModule = factory.createFileModule();
    // The factory may return null for a module. It is then left out of the list and gets no
    // listener, while the remaining ones keep their relative order.
    if (m_fileModule) {
        m_transferListener = new QOvFilesFileTransferListener;
        m_fileModule->setTransferListener(m_transferListener);
        modules << m_fileModule;
    }
    m_folderModule = factory.createFolderModule();
    if (m_folderModule) {
        m_folderModule->setDataDirPath(dataDirectory.c_str());
        modules << m_folderModule;
    }
    m_fsSyncModule = factory.createFsSyncModule();
    if (m_fsSyncModule) {
        m_fsSyncModule->setDataDirPath(dataDirectory.c_str());
        m_fsSyncModule->setBinPath(binDirectory.c_str());
        // Kept by this object (not the task manager), so that they outlive the
        // fs-sync module that calls them.
        m_migrationListener = new QOvMigrationProgressListener(m_filesManager->taskManager());
        m_fsSyncModule->registerMigrationProgressListener(m_migrationListener);
        // The main window is looked up each time the publisher asks for it, not captured now, so a
        // window that appears or changes later is still found.
        m_messagePublisher = new QOvFsUiMessagePublisher([this]() -> QWidget* {
            QOvShellInterface* current = m_filesManager->shell();
            return current ? current->mainWindow() : nullptr;
        });
        m_fsSyncModule->registerUiMessagePublisher(m_messagePublisher);
        modules << m_fsSyncModule;
    }
    m_logRequestModule = factory.createLogRequestModule();
    if (m_logRequestModule) {
        m_logRequestModule->setLogRequestListener(this);
        modules << m_logRequestModule;
    }
    // Comes after the folder and fs-sync modules because the sender takes both pointers. The guard
    // keeps a single sender and a single set of connections; a second set would deliver each log
    // request twice.
    if (!m_logSender) {
        m_logSender = new QOvLogSender(shell, m_folderModule, m_fsSyncModule);
        connect(this, &QOvFilesSdkManager::sig_serverLogRequest, m_logSender, &QOvLogSender::slot_serverLogRequest);
        connect(m_logSender, qOverload<QString, QString>(&QOvLogSender::sig_logSent), this,
                &QOvFilesSdkManager::slot_logSent);
        connect(m_logSender, &QOvLogSender::sig_showAuditDialog, this, &QOvFilesSdkManager::slot_showAuditDialog);
    }
    return modules;
}

OV::OvSession* QOvFilesSdkManager::session() const
{
    QOvShellInterface* shell = m_filesManager->shell();
    return shell ? shell->session() : nullptr;
}

void QOvFilesSdkManager::logRequestsReady()
{
    // A one-way latch: requests that handleLogRequest receives before this call are dropped there,
    // not stored for later.
    m_logRequestsReady = true;
}

void QOvFilesSdkManager::handleLogRequest(const wchar_t* recordPath, const wchar_t* workspaceId, bool pending,
                                          bool auditToo)
{
    QOvShellInterface* shell = m_filesManager->shell();
    // Logged ahead of the checks below, so at level 6 the log also shows requests that are then
    // ignored.
    if (shell && shell->logLevel() >= 6)
        shell->log(6, QStringLiteral("QOvSdkManager::logRequestUpdated"));
    if (!m_logRequestsReady || !pending)
        return;
    OV::OvWorkspacesView* view = m_filesManager->workspacesView();
    // The workspace object is owned here and freed on return; its path is turned into a QString
    // for the signal before that happens.
    std::unique_ptr<OV::OvWorkspace> local(view ? view->getLocalWorkspace() : nullptr);
    if (!local)
        return;
    emit sig_serverLogRequest(ovQString(recordPath), ovQString(workspaceId), ovQString(local->getPath()), pending,
                              auditToo);
}

void QOvFilesSdkManager::slot_logSent(const QString& strRecordId, const QString& strWorkspaceId)
{
    if (!m_logRequestModule)
        return;
    m_logRequestModule->logSent(ovWString(strRecordId).c_str(), ovWString(strWorkspaceId).c_str());
}

void QOvFilesSdkManager::slot_showAuditDialog(bool bup)
{
    if (!bup) {
        if (m_auditDialog) {
            m_auditDialog->accept();
            // Deletion waits for the event loop, so the pointer is cleared by hand at once.
            // Otherwise a show request arriving before the deletion would bring up the dialog that
            // is about to vanish.
            m_auditDialog->deleteLater();
            m_auditDialog = nullptr;
        }
        return;
    }
    // Repeated show requests reuse the open dialog and just bring it to the front again.
    if (!m_auditDialog)
        m_auditDialog = new QOvAuditDialog(m_filesManager->shell());
    m_auditDialog->show();
    m_auditDialog->raise();
    m_auditDialog->activateWindow();
}

int QOvFilesSdkManager::runSendLogDialog()
{
    return QOvSendLogDialog::run(m_filesManager->shell(), m_logSender);
}

int QOvFilesSdkManager::runReclaimStorageDialog()
{
    QOvShellInterface* shell = m_filesManager->shell();
    // Both the parent window and the session can be null here, when there is no shell or nobody is
    // signed in.
    return QOvOrphanageDialog::run(shell ? shell->mainWindow() : nullptr, m_folderModule, session());
}
