/*
 * Imports in two stages: run starts the name-conflict step, and startWork then starts one subtask
 * for the paths that survived it. Between them takeConflictResult replaces the path list, so
 * startWork must not run first.
 */
#include "QOvImportFilesFgTask.h"

#include "QOvCopyFsFilesBgTask.h"
#include "QOvFsNameConflictFgTask.h"
#include "QOvImportFilesDsTask.h"

QOvImportFilesFgTask::QOvImportFilesFgTask(const QStringList& localPaths, const QString& targetId,
                                           const QString& localTarget, bool move, QOvFilesTaskManager* manager,
                                           const QString& name)
    : QOvConflictChainFgTask(manager, nameOr(name, QStringLiteral("QOvImportFilesFgTask")), tr("Importing"),
                             tr("Cannot Import File or Folder")),
      m_move(move), m_localPaths(localPaths), m_targetId(targetId), m_localTarget(localTarget)
{
}

void QOvImportFilesFgTask::run()
{
    setStatusText(tr("Preparing Import%1").arg(ellipsis()));
    startConflicts(new QOvFsNameConflictFgTask(m_targetId, m_localPaths, taskManager));
}

bool QOvImportFilesFgTask::takeConflictResult(QOvNameConflictFgTask* conflicts)
{
    // The cast holds because run passed exactly this type to startConflicts; change both together.
    m_localPaths = static_cast<QOvFsNameConflictFgTask*>(conflicts)->result();
    // False when every path was dropped, as there is nothing left to import.
    return !m_localPaths.isEmpty();
}

void QOvImportFilesFgTask::startWork()
{
    QOvTask* work;
    if (!m_localTarget.isEmpty())
        work = new QOvCopyFsFilesBgTask(m_localPaths, m_localTarget, m_move, taskManager);
    else
        work = new QOvImportFilesDsTask(m_localPaths, m_targetId, m_move, taskManager);
    // Set before the subtask is started and handed over.
    work->priority = 1;
    startSubTask(work, this);
}
