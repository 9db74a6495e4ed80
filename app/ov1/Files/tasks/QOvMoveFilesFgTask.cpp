#include "QOvMoveFilesFgTask.h"

#include "QOvCheckFsLocksBgTask.h"
#include "QOvDsNameConflictFgTask.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFilesTaskManager.h"
#include "QOvFolderTreeManager.h"
#include "QOvInternalTreeTopLevelFolder.h"
#include "QOvMoveFilesDsTask.h"

namespace {

QString recycleBinOf(QOvFilesTaskManager* manager)
{
    QOvFilesSdkUtil* util = manager ? manager->sdkUtil() : nullptr;
    return util ? util->recycleBinFolderId() : QString();
}

} // namespace

QOvMoveFilesFgTask::QOvMoveFilesFgTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceId,
                                       const QString& targetId, QOvFilesTaskManager* manager)
    : QOvFilesFgTask(manager, QStringLiteral("QOvMoveFilesFgTask"),
                     !targetId.isEmpty() && targetId == recycleBinOf(manager) ? tr("Deleting") : tr("Moving"),
                     tr("Cannot Move File or Folder")),
      m_records(records), m_sourceId(sourceId), m_targetId(targetId), m_binId(recycleBinOf(manager))
{
}

bool QOvMoveFilesFgTask::toDeletedFiles() const
{
    return !m_binId.isEmpty() && m_targetId == m_binId;
}

bool QOvMoveFilesFgTask::sourceInDeletedFiles() const
{
    if (m_sourceId == m_binId)
        return true;
    // Asked of the tree both ways: through the utility's look-up (parents
    // and synced paths) and through the tree's own Deleted Files item.
    QOvFilesSdkUtil* util = sdkUtil();
    if (util && util->isUnder(m_binId, m_sourceId))
        return true;
    QOvFilesManager* manager = filesManager();
    QOvFolderTreeManager* tree = manager ? manager->treeManager() : nullptr;
    QOvInternalTreeTopLevelFolder* bin = tree ? tree->recycleBinTopFolder() : nullptr;
    return bin && tree->isItemUnder(m_sourceId, bin);
}

void QOvMoveFilesFgTask::run()
{
    if (refuseIntoOwnTree(m_records, m_targetId, tr("Cannot move folder into itself or any of its descendants.")))
        return;
    if (toDeletedFiles()) {
        if (sourceInDeletedFiles()) {
            fail(tr("Moving files and folders within the 'Deleted Files' folder is not permitted."));
            finish();
            return;
        }
        setStatusText(tr("Preparing Delete..."));
    } else {
        setStatusText(tr("Preparing Move..."));
    }
    m_localPaths = localPathsOfRecords(m_records);
    if (m_localPaths.isEmpty()) {
        afterLockCheck();
        return;
    }
    m_lockCheck = new QOvCheckFsLocksBgTask(m_localPaths, taskManager);
    startSubTask(m_lockCheck, this);
}

void QOvMoveFilesFgTask::afterLockCheck()
{
    // Into 'Deleted Files' nothing is asked: it keeps every name.
    if (toDeletedFiles()) {
        startMove();
        return;
    }
    m_conflicts = new QOvDsNameConflictFgTask(m_targetId, m_records, taskManager);
    startSubTask(m_conflicts, this);
}

void QOvMoveFilesFgTask::subTaskCompleted(QOvTask* subTask, bool succeeded)
{
    if (subTask == m_lockCheck && m_lockCheck) {
        m_lockCheck = nullptr;
        if (succeeded)
            afterLockCheck();
        else
            finish();
        return;
    }
    if (subTask == m_conflicts && m_conflicts) {
        m_replacedCount = m_conflicts->replaced().size();
        const QList<QOvSdkTypedRecord> kept = m_conflicts->result();
        m_conflicts = nullptr;
        if (!succeeded || kept.isEmpty()) {
            finish();
            return;
        }
        // The local paths follow the records that go ahead.
        if (kept.size() != m_records.size())
            m_localPaths = localPathsOfRecords(kept);
        m_records = kept;
        startMove();
        return;
    }
    if (!succeeded)
        noteReplacedItems(m_replacedCount);
    finish();
}

void QOvMoveFilesFgTask::startMove()
{
    setStatusText(QString());
    startSubTask(new QOvMoveFilesDsTask(m_records, m_sourceId, m_targetId, m_localPaths, taskManager), this);
}
