#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "QOvSdkTypedRecord.h"
#include "QOvWaitForDownloadsThread.h"

class QOvDownloadFilesDsTask;
class QOvFilesManager;
class QOvFilesSdkUtil;
class QOvShellInterface;
class QOvTask;
class QWidget;

// Where the rest of the Files plug-in starts its tasks, each entry point
// with its own checks and messages. Made by the Files manager and living as
// long as it; GUI thread only.
class QOvFilesTaskManager : public QObject
{
    Q_OBJECT
public:
    explicit QOvFilesTaskManager(QOvFilesManager* filesManager);
    ~QOvFilesTaskManager() override;

    QOvFilesManager* filesManager() const { return m_filesManager; }
    QOvFilesSdkUtil* sdkUtil() const;
    QOvShellInterface* shell() const;
    // The parent of the manager's boxes and dialogs.
    QWidget* mainWindow() const;

    // The shell runs the task by its kind and priority.
    void addTask(QOvTask* task);
    // The progress dialog, modal, runs the task; true when it completed.
    // The focus goes back where it was.
    bool runWithDialog(QOvTask* task);

    // Each entry point that starts copies, moves, downloads, exports or
    // imports takes the name of what started it ("Move: Dragged files"):
    // the task carries it into the log lines of its start and end.
    bool copyFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                   const QString& targetFolderId, const QString& taskName);
    bool moveFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                   const QString& targetFolderId, const QString& taskName);
    // Into the cache or the files' synced places, in the background.
    void downloadFiles(const QList<QOvSdkTypedRecord>& records, const QString& taskName);
    // One file, with the progress dialog; true when it arrived.
    bool downloadFilesAndWait(const QList<QOvSdkTypedRecord>& records, const QString& taskName);
    // Into a local directory: items that exist there are replaced only
    // after the user agreed and the new copy arrived whole.
    void exportFiles(const QList<QOvSdkTypedRecord>& records, const QString& directory, const QString& taskName);
    void importFiles(const QStringList& localPaths, const QString& targetFolderId, const QString& taskName,
                     bool move);
    bool unsyncFolder(const QString& localPath, const QString& rootFolderId);
    // The details list's activation of a file: a local copy opens at once;
    // otherwise it is downloaded with the dialog first (refused offline).
    void openFile(const QOvSdkTypedRecord& record, bool hasLocalCopy);

    // A drive root ("/" or a mount point) among the paths: warned, true.
    bool refuseDriveRoots(const QStringList& localPaths);
    // The records still to export after the user was asked about each item
    // the directory already holds (No skips one, Cancel ends the walk);
    // replaceIds gets those the user agreed to replace. Nothing on disk
    // changes here.
    QList<QOvSdkTypedRecord> prepareExport(const QList<QOvSdkTypedRecord>& records, const QString& directory,
                                           QSet<QString>* replaceIds);

    QOvWaitForDownloadsThread downloadWaitThread;

private:
    QOvDownloadFilesDsTask* newDownloadTask(const QList<QOvSdkTypedRecord>& records, bool singleFile,
                                            const QString& taskName);
    bool refuseOffline(const QString& text);

    QOvFilesManager* m_filesManager;
};
