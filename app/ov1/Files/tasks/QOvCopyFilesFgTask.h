#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

class QOvDsNameConflictFgTask;

// Copying account items into a folder: refused at once into the items' own
// tree; otherwise the name conflicts are settled (not for a copy inside
// one folder, which names the duplicates itself), then the datastore copy
// runs. GUI thread.
class QOvCopyFilesFgTask : public QOvFilesFgTask
{
    Q_OBJECT
public:
    QOvCopyFilesFgTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceId, const QString& targetId,
                       QOvFilesTaskManager* manager);

protected:
    void run() override;
    void subTaskCompleted(QOvTask* subTask, bool succeeded) override;

private:
    void startCopy();

    QList<QOvSdkTypedRecord> m_records;
    QString m_targetId;
    QString m_sourceId;
    QPointer<QOvDsNameConflictFgTask> m_conflicts;
    int m_replacedCount = 0;
};
