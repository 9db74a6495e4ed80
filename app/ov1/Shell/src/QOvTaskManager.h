#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>

#include "QOvTaskQueue.h"

class QOvLoggerInterface;
class QOvTask;
class QTimer;
class QWidget;

// Runs the tasks that modules hand to the shell: routes each by kind and
// priority to the foreground queue (the GUI thread) or one of four
// background queues (one worker thread each), tracks the tasks the status
// bar may show and names the foremost one, cancels it on the stop button,
// reports a failed task in a warning box and deletes finished tasks. On
// quit it cancels what still runs and waits, without blocking the GUI
// thread, for the tasks to end. Child of the main window; GUI thread.
class QOvTaskManager : public QObject
{
    Q_OBJECT
public:
    explicit QOvTaskManager(QObject* parent);
    ~QOvTaskManager() override;

    // Starts the worker thread of each background queue, in queue order.
    void startThreads(QThread::Priority priority);
    void setLogger(QOvLoggerInterface* logger);
    // Takes the task: it runs on its kind's queue and, with autoDelete
    // set, is deleted after it finished. A task of unknown kind never runs;
    // it is logged and, with autoDelete set, deleted.
    void addTask(QOvTask* task);

    // The quit path: cancels every task that has not finished (queued ones
    // end without running) and calls done once all of them have signalled
    // their completion, or after timeoutMs with a log line naming each one
    // still running. done runs at once when nothing runs; a second call
    // while waiting is ignored.
    void cancelAllTasks(int timeoutMs, std::function<void()> done);

    // The task the status bar shows, or null.
    QOvTask* statusBarTask() const { return m_statusBarTask; }
    // The thread a kind and priority run on (the GUI thread for the
    // foreground); null for an unknown kind.
    QThread* queueThread(int kind, int priority) const;

public slots:
    // The status bar's stop button: cancels the shown task and moves on to
    // the next at once, while the cancelled one winds down.
    void slot_cancelStatusBarTask();

signals:
    // The task the status bar shows changed or reported progress; null
    // clears the task line.
    void sig_updateStatusBar(QOvTask* pTask);

private slots:
    void slot_taskCompleted();
    void slot_taskDelete();
    void slot_taskUpdateStatus();
    void slot_taskEnded();

private:
    QOvTaskQueue* queueFor(int kind, int priority);
    void track(QOvTask* task);
    void untrack(QOvTask* task);
    void log(int level, const QString& line);
    void finishQuitWait(bool timedOut);

    QOvForegroundTaskQueue m_foregroundQueue;
    QOvBackgroundTaskQueue m_localQueue;
    QOvBackgroundTaskQueue m_localHighQueue;
    QOvBackgroundTaskQueue m_datastoreQueue;
    QOvBackgroundTaskQueue m_datastoreHighQueue;
    int m_nextSequenceNumber = 0;
    // Tracked tasks with a status-bar priority, in arrival order.
    QList<QOvTask*> m_statusBarTasks;
    QOvLoggerInterface* m_logger = nullptr;
    QWidget* m_mainWindow = nullptr;
    QOvTask* m_statusBarTask = nullptr;
    // Every routed task, sub-tasks too, until it signals its completion;
    // guarded pointers, since a task without autoDelete is its owner's to
    // delete.
    QList<QPointer<QOvTask>> m_unfinished;
    // Set by the quit path's first call and never cleared: the process is
    // ending, so later tasks end at once and later calls are ignored.
    bool m_quitting = false;
    // What runs when the quit wait ends; empty when no wait is under way.
    std::function<void()> m_quitDone;
    QTimer* m_quitTimer = nullptr;
};
