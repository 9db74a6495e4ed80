#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>

class QOvTask;

// A first-in first-out list of tasks handed from the GUI thread to the
// thread that runs them. The mutex guards only the list and is held while
// newTask is emitted, which, connected queued, only posts an event: one
// newTask per task, so the runner takes exactly one task per event.
class QOvTaskQueue : public QObject
{
    Q_OBJECT
public:
    QOvTaskQueue() = default;
    // Deletes the tasks the manager owns (autoDelete) that are not deleted
    // yet: those never taken and, once nothing runs the queue's tasks any
    // more, those that finished but whose deletion still waits in a queued
    // signal or a posted deferred delete, which no loop serves after this.
    ~QOvTaskQueue() override;

    void enqueue(QOvTask* task);
    // The first task, or null when none waits.
    QOvTask* dequeue();
    // Deletes a task of this queue that asked for its deletion (GUI
    // thread), once whoever runs the queue's tasks is done with it.
    virtual void retire(QOvTask* task);
signals:
    void newTask();

protected:
    // Cleared by a queue whose runner may still be inside a task when the
    // queue goes: only the tasks never taken are deleted then.
    bool m_runnerStopped = true;

private:
    QMutex m_mutex;
    QList<QOvTask*> m_tasks;
    // The owned tasks that have finished (noted on the thread that finished
    // them) and are not deleted yet; guarded by m_mutex.
    QList<QPointer<QOvTask>> m_finished;
};

// The queue the GUI thread's event loop serves: its tasks run on the GUI
// thread, one per turn of the loop.
class QOvForegroundTaskQueue : public QOvTaskQueue
{
    Q_OBJECT
public:
    QOvForegroundTaskQueue();

private slots:
    void processTask();
};

// A queue served by one worker thread of its own: a plain QThread running
// its event loop, and a worker object living there that takes one task per
// newTask. Tasks queued before the thread starts wait for it.
class QOvBackgroundTaskQueue : public QOvTaskQueue
{
    Q_OBJECT
public:
    QOvBackgroundTaskQueue();
    // Asks the thread to end its loop and waits a second for the task it
    // runs. A thread stuck in a task is left running (with its worker)
    // rather than destroyed under it.
    ~QOvBackgroundTaskQueue() override;

    void startThread(QThread::Priority priority);
    // The thread the queue's tasks run on.
    QThread* workerThread() const { return m_thread; }

    // The task asked for its deletion from its finish, which the worker
    // thread may still be running: it goes only after the worker's current
    // turn has ended.
    void retire(QOvTask* task) override;

private:
    // Worker thread: hands the retired tasks to the GUI thread's deletion.
    void retireWaiting();

    QThread* m_thread;
    QObject* m_worker;
    QMutex m_retiringMutex;
    QList<QOvTask*> m_retiring;
};
