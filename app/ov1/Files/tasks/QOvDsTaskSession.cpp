/*
 * Gives a datastore task its own notification policy and core session, and carries the task to its
 * end. The task's finish and cancel signals arrive here queued, so they are handled after the
 * emitting code has returned. Ending runs in a fixed order: clean-up, view, session, policy, then
 * finish.
 */
#include "QOvDsTaskSession.h"

#include "OvSession.h"
#include "OvThreadNotificationPolicy.h"
#include "QOvFilesCoreFactory.h"
#include "QOvFilesTask.h"
#include "QOvSdkThreadNotifHelper.h"
#include "QOvStrings.h"

QOvDsTaskSession::QOvDsTaskSession(QOvFilesDsTask* dsTask) : task(dsTask)
{
    QOvFilesCoreFactory& factory = QOvFilesCoreFactory::current();
    auto* helper = new QOvSdkThreadNotifHelper;
    policy = factory.createNotificationPolicy(helper);
    // Without a policy nothing has taken the helper over, so it is freed here.
    if (!policy)
        delete helper;
    session = policy ? factory.createSession(policy) : nullptr;
    // Queued: the task's signals come from this thread while a callback or
    // the task's own work is still on the stack; the session acts after.
    connect(task, &QOvFilesDsTask::sig_finishLater, this, &QOvDsTaskSession::slot_finishLater, Qt::QueuedConnection);
    connect(task, &QOvTask::sig_taskCancelled, this, &QOvDsTaskSession::slot_taskCancelled, Qt::QueuedConnection);
}

QOvDsTaskSession::~QOvDsTaskSession()
{
    delete session;
    delete policy;
}

bool QOvDsTaskSession::saveRecord(OV::OvRecord* record)
{
    return session && record && session->saveRecord(record);
}

bool QOvDsTaskSession::removeRecord(const QString& id)
{
    return session && !id.isEmpty() && session->removeRecord(ovWString(id).c_str());
}

void QOvDsTaskSession::slot_proceedLater()
{
    task->proceedLater();
}

void QOvDsTaskSession::slot_finishLater()
{
    QOvFilesDsTask* ending = task;
    // Ending happens once: a signal emitted during cleanUp must not queue a second end.
    disconnect(ending, &QOvFilesDsTask::sig_finishLater, this, &QOvDsTaskSession::slot_finishLater);
    disconnect(ending, &QOvTask::sig_taskCancelled, this, &QOvDsTaskSession::slot_taskCancelled);
    ending->cleanUp();
    ending->closeFilesView();
    // Cleared before the delete so that finish meets no dangling session; from there on only the
    // local pointer may be used.
    ending->session = nullptr;
    delete this;
    ending->finish();
}

void QOvDsTaskSession::slot_taskCancelled()
{
    disconnect(task, &QOvTask::sig_taskCancelled, this, &QOvDsTaskSession::slot_taskCancelled);
    task->onTaskCancelled();
}
