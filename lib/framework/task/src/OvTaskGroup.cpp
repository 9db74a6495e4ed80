#include "OvTaskGroup.h"

#include <vector>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include "OvException.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvTaskLockGuard.h"
#include "OvTaskManager.h"
#include "OvThreadTaskManager.h"

OvLogger* OvTaskGroup::s_plog = ovGetLogger(L"framework.task_manager");
OvLogger* OvTaskGroup::s_pperf = ovGetLogger(L"perf.framework.task_manager");

OvTaskGroup::OvTaskGroup(OvTaskManager* manager, bool ownsTasks, bool serial)
    : m_manager(manager ? manager : OvThreadTaskManager::instance()), m_ownsTasks(ownsTasks), m_serial(serial)
{
    OV_LOG(s_plog, 7, L"New Task Group created");
}

OvTaskGroup::~OvTaskGroup()
{
    // Also for a group that is not started: its tasks must not keep pointing
    // at a freed group, and an owning group frees what it was given.
    shutdown();
}

void OvTaskGroup::addTask(OvTask* task)
{
    OvTaskLockGuard guard(m_manager->getLock());
    ++m_unfinished;
    if (m_waiters > 0)
        m_pending.increment();
    task->m_groupSeq = m_nextSequence++;
    m_tasks.insert(task);
    task->m_group = this;
    if (m_tasks.size() % 1000 == 0)
        OV_LOG(s_plog, 7, L"Number of tasks pending=" << m_tasks.size());
    if (!m_started)
        return;
    if (!m_serial || m_tasks.size() == 1 || m_manager->getNumThreads() == 1)
        submit(task);
}

void OvTaskGroup::submit(OvTask* task)
{
    if (task->m_state != OvTask::IDLE)
        return;
    task->m_state = OvTask::QUEUED;
    m_manager->schedule(task);
}

void OvTaskGroup::start()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
    if (m_started)
        return;
    m_started = true;
    if (m_tasks.empty())
        return;
    if (m_serial) {
        submit(m_tasks.front());
        return;
    }
    // submit may finish nothing synchronously, but copy anyway: the set must
    // not be walked while a manager could change it.
    std::vector<OvTask*> all = m_tasks.toVector();
    for (OvTask* t : all)
        submit(t);
}

bool OvTaskGroup::isStarted()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
    return m_started;
}

size_t OvTaskGroup::getNumTasks()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
    return m_tasks.size();
}

void OvTaskGroup::stop()
{
    if (isStarted())
        shutdown();
}

void OvTaskGroup::shutdown()
{
    std::vector<OvTask*> copy;
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
        m_started = false;
        m_stopping = true;
        copy = m_tasks.toVector();
    }
    // Cancelled without the lock held: cancelling a running task waits for
    // its worker, which needs the lock to finish.
    for (auto it = copy.rbegin(); it != copy.rend(); ++it)
        (*it)->cancel();
    std::vector<OvTask*> left;
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
        // Emptied before the owned tasks go: the set must not link freed tasks.
        left = m_tasks.toVector();
        m_tasks.clear();
    }
    // Freed without the manager's lock: a task's destructor may release what
    // it holds (a volume, a connection), whose locks come before the
    // manager's, which every post takes.
    if (m_ownsTasks) {
        for (OvTask* t : left)
            delete t;
    }
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
    m_stopping = false;
}

void OvTaskGroup::cancelIdleTasks(bool delayedOnly)
{
    std::vector<OvTask*> copy;
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
        copy = m_tasks.toVector();
    }
    const ACE_Time_Value now = ACE_OS::gettimeofday();
    for (OvTask* t : copy) {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
        // A task that finished meanwhile may already be gone (an owning group
        // deleted it), so membership is tested by address alone before the
        // task is touched.
        if (m_tasks.holdsAddress(t) && t->m_state != OvTask::RUNNING && (!delayedOnly || t->m_due > now))
            t->cancel();
    }
}

void OvTaskGroup::cancelDelayedTasks() { cancelIdleTasks(true); }

void OvTaskGroup::cancelPendingTasks(bool clearStarted)
{
    cancelIdleTasks(false);
    if (clearStarted) {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
        m_started = false;
    }
}

void OvTaskGroup::waitForAllTasks()
{
    OV_LOG(s_pperf, 9, L"waitForAllTasks");
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
        if (!m_started || m_unfinished == 0)
            return;
        ++m_waiters;
        m_pending.setCount(static_cast<int32_t>(m_unfinished));
    }
    m_pending.wait();
    // Taking the lock also waits out the count-down that woke this thread,
    // which runs under it, so the group may be destroyed on return.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
    --m_waiters;
}

bool OvTaskGroup::isCallerSoleWorker()
{
    return m_manager->getNumThreads() == 1 && m_manager->isWorkerThread();
}

void OvTaskGroup::deleteWhenDone()
{
    bool deleteNow = false;
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
        m_deleteWhenDone = true;
        deleteNow = m_tasks.empty();
    }
    if (deleteNow)
        delete this;
}

bool OvTaskGroup::taskFinished(OvTask* task)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
    --m_unfinished;
    if (m_waiters > 0)
        m_pending.countDown();
    task->m_group = nullptr;
    if (m_stopping)
        return false;
    m_tasks.erase(task);
    if (m_started && m_serial && !m_tasks.empty())
        submit(m_tasks.front());
    const bool owns = m_ownsTasks;
    if (m_deleteWhenDone && m_tasks.empty()) {
        guard.release();
        delete this;
    }
    return owns;
}

void OvTaskGroup::invoke(OvInvokeTaskBase* task, int flags)
{
    if ((flags & INVOKE_INLINE) && m_manager->isWorkerThread()) {
        try {
            task->execute();
        } catch (const OvException& e) {
            OV_LOG(s_plog, 1, L"Unhandled Exception: " << e);
        } catch (...) {
            OV_LOG(s_plog, 1, L"Unhandled Exception (not an OvException)");
        }
        delete task;
        return;
    }
    if (flags & INVOKE_BLOCK) {
        OvCountdown latch(1);
        task->setLatch(&latch);
        addTask(task);
        latch.wait();
        return;
    }
    addTask(task);
}
