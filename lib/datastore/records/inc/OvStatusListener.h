// The client's status receiver: takes the status events among the platform
// events and hands each to statusChanged on the listener's own task group.
#pragma once

#include "OvPlatformEventListener.h"

class OvPlatformEvent;
class OvStatusEvent;
class OvTaskGroup;
class OvTaskManager;

class OvStatusListener : public OvPlatformEventListener {
public:
    explicit OvStatusListener(OvTaskManager* manager) : OvPlatformEventListener(manager) {}
    explicit OvStatusListener(OvTaskGroup* group) : OvPlatformEventListener(group) {}
    // A concrete listener calls detach() in its own destructor, so that no
    // delivery reaches statusChanged once it is gone.
    ~OvStatusListener() override;

    // True for status events only.
    bool acceptsEvent(OvPlatformEvent* event) override;
    void handleEvent(OvPlatformEvent* event) override;

    // Called on the listener's group; the event is read-only.
    virtual void statusChanged(OvStatusEvent* event) = 0;
};
