/*
 * Leads a move through its steps, each started when the one before has ended. run refuses what may
 * not be moved and has local copies checked for locks; afterLockCheck then settles name conflicts
 * or goes straight to the work, and startWork hands over to the datastore task. m_records and
 * m_localPaths pass through all of this and must stay parallel, since that task pairs them by
 * index.
 */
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

// The base class is built before m_binId is set, so the title asks recycleBinOf with the parameter
// instead of calling toDeletedFiles.
QOvMoveFilesFgTask::QOvMoveFilesFgTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceId,
                                       const QString& targetId, QOvFilesTaskManager* manager,
                                       const QString& name)
    : QOvConflictChainFgTask(manager, nameOr(name, QStringLiteral("QOvMoveFilesFgTask")),
                             !targetId.isEmpty() && targetId == recycleBinOf(manager) ? tr("Deleting")
                                                                                      : tr("Moving"),
                             tr("Cannot Move File or Folder")),
      m_records(records), m_sourceId(sourceId), m_targetId(targetId), m_binId(recycleBinOf(manager))
{
}

bool QOvMoveFilesFgTask::toDeletedFiles() const
{
    // Without a known bin id the answer is no; otherwise an empty target would equal an empty bin
    // and pass for a delete.
    return !m_binId.isEmpty() && m_targetId == m_binId;
}

bool QOvMoveFilesFgTask::sourceInDeletedFiles() const
{
    // run asks this only once toDeletedFiles holds, so m_binId is not empty here and two empty ids
    // cannot match.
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
    // With no local copies there is nothing that could be locked, so the next step is called
    // directly.
    if (m_localPaths.isEmpty()) {
        afterLockCheck();
        return;
    }
    startSubTask(new QOvCheckFsLocksBgTask(m_localPaths, taskManager), this);
}

void QOvMoveFilesFgTask::earlierStepCompleted(QOvTask*, bool succeeded)
{
    // The lock check: an item in use stops the move before anything changed.
    if (succeeded)
        afterLockCheck();
    else
        finish();
}

// The first branch also ends a recursion: the conflict step moves replaced items with another task
// of this class aimed at 'Deleted Files', which must not start a conflict step again.
void QOvMoveFilesFgTask::afterLockCheck()
{
    // Into 'Deleted Files' nothing is asked: it keeps every name.
    if (toDeletedFiles())
        beginWork();
    else
        startConflicts(new QOvDsNameConflictFgTask(m_targetId, m_records, taskManager));
}

bool QOvMoveFilesFgTask::takeConflictResult(QOvNameConflictFgTask* conflicts)
{
    // The cast is unchecked and relies on afterLockCheck starting no other kind of conflict task.
    const QList<QOvSdkTypedRecord> kept = static_cast<QOvDsNameConflictFgTask*>(conflicts)->result();
    // The local paths follow the records that go ahead, item for item.
    if (kept.size() != m_records.size())
        m_localPaths = localPathsOfRecords(kept);
    // Overwritten only after the sizes were compared. If two of three records are kept, the paths
    // have been read anew, so index 1 means the same item in both lists.
    m_records = kept;
    return !m_records.isEmpty();
}

void QOvMoveFilesFgTask::startWork()
{
    startSubTask(new QOvMoveFilesDsTask(m_records, m_sourceId, m_targetId, m_localPaths, taskManager), this);
}
