/*
 * Runs up to two subtasks in turn, the check for locked local copies and then the datastore
 * delete. m_lockCheck tells subTaskCompleted() which of the two has ended.
 */
#include "QOvDeleteFilesFgTask.h"

#include "QOvCheckFsLocksBgTask.h"
#include "QOvDeleteFilesDsTask.h"

QOvDeleteFilesFgTask::QOvDeleteFilesFgTask(const QList<QOvSdkTypedRecord>& records, const QString& parentId,
                                           QOvFilesTaskManager* manager, const QString& name)
    : QOvFilesFgTask(manager, nameOr(name, QStringLiteral("QOvDeleteFilesFgTask")),
                     parentId.isEmpty() ? tr("Stop Syncing") : tr("Deleting"),
                     parentId.isEmpty() ? tr("Error During Stop Sync") : tr("Cannot Delete File or Folder")),
      m_records(records), m_parentId(parentId)
{
    // Half a stop of a root folder's sync is worse than none or all of it.
    if (parentId.isEmpty())
        cancellable = false;
}

void QOvDeleteFilesFgTask::run()
{
    setStatusText(m_parentId.isEmpty() ? tr("Preparing to Stop Sync%1").arg(ellipsis())
                                       : tr("Preparing Delete%1").arg(ellipsis()));
    const QStringList localPaths = localPathsOfRecords(m_records);
    // With no local copies there is no file another program could hold open, so the check is
    // skipped.
    if (localPaths.isEmpty()) {
        startDelete();
        return;
    }
    m_lockCheck = new QOvCheckFsLocksBgTask(localPaths, taskManager);
    startSubTask(m_lockCheck, this);
}

void QOvDeleteFilesFgTask::subTaskCompleted(QOvTask* subTask, bool succeeded)
{
    if (subTask == m_lockCheck && m_lockCheck && succeeded) {
        // Cleared before the delete starts, so that the end of the delete cannot be taken for the
        // end of the check and start a second one.
        m_lockCheck = nullptr;
        startDelete();
        return;
    }
    // Reached when the lock check fails, so nothing was deleted, and when the delete ends,
    // whatever its result.
    finish();
}

void QOvDeleteFilesFgTask::startDelete()
{
    setStatusText(QString());
    startSubTask(new QOvDeleteFilesDsTask(m_records, m_parentId, taskManager), this);
}
