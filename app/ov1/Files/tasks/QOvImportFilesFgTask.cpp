#include "QOvImportFilesFgTask.h"

#include "QOvCopyFsFilesBgTask.h"
#include "QOvFsNameConflictFgTask.h"
#include "QOvImportFilesDsTask.h"

QOvImportFilesFgTask::QOvImportFilesFgTask(const QStringList& localPaths, const QString& targetId,
                                           const QString& localTarget, bool move, QOvFilesTaskManager* manager)
    : QOvFilesFgTask(manager, QStringLiteral("QOvImportFilesFgTask"), tr("Importing"),
                     tr("Cannot Import File or Folder")),
      m_move(move), m_localPaths(localPaths), m_targetId(targetId), m_localTarget(localTarget)
{
}

void QOvImportFilesFgTask::run()
{
    setStatusText(tr("Preparing Import%1").arg(ellipsis()));
    m_conflicts = new QOvFsNameConflictFgTask(m_targetId, m_localPaths, taskManager);
    startSubTask(m_conflicts, this);
}

void QOvImportFilesFgTask::subTaskCompleted(QOvTask* subTask, bool succeeded)
{
    if (subTask == m_conflicts && m_conflicts) {
        m_replacedCount = m_conflicts->replaced().size();
        m_localPaths = m_conflicts->result();
        m_conflicts = nullptr;
        if (succeeded && !m_localPaths.isEmpty())
            startImport();
        else
            finish();
        return;
    }
    if (!succeeded)
        noteReplacedItems(m_replacedCount);
    finish();
}

void QOvImportFilesFgTask::startImport()
{
    setStatusText(QString());
    QOvTask* work;
    if (!m_localTarget.isEmpty())
        work = new QOvCopyFsFilesBgTask(m_localPaths, m_localTarget, m_move, taskManager);
    else
        work = new QOvImportFilesDsTask(m_localPaths, m_targetId, m_move, taskManager);
    work->priority = 1;
    startSubTask(work, this);
}
