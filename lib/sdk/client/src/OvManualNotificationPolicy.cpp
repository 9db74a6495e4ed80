#include "OvManualNotificationPolicy.h"

#include <cstdint>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include "OvManualTaskManager.h"
#include "OvThreadNotificationHelper.h"

namespace OVIMPL {

namespace {
uint64_t nowMillis()
{
    const ACE_Time_Value now = ACE_OS::gettimeofday();
    return static_cast<uint64_t>(now.sec()) * 1000u + static_cast<uint64_t>(now.usec()) / 1000u;
}
} // namespace

OvManualNotificationPolicy::OvManualNotificationPolicy(OV::OvThreadNotificationHelper* helper)
    : m_taskManager(std::make_unique<OvManualTaskManager>(this)), m_helper(helper)
{
}

OvManualNotificationPolicy::~OvManualNotificationPolicy()
{
    // The task manager goes first: its destructor cancels pending wake-ups
    // and waits for one already running, which still calls the helper.
    m_taskManager.reset();
    m_helper.reset();
}

int OvManualNotificationPolicy::processNotifications()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_taskManager->getLock());
    const uint64_t start = nowMillis();
    while (OvTask* head = m_taskManager->getHeadTask()) {
        // Callbacks are nearly all due at once: the clock is read only for
        // one that is not.
        if (head->getDue() != ACE_Time_Value::zero) {
            const ACE_Time_Value now = ACE_OS::gettimeofday();
            if (head->getDue() > now) {
                // One timer task instead of a busy wait for the head to fall due.
                m_taskManager->scheduleWakeup(head->getDue() - now);
                return 0;
            }
        }
        m_taskManager->executeTask();
        if (nowMillis() - start > kSliceMillis)
            break;
    }
    return static_cast<int>(m_taskManager->getQueueCount());
}

void OvManualNotificationPolicy::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (enabled)
        processNotifications();
}

OvTaskManager* OvManualNotificationPolicy::getTaskManager()
{
    return m_taskManager.get();
}

bool OvManualNotificationPolicy::isNotificationThread()
{
    return m_helper ? m_helper->isNotificationThread() : std::this_thread::get_id() == m_creator;
}

void OvManualNotificationPolicy::notificationsPending()
{
    if (m_helper)
        m_helper->notificationsPending(this);
}

} // namespace OVIMPL
