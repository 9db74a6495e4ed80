#include "QOvCopyFilesFgTask.h"

#include "QOvCopyFilesDsTask.h"
#include "QOvDsNameConflictFgTask.h"

QOvCopyFilesFgTask::QOvCopyFilesFgTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceId,
                                       const QString& targetId, QOvFilesTaskManager* manager)
    : QOvFilesFgTask(manager, QStringLiteral("QOvCopyFilesFgTask"), tr("Copying"), tr("Cannot Copy File or Folder")),
      m_records(records), m_targetId(targetId), m_sourceId(sourceId)
{
}

void QOvCopyFilesFgTask::run()
{
    if (refuseIntoOwnTree(m_records, m_targetId, tr("Cannot copy folder into itself or any of its descendants.")))
        return;
    setStatusText(tr("Preparing Copy%1").arg(ellipsis()));
    if (m_targetId == m_sourceId) {
        startCopy();
        return;
    }
    m_conflicts = new QOvDsNameConflictFgTask(m_targetId, m_records, taskManager);
    startSubTask(m_conflicts, this);
}

void QOvCopyFilesFgTask::subTaskCompleted(QOvTask* subTask, bool succeeded)
{
    if (subTask == m_conflicts && m_conflicts) {
        m_replacedCount = m_conflicts->replaced().size();
        m_records = m_conflicts->result();
        m_conflicts = nullptr;
        if (succeeded && !m_records.isEmpty())
            startCopy();
        else
            finish();
        return;
    }
    if (!succeeded)
        noteReplacedItems(m_replacedCount);
    finish();
}

void QOvCopyFilesFgTask::startCopy()
{
    setStatusText(QString());
    startSubTask(new QOvCopyFilesDsTask(m_records, m_sourceId, m_targetId, taskManager), this);
}
