/*
 * Sets the shared pool to one thread and hands it out as the callback queue; disabling only
 * records the flag, getTaskManager ignores it.
 */
#include "OvBackgroundNotificationPolicy.h"

#include "OvThreadTaskManager.h"

namespace OVIMPL {

OvBackgroundNotificationPolicy::OvBackgroundNotificationPolicy() : m_taskManager(OvThreadTaskManager::instance())
{
    m_taskManager->setNumThreads(1);
}

void OvBackgroundNotificationPolicy::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (enabled)
        processNotifications();
}

OvTaskManager* OvBackgroundNotificationPolicy::getTaskManager()
{
    return m_taskManager;
}

} // namespace OVIMPL
