// The built-in helper of the on-demand policy: a wake-up descriptor, made on
// the thread that creates the helper, which the program polls on that
// thread and answers by calling the policy's processNotifications.
// notificationsPending only signals the descriptor, so core threads that
// queue a callback under their own locks never wait for the program.
#pragma once

#include <thread>

#include "OvPlatformWakeup.h"
#include "OvThreadNotificationHelper.h"

namespace OVIMPL {

class OvWakeupNotificationHelper : public OV::OvThreadNotificationHelper {
public:
    OvWakeupNotificationHelper();

    bool isValid() const { return m_wakeup.isValid(); }
    int descriptor() const { return m_wakeup.descriptor(); }
    void signal() { m_wakeup.signal(); }
    void drain() { m_wakeup.drain(); }

    void notificationsPending(OV::OvThreadNotificationPolicy* policy) override;
    // True on the creating thread.
    bool isNotificationThread() override;

private:
    ovplatform::Wakeup m_wakeup;
    const std::thread::id m_creator;
};

} // namespace OVIMPL
