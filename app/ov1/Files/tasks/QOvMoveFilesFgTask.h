#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

class QOvCheckFsLocksBgTask;
class QOvDsNameConflictFgTask;

// Moving account items into a folder, or into 'Deleted Files' (a delete
// the user can undo): refused at once into the items' own tree and within
// 'Deleted Files'; local copies in use by another program stop it before
// anything changes; name conflicts are settled except for 'Deleted Files';
// then the datastore move runs. GUI thread.
class QOvMoveFilesFgTask : public QOvFilesFgTask
{
    Q_OBJECT
public:
    QOvMoveFilesFgTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceId, const QString& targetId,
                       QOvFilesTaskManager* manager);

    QList<QOvSdkTypedRecord> records() const { return m_records; }

protected:
    void run() override;
    void subTaskCompleted(QOvTask* subTask, bool succeeded) override;

private:
    bool toDeletedFiles() const;
    bool sourceInDeletedFiles() const;
    void afterLockCheck();
    void startMove();

    QList<QOvSdkTypedRecord> m_records;
    QStringList m_localPaths;
    QString m_sourceId;
    QString m_targetId;
    QString m_binId;
    QPointer<QOvCheckFsLocksBgTask> m_lockCheck;
    QPointer<QOvDsNameConflictFgTask> m_conflicts;
    int m_replacedCount = 0;
};
