#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "QOvConflictChainFgTask.h"
#include "QOvSdkTypedRecord.h"

// Moving account items into a folder, or into 'Deleted Files' (a delete
// the user can undo): refused at once into the items' own tree and within
// 'Deleted Files'; local copies in use by another program stop it before
// anything changes; name conflicts are settled except for 'Deleted Files';
// then the datastore move runs. GUI thread.
class QOvMoveFilesFgTask : public QOvConflictChainFgTask
{
    Q_OBJECT
public:
    QOvMoveFilesFgTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceId, const QString& targetId,
                       QOvFilesTaskManager* manager, const QString& name = QString());

    QList<QOvSdkTypedRecord> records() const { return m_records; }

protected:
    void run() override;
    bool takeConflictResult(QOvNameConflictFgTask* conflicts) override;
    void startWork() override;
    void earlierStepCompleted(QOvTask* subTask, bool succeeded) override;

private:
    bool toDeletedFiles() const;
    bool sourceInDeletedFiles() const;
    void afterLockCheck();

    QList<QOvSdkTypedRecord> m_records;
    QStringList m_localPaths;
    QString m_sourceId;
    QString m_targetId;
    QString m_binId;
};
