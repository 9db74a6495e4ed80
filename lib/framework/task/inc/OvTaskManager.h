// Base of the task managers: a time-ordered queue of tasks and the one
// re-entrant lock that guards the queue, its counters, and the state of every
// task and group on this manager. Subclasses decide which threads run tasks.
#pragma once

#include <cstdint>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvLifecycleListener.h"
#include "OvTask.h"
#include "OvTaskQueue.h"

class OvLogger;

class OvTaskManager : public OvLifecycleListener {
public:
    // Exit status of a process ended by an exception escaping a task: the
    // failure must be visible to whoever started the process.
    static constexpr int kUnhandledExceptionExitCode = 70;

    explicit OvTaskManager(const OvString& name);
    ~OvTaskManager() override;

    void initialize() override {}
    void start() override {}
    void stop() override {}
    void cleanup() override {}
    // True on a thread that runs this manager's tasks.
    virtual bool isWorkerThread() { return false; }
    // Queues a task (set to queued by its group).
    virtual void schedule(OvTask* task) = 0;

    // Takes the head task out of the queue and runs it. The caller holds the
    // lock; it is released while the task executes and held again after.
    void executeTask();

    ACE_Recursive_Thread_Mutex& getLock() { return m_lock; }
    int getNumThreads();
    // Queue inspection; the caller holds the lock.
    size_t getQueueCount() const { return m_queue.size(); }
    OvTask* getHeadTask() const { return m_queue.front(); }

protected:
    // Stamps the next manager sequence and inserts; caller holds the lock.
    void enqueue(OvTask* task);
    // executeTask for a worker loop: an owned task that finished is not
    // deleted under the lock but handed back through *doomed; a task already
    // there is deleted while the next one runs, outside the lock.
    void executeTask(OvTask** doomed);

    static OvLogger* s_plog;
    static OvLogger* s_pperf;

    ACE_Recursive_Thread_Mutex m_lock;
    OvTaskQueue m_queue{OvTaskQueue::MANAGER};
    int m_numThreads = 1;
    uint64_t m_nextSequence = 1;
    // Set while a task that just ran is released on this thread (lock held):
    // a task scheduled then (a serial group's next) is taken by this same
    // thread as it goes back to the queue, so no other worker need be woken.
    bool m_workerTakesNext = false;

private:
    friend class OvTask;
    // Removes a queued task; caller holds the lock. False when not queued.
    bool removeFromQueue(OvTask* task);
    // The run of one task on the calling thread; entered and left with the
    // lock. doomed as for executeTask (null: delete at once).
    void runTask(OvTask* task, OvTask** doomed);
};
