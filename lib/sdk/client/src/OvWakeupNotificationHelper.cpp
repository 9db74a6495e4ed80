/*
 * Signals the wake-up descriptor for queued callbacks; the policy argument goes unused, as the
 * program itself calls the policy after waking.
 */
#include "OvWakeupNotificationHelper.h"

namespace OVIMPL {

OvWakeupNotificationHelper::OvWakeupNotificationHelper() : m_creator(std::this_thread::get_id()) {}

void OvWakeupNotificationHelper::notificationsPending(OV::OvThreadNotificationPolicy*)
{
    m_wakeup.signal();
}

bool OvWakeupNotificationHelper::isNotificationThread()
{
    return std::this_thread::get_id() == m_creator;
}

} // namespace OVIMPL
