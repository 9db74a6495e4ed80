/*
 * Queues tasks for a thread reached through the helper instead of running workers of its own.
 * Scheduling and start notify the helper, and delayed wake-ups go through a task group on the
 * shared thread pool that calls the same helper.
 */
#include "OvManualTaskManager.h"

#include <ace/Guard_T.h>

#include "OvInvokeTask.h"
#include "OvManualTaskHelper.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"

OvManualTaskManager::OvManualTaskManager(OvManualTaskHelper* helper)
    : OvTaskManager(L"OvManualTaskManager"), m_helper(helper),
      m_wakeupGroup(std::make_unique<OvTaskGroup>(OvThreadTaskManager::instance(), true, true))
{
    m_wakeupGroup->start();
}

OvManualTaskManager::~OvManualTaskManager()
{
    m_wakeupGroup->stop();
    m_wakeupGroup.reset();
}

void OvManualTaskManager::start()
{
    m_helper->notificationsPending();
}

bool OvManualTaskManager::isWorkerThread()
{
    return m_helper->isNotificationThread();
}

void OvManualTaskManager::schedule(OvTask* task)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    enqueue(task);
    // Only the step from empty to one task notifies; a second task queued behind it adds no
    // notice, so the notified thread must look for more than one.
    if (m_queue.size() == 1)
        m_helper->notificationsPending();
}

void OvManualTaskManager::wakeOwner(OvManualTaskHelper* helper)
{
    helper->notificationsPending();
}

void OvManualTaskManager::scheduleWakeup(const ACE_Time_Value& delay)
{
    m_wakeupGroup->addTask(new OvInvoke1Task<void (*)(OvManualTaskHelper*), OvManualTaskHelper*>(
        m_wakeupGroup.get(), delay, 0, &OvManualTaskManager::wakeOwner, m_helper));
}
