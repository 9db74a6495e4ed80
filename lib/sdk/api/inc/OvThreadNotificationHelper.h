// Implemented by the embedding program: wakes its notification thread so that
// it calls the policy's processNotifications. Owned by the policy it is given to.
#pragma once

namespace OV {

class OvThreadNotificationPolicy;

class OvThreadNotificationHelper {
public:
    virtual ~OvThreadNotificationHelper() = default;
    // Asks the notification thread to call policy->processNotifications soon.
    // Called from core threads with a core lock held: post, never block.
    virtual void notificationsPending(OvThreadNotificationPolicy* policy) = 0;
    virtual bool isNotificationThread() = 0;
};

} // namespace OV
