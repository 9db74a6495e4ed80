#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "QOvSdkTypedRecord.h"
#include "QOvWaitForDownloadsThread.h"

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

    bool copyFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                   const QString& targetFolderId);
    bool moveFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                   const QString& targetFolderId);
    // Into the cache or the files' synced places, in the background.
    void downloadFiles(const QList<QOvSdkTypedRecord>& records);
    // One file, with the progress dialog; true when it arrived.
    bool downloadFilesAndWait(const QList<QOvSdkTypedRecord>& records);
    // Into a local directory: items that exist there are replaced only
    // after the user agreed and the new copy arrived whole.
    void exportFiles(const QList<QOvSdkTypedRecord>& records, const QString& directory);
    void importFiles(const QStringList& localPaths, const QString& targetFolderId, bool move);
    bool unsyncFolder(const QString& localPath, const QString& rootFolderId);
    // The details list's activation of a file: a local copy opens at once;
    // otherwise it is downloaded with the dialog first (refused offline).
    void openFile(const QOvSdkTypedRecord& record, bool hasLocalCopy);

    // Opens a complete local file with the desktop's handler; a ".desktop"
    // entry (which would run a program) is shown in its folder instead.
    // Any thread; false with the reason.
    bool openLocalPath(const QString& path, QString* message);

    // A drive root among the paths: warned, true.
    bool refuseDriveRoots(const QStringList& localPaths);

    QOvWaitForDownloadsThread downloadWaitThread;

private:
    void logLine(int level, const QString& text) const;
    bool refuseOffline(const QString& text);

    QOvFilesManager* m_filesManager;
};
