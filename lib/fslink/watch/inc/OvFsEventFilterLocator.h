// How the registration functions find the event filter of the monitored
// volume a path lies on; the watcher implements it.
#pragma once

#include "OvString.h"

class OvFsEventFilter;

class OvFsEventFilterLocator {
public:
    virtual ~OvFsEventFilterLocator() = default;
    // The filter of path's volume, or null when no monitored volume holds it.
    virtual OvFsEventFilter* getEventFilter(const OvString& path) = 0;
};
