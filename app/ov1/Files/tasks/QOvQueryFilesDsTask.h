#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QString>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

namespace OV {
class OvFolder;
}

// Expands a selection of files and folders into every file and folder below
// it, folders before their members, depth first. The caller on the GUI
// thread hands the task to the manager and waits in takeResults; the task
// runs on its own thread and session, so the wait cannot block it. The
// worker then holds until the caller copied the result. Every end releases
// the caller: a cancel while the view loads, a missing folder (the result
// so far) and a task that never ran alike.
class QOvQueryFilesDsTask : public QOvFilesDsTask
{
    Q_OBJECT
public:
    QOvQueryFilesDsTask(const QList<QOvSdkRecordParentPair>& pairs, QOvFilesTaskManager* manager,
                        const QString& text);
    ~QOvQueryFilesDsTask() override;

    // GUI thread, after addTask: waits for the result, at most timeoutMs
    // (-1: no bound), copies it and lets the task end. False when the
    // wait timed out or the task ended without expanding everything
    // (cancelled or failed); results then holds what was found. names,
    // when given, gets the account name of every folder expanded and of
    // every file found below one, by id.
    bool takeResults(QList<QOvSdkRecordParentPair>* results, int timeoutMs = -1,
                     QHash<QString, QString>* names = nullptr);

    void proceed() override;
    void cleanUp() override;

    QSemaphore resultsReady;
    QSemaphore resultsTaken;

protected:
    void run() override;

private:
    void expandRecords();
    bool expandFolder(OV::OvFolder* folder, const QString& parentId);
    // Once per task: the caller may read the result now.
    void releaseResults(bool complete);

    QList<QOvSdkRecordParentPair> m_pairs;
    QList<QOvSdkRecordParentPair> m_results;
    QHash<QString, QString> m_names;
    // Guards the three flags between the worker and the caller.
    QMutex m_handshake;
    bool m_released = false;
    bool m_complete = false;
    bool m_abandoned = false;
};
