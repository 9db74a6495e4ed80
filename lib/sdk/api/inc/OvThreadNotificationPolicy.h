// Decides on which thread the core's callbacks into the embedding program
// run. Created through the factory and owned by the program, which deletes it
// after the client and sessions that use it.
#pragma once

namespace OV {

class OvThreadNotificationPolicy {
public:
    virtual ~OvThreadNotificationPolicy() = default;
    // Runs queued callbacks on the calling thread; returns how many are left
    // (the program calls again while the result is above 0).
    virtual int processNotifications() = 0;
    virtual bool isEnabled() = 0;
    virtual void setEnabled(bool enabled) = 0;
};

} // namespace OV
