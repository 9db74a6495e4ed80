#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

class QOvCheckFsLocksBgTask;

// Deleting account items for good, or (without a parent folder) removing
// root folders whose sync the user stops: local copies in use by another
// program stop it before anything changes, then the datastore delete runs.
// The root-folder form cannot be cancelled. GUI thread.
class QOvDeleteFilesFgTask : public QOvFilesFgTask
{
    Q_OBJECT
public:
    QOvDeleteFilesFgTask(const QList<QOvSdkTypedRecord>& records, const QString& parentId,
                         QOvFilesTaskManager* manager, const QString& name = QString());

protected:
    void run() override;
    void subTaskCompleted(QOvTask* subTask, bool succeeded) override;

private:
    void startDelete();

    QList<QOvSdkTypedRecord> m_records;
    QString m_parentId;
    QPointer<QOvCheckFsLocksBgTask> m_lockCheck;
};
