/*
 * Starts the copy, move, download, export, import, unsync and open tasks, after whatever checks
 * each one needs. A task takes one of two roads: addTask hands it to the shell, while
 * runWithDialog runs it under a modal dialog and reports whether that was accepted. The shell, the
 * SDK helper and the main window are fetched through the files manager at each call rather than
 * cached, and each of them may be null. Export and import settle the destination and the user's
 * answers before a task is made, so a refusal leaves no task behind.
 */
#include "QOvFilesTaskManager.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include "OvFolderModule.h"
#include "QOvBoxSeam.h"
#include "QOvCopyFilesFgTask.h"
#include "QOvDownloadFilesDsTask.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvImportFilesFgTask.h"
#include "QOvLocalFileOps.h"
#include "QOvMoveFilesFgTask.h"
#include "QOvOpenFileDsTask.h"
#include "QOvShellInterface.h"
#include "QOvSyncTaskDialog.h"
#include "QOvTask.h"
#include "QOvUnsyncFolderFgTask.h"

QOvFilesTaskManager::QOvFilesTaskManager(QOvFilesManager* filesManager) : m_filesManager(filesManager)
{
    setObjectName(QStringLiteral("QOvFilesTaskManager"));
    // The wait thread gets its sync module just this once, so the files manager must already have
    // its SDK manager when it makes this object.
    if (m_filesManager && m_filesManager->sdkManager())
        downloadWaitThread.setFsSyncModule(m_filesManager->sdkManager()->fsSyncModule());
}

QOvFilesTaskManager::~QOvFilesTaskManager() = default;

QOvFilesSdkUtil* QOvFilesTaskManager::sdkUtil() const
{
    return m_filesManager ? m_filesManager->sdkUtil() : nullptr;
}

QOvShellInterface* QOvFilesTaskManager::shell() const
{
    return m_filesManager ? m_filesManager->shell() : nullptr;
}

// Null without a shell; the boxes and dialogs opened from here then have no parent.
QWidget* QOvFilesTaskManager::mainWindow() const
{
    QOvShellInterface* host = shell();
    return host ? host->mainWindow() : nullptr;
}

void QOvFilesTaskManager::addTask(QOvTask* task)
{
    QOvShellInterface* host = shell();
    if (!task)
        return;
    // Without a shell nobody else would take the task, so it is deleted here. Callers must set
    // every field before the call and not touch the pointer afterwards.
    if (!host) {
        delete task;
        return;
    }
    host->addTask(task);
}

bool QOvFilesTaskManager::runWithDialog(QOvTask* task)
{
    if (!task)
        return false;
    // A guarded pointer, because the dialog's event loop can delete the widget that had the focus;
    // it then reads as null and the focus is left alone.
    QPointer<QWidget> focused = QApplication::focusWidget();
    int result;
    {
        // The inner scope destroys the dialog before the focus is put back, so the closing dialog
        // cannot take it again.
        QOvSyncTaskDialog dialog(mainWindow(), task, this);
        result = dialog.exec();
    }
    if (focused)
        focused->setFocus();
    return result == QDialog::Accepted;
}

bool QOvFilesTaskManager::copyFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                                    const QString& targetFolderId, const QString& taskName)
{
    return runWithDialog(new QOvCopyFilesFgTask(records, sourceFolderId, targetFolderId, this, taskName));
}

bool QOvFilesTaskManager::moveFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                                    const QString& targetFolderId, const QString& taskName)
{
    // Checked before the task is made, since a move within one folder would meet each item as its
    // own name conflict. Copying has no such test here.
    if (sourceFolderId == targetFolderId) {
        QOvBoxSeam::show(QOvBoxSeam::Warning, mainWindow(), tr("Error Moving File or Folder"),
                         tr("The file or folder already exists in this directory."));
        return false;
    }
    return runWithDialog(new QOvMoveFilesFgTask(records, sourceFolderId, targetFolderId, this, taskName));
}

// True means the caller must stop, and the user has already been told why. A missing shell counts
// as offline, so later code may rely on a connected shell at the time of the check.
bool QOvFilesTaskManager::refuseOffline(const QString& text)
{
    QOvShellInterface* host = shell();
    if (host && host->isConnected())
        return false;
    QOvBoxSeam::show(QOvBoxSeam::Information, mainWindow(), tr("Cannot Download"), text);
    return true;
}

// The empty string stands where an export passes its directory. The task is returned unstarted,
// and the caller chooses between the shell and the dialog.
QOvDownloadFilesDsTask* QOvFilesTaskManager::newDownloadTask(const QList<QOvSdkTypedRecord>& records,
                                                             bool singleFile, const QString& taskName)
{
    return new QOvDownloadFilesDsTask(records, this, tr("Downloading"), tr("Cannot Download File"), QString(),
                                      singleFile, taskName);
}

void QOvFilesTaskManager::downloadFiles(const QList<QOvSdkTypedRecord>& records, const QString& taskName)
{
    if (records.isEmpty())
        return;
    if (refuseOffline(tr("Sorry, cannot download the file(s).  The application is currently offline.  Please try "
                         "again later when the application is back online.")))
        return;
    addTask(newDownloadTask(records, false, taskName));
}

