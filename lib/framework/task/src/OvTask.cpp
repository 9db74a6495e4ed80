/*
 * Covers a task's due time, its cancellation and its hand-back to the group, plus the two orders
 * for sorting tasks. State changes here happen under the manager's lock, which cancel shares with
 * the worker running the task.
 */
#include "OvTask.h"

#include <ace/Guard_T.h>

#include "OvLog.h"
#include "OvPlatformSystem.h"
#include "OvTaskGroup.h"
#include "OvTaskManager.h"
#include "OvThreadTaskManager.h"

OvTask::OvTask(int32_t priority, OvTaskManager* manager, const ACE_Time_Value& delay)
    : m_manager(manager ? manager : OvThreadTaskManager::instance()), m_priority(priority)
{
    // With no delay m_due stays zero, which the queues read as ready at once.
    if (delay != ACE_Time_Value::zero)
        m_due = ACE_OS::gettimeofday() + delay;
}

OvTask::~OvTask()
{
    if (!m_released)
        OvTask::cancel();
    m_completion.reset();
}

void OvTask::cancel()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_manager->getLock());
    if (m_state != IDLE)
        m_manager->removeFromQueue(this);
    if (m_state == RUNNING) {
        auto completion = std::make_shared<ACE_Condition_Recursive_Thread_Mutex>(m_manager->getLock());
        // Seeing m_completion set, the worker only broadcasts and leaves the release to this
        // thread. A task must not cancel itself while executing, as this wait would never end.
        m_completion = completion;
        while (m_state == RUNNING)
            completion->wait();
        m_completion.reset();
    }
    m_state = IDLE;
    m_thread = 0;
    // Comes last because an owning group makes this delete the task.
    release();
}

void OvTask::release()
{
    if (detach())
        delete this;
}

bool OvTask::detach()
{
    OvTaskGroup* group = m_group;
    if (!group || !group->taskFinished(this))
        return false;
    m_released = true;
    return true;
}

bool OvTaskManagerOrder::operator()(const OvTask* a, const OvTask* b) const
{
    if (a->getDue() != b->getDue())
        return a->getDue() < b->getDue();
    // Higher numbers win: at equal due times, priority 5 precedes 3.
    if (a->getPriority() != b->getPriority())
        return a->getPriority() > b->getPriority();
    return a->getManagerSequence() < b->getManagerSequence();
}

bool OvTaskGroupOrder::operator()(const OvTask* a, const OvTask* b) const
{
    if (a->getDue() != b->getDue())
        return a->getDue() < b->getDue();
    if (a->getPriority() != b->getPriority())
        return a->getPriority() > b->getPriority();
    return a->getGroupSequence() < b->getGroupSequence();
}
