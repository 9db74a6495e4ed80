// The set of tasks one owner adds to one task manager. Decides when they are
// handed to the manager (all at once, or one at a time when serial), counts
// the unfinished ones for waitForAllTasks, and, when it owns its tasks,
// deletes each when it finishes. Has no lock of its own: everything is
// guarded by its manager's lock.
#pragma once

#include <cstdint>

#include "OvCountdown.h"
#include "OvTask.h"
#include "OvTaskQueue.h"

class OvInvokeTaskBase;
class OvLogger;
class OvTaskManager;

class OvTaskGroup {
public:
    enum InvokeFlags { INVOKE_INLINE = 1, INVOKE_BLOCK = 2 };

    // manager null: the shared thread task manager. Not started.
    OvTaskGroup(OvTaskManager* manager, bool ownsTasks, bool serial);
    // Cancels every task left (waiting for running ones); an owning group
    // deletes them, even when it was never started.
    ~OvTaskGroup();
    OvTaskGroup(const OvTaskGroup&) = delete;
    OvTaskGroup& operator=(const OvTaskGroup&) = delete;

    void addTask(OvTask* task);
    void start();
    // Cancels every task (waiting for running ones), deletes owned ones and
    // empties the group; it is then not started.
    void stop();
    bool isStarted();
    size_t getNumTasks();
    // Cancels the tasks that are not running; with clearStarted the group is
    // then not started.
    void cancelPendingTasks(bool clearStarted);
    // Cancels the tasks that are not running and wait for a due time still
    // ahead (a retry after a back-off): waitForAllTasks then returns once
    // the tasks due now have run, instead of when the last delay is over.
    void cancelDelayedTasks();
    // Returns when every task added has finished; at once when not started.
    // Never returns when isCallerSoleWorker and a task is left: ask first.
    void waitForAllTasks();
    // True on the one thread that runs this group's manager's tasks (the
    // program's notification thread of a manual manager, or the worker of a
    // one-thread manager): no other thread can run a task queued here, so
    // waiting there for one would never end.
    bool isCallerSoleWorker();
    // The group frees itself when its last task finishes, or now when empty.
    void deleteWhenDone();
    // Runs an invoke task by flags: INVOKE_INLINE on one of the manager's own
    // threads runs it now and deletes it; else INVOKE_BLOCK adds it and waits
    // until it has run; else just adds it.
    void invoke(OvInvokeTaskBase* task, int flags);

    OvTaskManager* getManager() const { return m_manager; }
    bool ownsTasks() const { return m_ownsTasks; }
    bool isSerial() const { return m_serial; }

private:
    friend class OvTask;
    // A task ran or was cancelled (manager lock held). True when the caller
    // must delete the task.
    bool taskFinished(OvTask* task);
    // Hands an idle task to the manager; the caller holds the lock.
    void submit(OvTask* task);
    // The work of stop, whether started or not.
    void shutdown();
    // Cancels the tasks that are not running, only the delayed ones when
    // delayedOnly.
    void cancelIdleTasks(bool delayedOnly);

    static OvLogger* s_plog;
    static OvLogger* s_pperf;

    OvTaskQueue m_tasks{OvTaskQueue::GROUP};
    OvTaskManager* m_manager;
    bool m_ownsTasks;
    bool m_serial;
    bool m_started = false;
    bool m_stopping = false;
    bool m_deleteWhenDone = false;
    // Tasks added and not finished. The latch mirrors the count only while a
    // thread waits for all tasks: counting a latch (its own lock) for every
    // task would lengthen every hold of the manager's lock.
    int64_t m_unfinished = 0;
    int m_waiters = 0;
    OvCountdown m_pending{0};
    uint64_t m_nextSequence = 1;
};
