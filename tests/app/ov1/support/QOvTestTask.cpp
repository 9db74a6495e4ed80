/*
 * Runs a test's function as a task, noting the run's thread and count first, and links a sub-task
 * to its parent.
 */
#include "QOvTestTask.h"

#include <QThread>

QOvTestTask::QOvTestTask(const QString& name, int kind, Work work, const QString& errorTitle)
    : QOvTask(name, QStringLiteral("Testing"), errorTitle, kind), m_work(std::move(work))
{
}

void QOvTestTask::run()
{
    ranOn = QThread::currentThread();
    ++runs;
    // A given function must call finish or failWith itself; run finishes only a task without work.
    if (m_work)
        m_work(*this);
    else
        finish();
}

void QOvTestTask::subTaskCompleted(QOvTask* subTask, bool succeeded)
{
    subTaskEnds.append(qMakePair(subTask, succeeded));
}

void ov1StartSubTask(QOvTask* parent, QOvTask* sub)
{
    sub->isSubTask = true;
    // By signature: the base's sub-task slots are private to it.
    QObject::connect(sub, SIGNAL(sig_taskCompleted()), parent, SLOT(slot_subTaskCompleted()), Qt::QueuedConnection);
    QObject::connect(sub, SIGNAL(sig_taskUpdateStatus()), parent, SLOT(slot_subTaskUpdateStatus()));
    parent->currentSubTask = sub;
}
