#pragma once

#include <QList>
#include <QString>

#include "QOvConflictChainFgTask.h"
#include "QOvSdkTypedRecord.h"

// Copying account items into a folder: refused at once into the items' own
// tree; otherwise the name conflicts are settled (not for a copy inside
// one folder, which names the duplicates itself), then the datastore copy
// runs. GUI thread.
class QOvCopyFilesFgTask : public QOvConflictChainFgTask
{
    Q_OBJECT
public:
    QOvCopyFilesFgTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceId, const QString& targetId,
                       QOvFilesTaskManager* manager, const QString& name = QString());

protected:
    void run() override;
    bool takeConflictResult(QOvNameConflictFgTask* conflicts) override;
    void startWork() override;

private:
    QList<QOvSdkTypedRecord> m_records;
    QString m_targetId;
    QString m_sourceId;
};
