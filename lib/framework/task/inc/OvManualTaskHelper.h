// The link from a manual task manager back to the owner of the thread that
// drains it (the client's notification policy).
#pragma once

class OvManualTaskHelper {
public:
    virtual ~OvManualTaskHelper() = default;
    // True on the owner's thread.
    virtual bool isNotificationThread() = 0;
    // Asks the owner's thread to drain the manager soon. Called with the
    // manager lock held: it must only post a request, never block.
    virtual void notificationsPending() = 0;
};
