// Implemented by the embedding program: receives the core's status snapshots
// on the notification policy's thread, one at a time. Not owned by the core.
#pragma once

namespace OV {

class OvStatusEvent;

class OvStatusListener {
public:
    virtual ~OvStatusListener() = default;
    // The event and everything reached through it are valid only during the call.
    virtual void statusChanged(const OvStatusEvent* event) = 0;
};

} // namespace OV
