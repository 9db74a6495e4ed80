// Where a consolidator's events leave for the sync engine: the watcher turns
// each into calls of the engine's operations. Called on the consolidator's
// serial task group, one event at a time, without the consolidator's mutex.
#pragma once

class OvFsWatcherListener;
struct OvFsEvent;

class OvFsEventDispatcher {
public:
    virtual ~OvFsEventDispatcher() = default;
    // event stays the caller's; its paths are full paths.
    virtual void dispatchEvent(OvFsWatcherListener* listener, const OvFsEvent& event) = 0;
};
