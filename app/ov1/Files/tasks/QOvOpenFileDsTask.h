#pragma once

#include <QObject>
#include <QString>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

class QOvOpenFileDsTask;

// Lives on an open-file task's thread and opens the task's file when the
// wait thread says it is complete; every handler hears every completion
// and acts only on its own task's.
class QOvFileDownloadHandler : public QObject
{
    Q_OBJECT
public:
    explicit QOvFileDownloadHandler(QOvOpenFileDsTask* task) : m_task(task) {}

public slots:
    void slot_fileDownloaded(QOvOpenFileDsTask* pTask);

private:
    QOvOpenFileDsTask* m_task;
};

// Opens one file of the account with its application once a complete local
// copy exists: the synced copy, else a monitored temporary copy the core
// fetches. The task waits in the task manager's wait thread; a cancel
// request takes it off the wait at once. A ".desktop" entry is shown in
// its folder, never run. A temporary copy is opened only as a regular file
// below the temporary area, reached without a link, with its execute bits
// dropped first.
class QOvOpenFileDsTask : public QOvFilesDsTask
{
    Q_OBJECT
public:
    QOvOpenFileDsTask(const QOvSdkTypedRecord& record, QOvFilesTaskManager* manager, const QString& name);
    ~QOvOpenFileDsTask() override;

    QString localPath() const { return m_localPath; }
    bool isTemporaryCopy() const { return m_temporaryCopy; }
    QOvFileDownloadHandler* downloadHandler() const { return m_handler; }

    // The handler's work: open the complete file, then end.
    void openDownloadedFile();

    void onTaskCancelled() override;
    void cleanUp() override;

protected:
    void run() override;

private:
    // True for no refusal; otherwise logs it, fails the task and ends it.
    bool refuseTemporaryPath(const QString& refusal);

    QString m_localPath;
    // The folder a temporary copy must lie below.
    QString m_temporaryArea;
    QOvSdkTypedRecord m_record;
    bool m_temporaryCopy = false;
    QOvFileDownloadHandler* m_handler = nullptr;
};
