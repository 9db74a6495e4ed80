// How the registration functions find the event filter of the monitored
// volume a path lies on, and whether that volume syncs the path; the watcher
// implements it.
#pragma once

#include "OvString.h"

class OvFsEventFilter;

class OvFsEventFilterLocator {
public:
    virtual ~OvFsEventFilterLocator() = default;
    // The filter of path's volume, or null when no monitored volume holds it.
    virtual OvFsEventFilter* getEventFilter(const OvString& path) = 0;
    // True when path's volume does not sync it (its exclusion trie excludes
    // it: it lies outside every root or inside an excluded folder), so that
    // no event of the path ever reaches the filter. Asked only for a path
    // whose volume getEventFilter found.
    virtual bool isExcludedPath(const OvString& path) = 0;
};
