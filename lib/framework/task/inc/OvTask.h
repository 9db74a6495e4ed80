// One unit of background work: handed to a task manager through a task group,
// run once by a worker (or by the owner's thread for a manual manager). The
// manager's lock guards the state, group link and completion condition.
#pragma once

#include <cstdint>
#include <memory>

#include <ace/Condition_Recursive_Thread_Mutex.h>
#include <ace/Time_Value.h>

class OvTaskGroup;
class OvTaskManager;
class OvTask;

// A task's place in one ordered task queue (OvTaskQueue); guarded by the
// manager's lock like the rest of the task.
struct OvTaskLink {
    OvTask* prev = nullptr;
    OvTask* next = nullptr;
    bool linked = false;
};

class OvTask {
public:
    enum State { IDLE = 0, QUEUED = 1, RUNNING = 2 };

    // manager null: the shared thread task manager. delay not zero: the task
    // is due that long after now, else it is due at once (zero due time).
    explicit OvTask(int32_t priority = 0, OvTaskManager* manager = nullptr,
                    const ACE_Time_Value& delay = ACE_Time_Value::zero);
    // Cancels the task first (so a running task finishes before it goes).
    virtual ~OvTask();
    OvTask(const OvTask&) = delete;
    OvTask& operator=(const OvTask&) = delete;

    // Takes the task out of its manager's queue, or waits until its running
    // execute has returned, then releases it (which may delete it when an
    // owning group holds it). Never call it from the task's own execute, nor
    // while holding the manager lock for a task that may be running.
    virtual void cancel();
    virtual void execute() = 0;

    OvTaskManager* getManager() const { return m_manager; }
    OvTaskGroup* getGroup() const { return m_group; }
    int32_t getPriority() const { return m_priority; }
    const ACE_Time_Value& getDue() const { return m_due; }
    int getState() const { return m_state; }
    uint32_t getThread() const { return m_thread; }
    uint64_t getManagerSequence() const { return m_managerSeq; }
    uint64_t getGroupSequence() const { return m_groupSeq; }

private:
    friend class OvTaskManager;
    friend class OvTaskGroup;
    friend class OvTaskQueue;

    // After the task ran or was cancelled (manager lock held): tells its group
    // and, when the group owns it, deletes it.
    void release();
    // release without the delete: true when the caller must delete the task,
    // which nothing else refers to any more.
    bool detach();

    OvTaskManager* m_manager;
    OvTaskGroup* m_group = nullptr;
    int32_t m_priority;
    ACE_Time_Value m_due;
    int m_state = IDLE;
    uint32_t m_thread = 0;
    // Exists only while a canceller waits for the running task; shared so the
    // worker can still signal it after the canceller has gone on.
    std::shared_ptr<ACE_Condition_Recursive_Thread_Mutex> m_completion;
    uint64_t m_managerSeq = 0;
    uint64_t m_groupSeq = 0;
    OvTaskLink m_managerLink;
    OvTaskLink m_groupLink;
    // Set under the lock when a finished task is handed to its deleter: it is
    // idle, in no queue and no group, so its destructor has nothing to cancel
    // and need not take the manager's lock again.
    bool m_released = false;
};

// Due time first (the zero time before every real time), then the larger
// priority, then the smaller sequence number.
struct OvTaskManagerOrder {
    bool operator()(const OvTask* a, const OvTask* b) const;
};
struct OvTaskGroupOrder {
    bool operator()(const OvTask* a, const OvTask* b) const;
};