// False covers an empty list, being offline, and a dialog that was not accepted; a caller that
// needs to tell them apart must check beforehand.
bool QOvFilesTaskManager::downloadFilesAndWait(const QList<QOvSdkTypedRecord>& records, const QString& taskName)
{
    if (records.isEmpty())
        return false;
    if (refuseOffline(tr("Sorry, cannot download the file(s).  The application is currently offline.  Please try "
                         "again later when the application is back online.")))
        return false;
    return runWithDialog(newDownloadTask(records, true, taskName));
}

QList<QOvSdkTypedRecord> QOvFilesTaskManager::prepareExport(const QList<QOvSdkTypedRecord>& records,
                                                            const QString& directory, QSet<QString>* replaceIds)
{
    // Without an SDK manager the module is null, and the function called below then returns an
    // empty list, which ends an export without a question.
    OV::OvFolderModule* folders =
        m_filesManager && m_filesManager->sdkManager() ? m_filesManager->sdkManager()->folderModule() : nullptr;
    return QOvLocalFileOps::prepareExport(records, directory, sdkUtil(), folders, mainWindow(), replaceIds);
}

void QOvFilesTaskManager::exportFiles(const QList<QOvSdkTypedRecord>& records, const QString& directory,
                                      const QString& taskName)
{
    if (records.isEmpty() || directory.isEmpty())
        return;
    // The destination is checked before anything on disk is asked about the
    // items: never into an item's own folder or below an exported folder.
    QStringList ids;
    for (const QOvSdkTypedRecord& record : records)
        ids << record.id;
    if (!QOvLocalFileOps::checkTransferDestination(QOvLocalFileOps::localPathsOf(ids, sdkUtil()), directory, false,
                                                   mainWindow()))
        return;
    QSet<QString> replaceIds;
    const QList<QOvSdkTypedRecord> accepted = prepareExport(records, directory, &replaceIds);
    // Empty when the user declined everything or the directory could not be used; there is nothing
    // to start then.
    if (accepted.isEmpty())
        return;
    auto* task = new QOvDownloadFilesDsTask(accepted, this, tr("Exporting"), tr("Cannot Export File or Folder"),
                                            directory, false, taskName);
    // The agreed replacements travel with the task, as the user is asked before it starts. All
    // three fields are set before addTask gives the task away.
    task->replaceIds = replaceIds;
    task->statusBarPriority = 0;
    task->priority = 1;
    addTask(task);
}

// Stops at the first root found, so the user sees one warning however many there are, and the
// whole import is refused rather than just that path.
bool QOvFilesTaskManager::refuseDriveRoots(const QStringList& localPaths)
{
    for (const QString& path : localPaths) {
        if (QOvLocalFileOps::isDriveRoot(path)) {
            QOvBoxSeam::show(QOvBoxSeam::Warning, mainWindow(), tr("Cannot import %1").arg(path),
                             tr("You cannot import '%1' since it may contain important system files.  Please "
                                "choose a subfolder instead.")
                                 .arg(path));
            return true;
        }
    }
    return false;
}

void QOvFilesTaskManager::importFiles(const QStringList& localPaths, const QString& targetFolderId,
                                      const QString& taskName, bool move)
{
    if (localPaths.isEmpty() || refuseDriveRoots(localPaths))
        return;
    // A folder synced to this computer takes the files in its local place,
    // which must not be one of the items or lie inside one.
    QOvFilesSdkUtil* util = sdkUtil();
    // Empty when there is no helper or the folder has no local place. The destination check is
    // then skipped, and the import task takes the same empty string as its sign to import into the
    // datastore.
    const QString localTarget = util ? util->mappedFsPath(targetFolderId) : QString();
    if (!localTarget.isEmpty() &&
        !QOvLocalFileOps::checkTransferDestination(localPaths, localTarget, true, mainWindow()))
        return;
    auto* task = new QOvImportFilesFgTask(localPaths, targetFolderId, localTarget, move, this, taskName);
    task->statusBarPriority = 1;
    addTask(task);
}

bool QOvFilesTaskManager::unsyncFolder(const QString& localPath, const QString& rootFolderId)
{
    return runWithDialog(new QOvUnsyncFolderFgTask(localPath, this, rootFolderId));
}

void QOvFilesTaskManager::openFile(const QOvSdkTypedRecord& record, bool hasLocalCopy)
{
    // Folders and deleted records are ignored without a message.
    if (record.type != QOvSdkTypedRecord::OvFileGroup || record.deleted)
        return;
    // The offline test comes first here to show the text for a single file; downloadFilesAndWait
    // tests again with its own wording, which appears only if the connection went in between.
    if (!hasLocalCopy) {
        if (refuseOffline(tr("Sorry, cannot download the file.  The application is currently offline.  Please try "
                             "again later when the application is back online.")))
            return;
        // A failed or cancelled download ends here: nothing waits for a
        // file that is not coming.
        if (!downloadFilesAndWait({record}, tr("User Double Clicked On File")))
            return;
    }
    addTask(new QOvOpenFileDsTask(record, this, QStringLiteral("Open file")));
}
