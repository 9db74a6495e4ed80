/*
 * Routes each task to one of five queues, follows it by its signals and releases it when it has
 * finished. The completion and deletion signals arrive through queued connections, so a task that
 * ends on a worker thread is still handled on the manager's own thread. One list,
 * m_statusBarTasks, decides what the status bar shows; the other, m_unfinished, decides when
 * quitting may go on. A quit wait ends through finishQuitWait, called by the last task's end or by
 * the timer, whichever comes first.
 */
#include "QOvTaskManager.h"

#include <QTimer>
#include <QWidget>

#include "QOvBoxSeam.h"
#include "QOvLoggerInterface.h"
#include "QOvTask.h"

namespace
{
// Logger levels: errors, events.
constexpr int kTaskManagerLogError = 5;
constexpr int kTaskManagerLogEvent = 6;
}

QOvTaskManager::QOvTaskManager(QObject* parent)
    : QObject(parent), m_mainWindow(qobject_cast<QWidget*>(parent))
{
}

QOvTaskManager::~QOvTaskManager() = default;

// Tasks may be added before this: they wait in their queue until its thread's loop starts. A
// thread already running keeps its priority.
void QOvTaskManager::startThreads(QThread::Priority priority)
{
    m_localQueue.startThread(priority);
    m_localHighQueue.startThread(priority);
    m_datastoreQueue.startThread(priority);
    m_datastoreHighQueue.startThread(priority);
}

// Not owned. Tasks receive the pointer in addTask, so those added earlier keep the former logger.
void QOvTaskManager::setLogger(QOvLoggerInterface* logger)
{
    m_logger = logger;
}

void QOvTaskManager::log(int level, const QString& line)
{
    // Higher numbers are more detailed: a logger at level 5 gets errors but not events.
    if (m_logger && m_logger->logLevel() >= level)
        m_logger->log(level, line);
}

// Only priority 1 is high; 0 or 2 go to the normal queue, and the foreground ignores it.
// slot_taskDelete asks again, so a task's kind and priority must not change once it is added.
QOvTaskQueue* QOvTaskManager::queueFor(int kind, int priority)
{
    const bool high = priority == 1;
    switch (kind) {
    case QOvTask::Foreground:
        return &m_foregroundQueue;
    case QOvTask::Datastore:
        return high ? &m_datastoreHighQueue : &m_datastoreQueue;
    case QOvTask::Local:
        return high ? &m_localHighQueue : &m_localQueue;
    default:
        return nullptr;
    }
}

QThread* QOvTaskManager::queueThread(int kind, int priority) const
{
    QOvTaskQueue* queue = const_cast<QOvTaskManager*>(this)->queueFor(kind, priority);
    if (!queue)
        return nullptr;
    if (queue == &m_foregroundQueue)
        return thread();
    // The foreground queue was ruled out above, so the cast holds.
    return static_cast<QOvBackgroundTaskQueue*>(queue)->workerThread();
}

void QOvTaskManager::addTask(QOvTask* task)
{
    if (!task)
        return;
    task->logger = m_logger;
    QOvTaskQueue* queue = queueFor(task->kind(), task->priority);
    if (!queue) {
        // No queue would ever run it or delete it: say so, and free it
        // unless its owner keeps it.
        log(kTaskManagerLogError, QStringLiteral("QOvTaskManager::addTask: task %1 of unknown kind %2 is not run")
                                      .arg(task->name())
                                      .arg(task->kind()));
        if (task->autoDelete)
            task->deleteLater();
        return;
    }
    // All connections and lists are set up before enqueue, because a worker may finish the task
    // before this method returns.
    track(task);
    m_unfinished.append(task);
    connect(task, &QOvTask::sig_taskCompleted, this, &QOvTaskManager::slot_taskEnded, Qt::QueuedConnection);
    // Added while quitting: it ends at once instead of running.
    if (m_quitting)
        task->cancel();
    queue->enqueue(task);
}

// Sub-tasks get only the deletion handling: no sequence number, no place in the status bar and no
// warning box when they fail.
void QOvTaskManager::track(QOvTask* task)
{
    if (!task->isSubTask) {
        connect(task, &QOvTask::sig_taskCompleted, this, &QOvTaskManager::slot_taskCompleted, Qt::QueuedConnection);
        task->sequenceNumber = m_nextSequenceNumber++;
        if (task->statusBarPriority >= 0) {
            connect(task, &QOvTask::sig_taskUpdateStatus, this, &QOvTaskManager::slot_taskUpdateStatus);
            m_statusBarTasks.append(task);
            // Only a strictly lower value takes over the shown task.
            if (!m_statusBarTask || task->statusBarPriority < m_statusBarTask->statusBarPriority) {
                m_statusBarTask = task;
                emit sig_updateStatusBar(task);
            }
        }
    }
    if (task->autoDelete)
        connect(task, &QOvTask::sig_taskDelete, this, &QOvTaskManager::slot_taskDelete, Qt::QueuedConnection);
}

