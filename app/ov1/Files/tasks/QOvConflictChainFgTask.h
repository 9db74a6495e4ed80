#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

class QOvNameConflictFgTask;

// The common course of the chains that bring items into a folder (copy,
// move, import): a name-conflict step, then the work step with what the
// user let go ahead. When the work then fails, the items already replaced
// are named in the reason. GUI thread.
class QOvConflictChainFgTask : public QOvFilesFgTask
{
    Q_OBJECT
public:
    QOvConflictChainFgTask(QOvFilesTaskManager* manager, const QString& name, const QString& title,
                           const QString& errorTitle);

protected:
    void subTaskCompleted(QOvTask* subTask, bool succeeded) override;

    void startConflicts(QOvNameConflictFgTask* conflicts);
    // The work step: the chain's own text is let go so that its display
    // follows the work's progress.
    void beginWork();
    // Takes over what goes ahead; false when nothing does.
    virtual bool takeConflictResult(QOvNameConflictFgTask* conflicts) = 0;
    // Starts the work step as a sub-task.
    virtual void startWork() = 0;
    // A step before the conflicts ended (the move's lock check).
    virtual void earlierStepCompleted(QOvTask* subTask, bool succeeded);
    // A folder among the records that is the target or holds it: the task
    // fails with reason and ends at once, and true is returned.
    bool refuseIntoOwnTree(const QList<QOvSdkTypedRecord>& records, const QString& targetId, const QString& reason);

private:
    // After a replace, the old items already sit in 'Deleted Files': a work
    // step that then failed or was cancelled says so in its reason, so the
    // user knows where they went.
    void noteReplacedItems(int replacedCount);

    QPointer<QOvNameConflictFgTask> m_conflicts;
    bool m_working = false;
    int m_replacedCount = 0;
};
