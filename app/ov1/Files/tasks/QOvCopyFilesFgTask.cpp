/*
 * Carries one list of records through the chain: run() hands it to the conflict task,
 * takeConflictResult() replaces it with what that task settled on, and startWork() copies what the
 * list then holds.
 */
#include "QOvCopyFilesFgTask.h"

#include "QOvCopyFilesDsTask.h"
#include "QOvDsNameConflictFgTask.h"

QOvCopyFilesFgTask::QOvCopyFilesFgTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceId,
                                       const QString& targetId, QOvFilesTaskManager* manager,
                                       const QString& name)
    : QOvConflictChainFgTask(manager, nameOr(name, QStringLiteral("QOvCopyFilesFgTask")), tr("Copying"),
                             tr("Cannot Copy File or Folder")),
      m_records(records), m_targetId(targetId), m_sourceId(sourceId)
{
}

void QOvCopyFilesFgTask::run()
{
    if (refuseIntoOwnTree(m_records, m_targetId, tr("Cannot copy folder into itself or any of its descendants.")))
        return;
    setStatusText(tr("Preparing Copy%1").arg(ellipsis()));
    if (m_targetId == m_sourceId)
        beginWork();
    else
        startConflicts(new QOvDsNameConflictFgTask(m_targetId, m_records, taskManager));
}

bool QOvCopyFilesFgTask::takeConflictResult(QOvNameConflictFgTask* conflicts)
{
    // The cast is unchecked and holds because run() starts no other kind of conflict task. An
    // empty result means nothing is left to copy, which the false below reports.
    m_records = static_cast<QOvDsNameConflictFgTask*>(conflicts)->result();
    return !m_records.isEmpty();
}

void QOvCopyFilesFgTask::startWork()
{
    startSubTask(new QOvCopyFilesDsTask(m_records, m_sourceId, m_targetId, taskManager), this);
}