void QOvTaskManager::untrack(QOvTask* task)
{
    disconnect(task, &QOvTask::sig_taskUpdateStatus, this, nullptr);
    m_statusBarTasks.removeOne(task);
    // Marks the task as no longer tracked, so slot_taskCompleted does not untrack it again after
    // the stop button did.
    task->statusBarPriority = -1;
    if (task != m_statusBarTask)
        return;
    // The lowest value left, the earliest among equals.
    m_statusBarTask = nullptr;
    // With 5, 2 and 2 left, the first 2 is shown.
    for (QOvTask* candidate : qAsConst(m_statusBarTasks)) {
        if (!m_statusBarTask || candidate->statusBarPriority < m_statusBarTask->statusBarPriority)
            m_statusBarTask = candidate;
    }
    emit sig_updateStatusBar(m_statusBarTask);
}

void QOvTaskManager::slot_cancelStatusBarTask()
{
    if (QOvTask* task = m_statusBarTask) {
        task->cancel();
        untrack(task);
    }
}

void QOvTaskManager::slot_taskCompleted()
{
    QOvTask* task = QOvTask::asTask(sender());
    if (!task)
        return;
    // A repeated signal must not report the same task twice.
    disconnect(task, &QOvTask::sig_taskCompleted, this, &QOvTaskManager::slot_taskCompleted);
    if (task->statusBarPriority >= 0)
        untrack(task);
    const QOvTaskStatus status = task->statusSnapshot();
    if (status.state != QOvTask::Failed)
        return;
    // Copied first: the box runs its own loop, in which the task's queued
    // deletion may already happen.
    const QString title = task->errorTitle();
    QOvBoxSeam::show(QOvBoxSeam::Warning, m_mainWindow, title, status.errorText);
}

void QOvTaskManager::slot_taskDelete()
{
    QOvTask* task = QOvTask::asTask(sender());
    if (!task)
        return;
    disconnect(task, &QOvTask::sig_taskDelete, this, &QOvTaskManager::slot_taskDelete);
    // A background queue passes the task through its worker first, so that it is not deleted while
    // still emitting.
    if (QOvTaskQueue* queue = queueFor(task->kind(), task->priority))
        queue->retire(task);
    else
        task->deleteLater();
}

// Progress of tasks that are not shown is dropped here.
void QOvTaskManager::slot_taskUpdateStatus()
{
    QOvTask* task = QOvTask::asTask(sender());
    if (task && task == m_statusBarTask)
        emit sig_updateStatusBar(task);
}

// Kept apart from slot_taskCompleted because sub-tasks, which that slot does not see, also hold up
// the quit.
void QOvTaskManager::slot_taskEnded()
{
    QOvTask* task = QOvTask::asTask(sender());
    if (task) {
        disconnect(task, &QOvTask::sig_taskCompleted, this, &QOvTaskManager::slot_taskEnded);
        m_unfinished.removeAll(task);
    }
    if (!m_quitDone)
        return;
    // Tasks deleted by their owners leave null entries, which would keep the list from becoming
    // empty.
    m_unfinished.removeAll(nullptr);
    if (m_unfinished.isEmpty())
        finishQuitWait(false);
}

// done must be callable: it is called unchecked, and an empty m_quitDone means that no wait is
// under way.
void QOvTaskManager::cancelAllTasks(int timeoutMs, std::function<void()> done)
{
    if (m_quitting)
        return;
    // Set before the cancels, so that a task added by one of them is cancelled in addTask; it
    // joins m_unfinished and is waited for too.
    m_quitting = true;
    m_unfinished.removeAll(nullptr);
    if (m_unfinished.isEmpty()) {
        done();
        return;
    }
    m_quitDone = std::move(done);
    log(kTaskManagerLogEvent,
        QStringLiteral("QOvTaskManager::cancelAllTasks: waiting for %1 task(s) to end").arg(m_unfinished.size()));
    // Latest first: a queue's waiting tasks came after the one it runs, and
    // are flagged before that one's cancel can free its thread to start
    // the next. A copy: a cancel may run code that adds tasks.
    const QList<QPointer<QOvTask>> tasks = m_unfinished;
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it) {
        if (*it)
            (*it)->cancel();
    }
    m_quitTimer = new QTimer(this);
    m_quitTimer->setSingleShot(true);
    connect(m_quitTimer, &QTimer::timeout, this, [this] { finishQuitWait(true); });
    m_quitTimer->start(timeoutMs);
}

void QOvTaskManager::finishQuitWait(bool timedOut)
{
    // The timer and the last task's end can both get here; the first one empties m_quitDone and
    // the other returns.
    if (!m_quitDone)
        return;
    if (timedOut) {
        for (const QPointer<QOvTask>& task : qAsConst(m_unfinished)) {
            if (task)
                log(kTaskManagerLogError,
                    QStringLiteral("QOvTaskManager::cancelAllTasks: task still running at quit: %1").arg(task->name()));
        }
    }
    // Not deleted here: this may run inside the timer's own signal.
    m_quitTimer->stop();
    m_quitTimer->deleteLater();
    m_quitTimer = nullptr;
    // Moved to a local first, so m_quitDone is already empty while done runs and no member is
    // touched after it.
    std::function<void()> done;
    done.swap(m_quitDone);
    done();
}
