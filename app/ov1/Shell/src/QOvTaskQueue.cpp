#include "QOvTaskQueue.h"

#include <QMutexLocker>

#include "QOvTask.h"

namespace
{
// Teardown waits this long for a worker thread's current task.
constexpr unsigned long kTaskQueueStopWaitMs = 1000;

// Lives on a background queue's thread and runs its tasks there.
class QOvTaskQueueWorker : public QObject
{
public:
    explicit QOvTaskQueueWorker(QOvTaskQueue* queue) : m_queue(queue) {}

    void taskQueued()
    {
        if (QOvTask* task = m_queue->dequeue())
            task->execute();
    }

private:
    QOvTaskQueue* m_queue;
};
}

void QOvTaskQueue::enqueue(QOvTask* task)
{
    if (task->autoDelete) {
        // Direct: noted on the finishing thread, before the queued deletion
        // that may never be served if the manager goes first.
        connect(task, &QOvTask::sig_taskDelete, this, [this, task] {
            QMutexLocker lock(&m_mutex);
            m_finished.removeAll(nullptr);
            m_finished.append(task);
        }, Qt::DirectConnection);
    }
    QMutexLocker lock(&m_mutex);
    m_tasks.append(task);
    emit newTask();
}

QOvTask* QOvTaskQueue::dequeue()
{
    QMutexLocker lock(&m_mutex);
    return m_tasks.isEmpty() ? nullptr : m_tasks.takeFirst();
}

QOvTaskQueue::~QOvTaskQueue()
{
    // A background queue's thread has stopped taking tasks by now (its
    // destructor ran first); a task it may still run is no longer listed.
    QList<QOvTask*> tasks;
    QList<QPointer<QOvTask>> finished;
    {
        QMutexLocker lock(&m_mutex);
        tasks.swap(m_tasks);
        finished.swap(m_finished);
    }
    for (QOvTask* task : qAsConst(tasks)) {
        if (task->autoDelete)
            delete task;
    }
    if (!m_runnerStopped)
        return;
    // Guarded: a task deleted above, or by another's deletion, is null.
    for (const QPointer<QOvTask>& task : qAsConst(finished))
        delete task.data();
}

void QOvTaskQueue::retire(QOvTask* task)
{
    task->deleteLater();
}

QOvForegroundTaskQueue::QOvForegroundTaskQueue()
{
    // Queued even though both ends live on the GUI thread: addTask returns
    // before the task runs, as it does for the background queues.
    connect(this, &QOvTaskQueue::newTask, this, &QOvForegroundTaskQueue::processTask, Qt::QueuedConnection);
}

void QOvForegroundTaskQueue::processTask()
{
    if (QOvTask* task = dequeue())
        task->execute();
}

QOvBackgroundTaskQueue::QOvBackgroundTaskQueue()
    : m_thread(new QThread), m_worker(new QOvTaskQueueWorker(this))
{
    m_thread->setObjectName(QStringLiteral("QOvTaskThread"));
    // Moved before the thread runs: newTask events posted meanwhile move
    // with the worker and are served once the thread's loop starts.
    m_worker->moveToThread(m_thread);
    auto* worker = static_cast<QOvTaskQueueWorker*>(m_worker);
    connect(this, &QOvTaskQueue::newTask, worker, [worker] { worker->taskQueued(); }, Qt::QueuedConnection);
}

QOvBackgroundTaskQueue::~QOvBackgroundTaskQueue()
{
    m_thread->quit();
    if (!m_thread->isRunning() || m_thread->wait(kTaskQueueStopWaitMs)) {
        delete m_worker;
        delete m_thread;
        // The thread has stopped: the retiring tasks are among the finished
        // ones the base deletes.
        return;
    }
    m_runnerStopped = false;
}

void QOvBackgroundTaskQueue::retire(QOvTask* task)
{
    {
        QMutexLocker lock(&m_retiringMutex);
        m_retiring.append(task);
    }
    // Queued behind the worker's current turn, which may still be inside
    // the task's finish emitting the signal that asked for this: deleting
    // the task from the GUI thread meanwhile would pull it from under the
    // emitting thread.
    QMetaObject::invokeMethod(m_worker, [this] { retireWaiting(); }, Qt::QueuedConnection);
}

void QOvBackgroundTaskQueue::retireWaiting()
{
    QList<QOvTask*> retiring;
    {
        QMutexLocker lock(&m_retiringMutex);
        retiring.swap(m_retiring);
    }
    // The tasks live on the GUI thread: deleted there, at its next turn.
    for (QOvTask* task : qAsConst(retiring))
        task->deleteLater();
}

void QOvBackgroundTaskQueue::startThread(QThread::Priority priority)
{
    if (!m_thread->isRunning())
        m_thread->start(priority);
}
