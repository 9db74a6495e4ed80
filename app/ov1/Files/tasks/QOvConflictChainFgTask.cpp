/*
 * Runs a name-conflict sub-task and then a work sub-task, and tells their completions apart by
 * m_conflicts and m_working. When the conflict step succeeds and takeConflictResult() agrees,
 * beginWork() starts the work; otherwise the chain ends. A completion that belongs to neither step
 * goes to earlierStepCompleted().
 */
#include "QOvConflictChainFgTask.h"

#include "QOvFilesSdkUtil.h"
#include "QOvNameConflictFgTask.h"

QOvConflictChainFgTask::QOvConflictChainFgTask(QOvFilesTaskManager* manager, const QString& name,
                                               const QString& title, const QString& errorTitle)
    : QOvFilesFgTask(manager, name, title, errorTitle)
{
}

void QOvConflictChainFgTask::startConflicts(QOvNameConflictFgTask* conflicts)
{
    m_conflicts = conflicts;
    startSubTask(conflicts, this);
}

void QOvConflictChainFgTask::beginWork()
{
    // Set before startWork(), so a completion that arrives from inside that call already counts as
    // the work's.
    m_working = true;
    setStatusText(QString());
    startWork();
}

void QOvConflictChainFgTask::subTaskCompleted(QOvTask* subTask, bool succeeded)
{
    if (m_conflicts && subTask == m_conflicts) {
        QOvNameConflictFgTask* conflicts = m_conflicts;
        m_conflicts = nullptr;
        // Read now, while the conflict task is at hand, because the number is needed only if the
        // work fails later.
        m_replacedCount = conflicts->replaced().size();
        if (succeeded && takeConflictResult(conflicts))
            beginWork();
        else
            finish();
        return;
    }
    if (m_working) {
        // The note must be in the status before finish() ends the task.
        if (!succeeded)
            noteReplacedItems(m_replacedCount);
        finish();
        return;
    }
    earlierStepCompleted(subTask, succeeded);
}

void QOvConflictChainFgTask::earlierStepCompleted(QOvTask*, bool)
{
    finish();
}

bool QOvConflictChainFgTask::refuseIntoOwnTree(const QList<QOvSdkTypedRecord>& records, const QString& targetId,
                                       const QString& reason)
{
    QOvFilesSdkUtil* util = sdkUtil();
    for (const QOvSdkTypedRecord& record : records) {
        if (record.type != QOvSdkTypedRecord::OvFolder)
            continue;
        if (record.id == targetId || (util && util->isUnder(record.id, targetId))) {
            fail(reason);
            finish();
            return true;
        }
    }
    return false;
}

void QOvConflictChainFgTask::noteReplacedItems(int replacedCount)
{
    const QOvTaskStatus status = statusSnapshot();
    if (replacedCount <= 0 || (status.state != Failed && status.state != Cancelled))
        return;
    const QString note = tr("The items it was to replace had already been moved to 'Deleted Files'; restore them "
                            "from there if needed.");
    // The state stays as it was and only the text changes; with no error text the note stands
    // alone.
    setState(status.state, status.errorText.isEmpty() ? note : status.errorText + QStringLiteral("  ") + note);
}
