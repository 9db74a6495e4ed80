#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "QOvSdkTypedRecord.h"
#include "QOvTask.h"

class QOvDsTaskSession;
class QOvFilesManager;
class QOvFilesSdkUtil;
class QOvFilesTaskManager;
class QOvFolderListener;
class QOvShellInterface;

namespace OV {
class OvFileModule;
class OvFilesView;
class OvFolderModule;
class OvFsSyncModule;
class OvSession;
class OvView;
} // namespace OV

// The base of every Files task: what it reaches through the task manager
// that made it (the Files manager, the SDK utility and modules, the shell),
// sub-tasks started on its behalf, and the shared texts.
class QOvFilesTask : public QOvTask
{
    Q_OBJECT
public:
    QOvFilesTask(QOvFilesTaskManager* manager, const QString& name, const QString& title, const QString& errorTitle,
                 int kind);

    // Runs subTask on behalf of parent: the parent hears its end (queued, on
    // the GUI thread) and mirrors its status; the task manager runs it.
    void startSubTask(QOvTask* subTask, QOvTask* parent);
    // Every local entry below and including the paths (links counted, never
    // followed); 0 when a cancel request is found on the way.
    int countLocalItems(const QStringList& paths);

    // "Unable to find one of the specified files (id=...)..." and the
    // folders' form, for a record a task's view does not hold.
    static QString missingFileMessage(const QString& id);
    static QString missingFolderMessage(const QString& id);
    // The one character that ends the preparing texts.
    static QString ellipsis();
    // The name a caller gave a task (what started it, for the log), else
    // the class's own.
    static QString nameOr(const QString& given, const QString& className);

    // Not owned; the manager outlives its tasks.
    QOvFilesTaskManager* taskManager = nullptr;

protected:
    QOvFilesManager* filesManager() const;
    QOvFilesSdkUtil* sdkUtil() const;
    QOvShellInterface* shell() const;
    OV::OvFileModule* fileModule() const;
    OV::OvFolderModule* folderModule() const;
    OV::OvFsSyncModule* fsSyncModule() const;
    // Written only when the shell's level is at least level.
    void logLine(int level, const QString& text) const;

private:
    int countLocalEntries(const QString& path, int count, bool* cancelled);
};

// A task on the local file system, run on a local worker thread.
class QOvFilesBgTask : public QOvFilesTask
{
    Q_OBJECT
public:
    QOvFilesBgTask(QOvFilesTaskManager* manager, const QString& name, const QString& title,
                   const QString& errorTitle);
};

// A task run on the GUI thread, on the shell's shared session.
class QOvFilesFgTask : public QOvFilesTask
{
    Q_OBJECT
public:
    QOvFilesFgTask(QOvFilesTaskManager* manager, const QString& name, const QString& title,
                   const QString& errorTitle);

    virtual OV::OvSession* sdkSession();

protected:
    // The records' local paths (none when the first is not in a synced
    // folder).
    QStringList localPathsOfRecords(const QList<QOvSdkTypedRecord>& records) const;
};

// A task on the datastore, run on a datastore worker thread with a session,
// a notification policy and a view of its own, all made on that thread and
// freed there. It never calls finish itself: every path ends by emitting
// sig_finishLater, which ends the task one event-loop turn later, after the
// callback in progress returned. While it waits for the core, run has
// returned and the worker's loop drains the task's own policy.
class QOvFilesDsTask : public QOvFilesTask
{
    Q_OBJECT
public:
    QOvFilesDsTask(QOvFilesTaskManager* manager, const QString& name, const QString& title,
                   const QString& errorTitle);
    ~QOvFilesDsTask() override;

    // Owned by the task; the view's callbacks.
    QOvFolderListener* folderListener = nullptr;
    // Owned until sig_finishLater ends the task.
    QOvDsTaskSession* session = nullptr;
    // Given back through the folder module.
    OV::OvFilesView* filesView = nullptr;

    // Hooks, all on the task's thread; the base versions do nothing.
    // A cancel request arrived.
    virtual void onTaskCancelled();
    // The last call before the view is closed.
    virtual void cleanUp();
    // The session's slot_proceedLater.
    virtual void proceedLater();
    // The view delivered its content.
    virtual void proceed();

    void ensureSession();
    OV::OvFilesView* openFilesView();
    // Files added, folders opened with everything below them; anyFolder
    // tells whether one was among the records.
    OV::OvFilesView* openFilesViewWith(const QList<QOvSdkTypedRecord>& records, bool* anyFolder = nullptr);
    // proceed (or the end, when cancelled) follows once the view's queries
    // delivered.
    void waitForFilesView();
    void closeFilesView();
    // The progress total: the records and everything below their folders.
    void countRecordItems(const QList<QOvSdkTypedRecord>& records);

signals:
    void sig_finishLater();

private slots:
    void slot_updatesComplete(OV::OvView* pView);

private:
    int countBelow(const QString& folderId);
};
