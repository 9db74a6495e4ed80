// Where a change monitor's events go: the monitored volume. Called on the
// monitor's read lane, one call at a time, never from its reading thread.
#pragma once

#include "OvString.h"

struct OvFsEvent;

class OvFsEventListener {
public:
    virtual ~OvFsEventListener() = default;
    // Takes ownership of event.
    virtual void handleFsEvent(OvFsEvent* event) = 0;
    // Changes on the volume were lost (the system's queue overflowed, a
    // folder could not be watched or a file system was unmounted): every
    // root on volumeKey must be scanned again.
    virtual void onOverflow(const OvString& volumeKey) = 0;
};
