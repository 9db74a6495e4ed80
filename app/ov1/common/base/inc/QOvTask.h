#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

class QOvLoggerInterface;

// Progress and outcome of a task: a plain value copied whole, so a reader
// on another thread always sees one consistent block (progress never from
// one update and total from another).
struct QOvTaskStatus
{
    // The task shows a text of its own: displays show a busy bar instead of
    // progress of total, and the task stops mirroring its sub-task.
    bool textSet = false;
    int progress = 0;
    // Never 0, so a display of a task that has not started shows 0 of 1.
    int total = 1;
    int state = 0;
    QString text;
    QString text2;
    // Reason of the last cancellation or failure; the failure box's body.
    QString errorText;
};

// Base of every unit of work the user interface starts. Created on the GUI
// thread by the plug-in and handed to the shell, whose queues call execute
// on the thread of the task's kind; the object itself stays on the GUI
// thread, so its queued slots run there. The status block and the cancel
// flag each have their own mutex and are read by other threads only through
// statusSnapshot and checkCancelled; signals are emitted with no mutex held.
// Lock order: a parent's status mutex before its sub-task's; no two cancel
// mutexes are ever held together.
class QOvTask : public QObject
{
    Q_OBJECT
public:
    // Which shell queue runs the task; any other value is run nowhere.
    enum Kind { Foreground = 0, Datastore = 1, Local = 2 };
    enum State { New = 0, Started = 1, Completed = 2, Cancelled = 3, Failed = 4 };

    // The fraction setProgress expresses its value in.
    static constexpr int ProgressScale = 2048;

    QOvTask(const QString& name, const QString& title, const QString& errorTitle, int kind);
    // Releases only the task's own members: a running sub-task is neither
    // cancelled nor deleted here.
    ~QOvTask() override;

    // Shell side: called by a queue on the thread that runs the task. A
    // task cancelled while queued finishes without running; otherwise it
    // is Started and run. run itself finishes the task.
    void execute();

    // Any thread. Sets the cancel flag once; a task still New or Started
    // cancels its current sub-task and emits sig_taskCancelled. Never
    // changes the state: run notices the request through checkCancelled.
    void cancel();
    // True (and the state Cancelled) once a cancel was requested.
    bool checkCancelled();
    // Completes a Started task, then in every state emits sig_taskCompleted
    // and sig_taskDelete, in that order.
    void finish();
    // Marks the task Failed; an empty reason keeps the previous errorText.
    void fail(const QString& reason);
    // Stores the state (and a non-empty reason) and logs it; enforces no
    // order between states.
    void setState(int state, const QString& reason);

    // A non-empty text is stored and shown instead of progress; an empty
    // one makes the task mirror its sub-task again, silently.
    void setStatusText(const QString& text);
    // value is out of ProgressScale.
    void setProgress(const QString& text, const QString& text2, int value);
    void setProgressItem(const QString& text, const QString& text2);
    void incrementProgress();
    void setProgressTotal(int total);
    QOvTaskStatus statusSnapshot() const;

    QString name() const;
    QString title() const;
    QString errorTitle() const;
    int kind() const { return m_kind; }

    // The object when it is a task (the task manager's view of sender()).
    static QOvTask* asTask(QObject* object);

    // Set by the subclass after construction, before the task is added.
    bool autoDelete = true;
    bool cancellable = true;
    bool isSubTask = false;
    // -1: never in the status bar; otherwise the lowest value is shown.
    int statusBarPriority = -1;
    // Given by the shell's task manager when it starts tracking the task.
    int sequenceNumber = -1;
    // Set by the shell when the task is added, before any state change.
    QOvLoggerInterface* logger = nullptr;
    // 1 puts a datastore or local task on its kind's high-priority queue.
    int priority = 0;
    // The sub-task now running on this task's behalf (GUI thread).
    QOvTask* currentSubTask = nullptr;

signals:
    void sig_taskCancelled();
    void sig_taskDelete();
    void sig_taskCompleted();
    void sig_taskUpdateStatus();

protected:
    // Called on the GUI thread when a sub-task ended; succeeded only when
    // it Completed and this task was not cancelled meanwhile.
    virtual void subTaskCompleted(QOvTask* subTask, bool succeeded);
    // The work; every path ends with finish (after fail on failure).
    virtual void run() = 0;

private slots:
    void slot_subTaskCompleted();
    void slot_subTaskUpdateStatus();

private:
    void logState(int state, const QString& reason);

    bool m_cancelRequested = false;
    mutable QMutex m_cancelMutex;
    mutable QMutex m_statusMutex;
    QOvTaskStatus m_status;
    const QString m_errorTitle;
    const QString m_name;
    const QString m_title;
    const int m_kind;
};
