// The sync engine as the receiver of consolidated local changes. The
// consolidator only passes it on to the watcher's dispatch, which calls the
// engine's operations; those are added with the engine.
#pragma once

class OvFsWatcherListener {
public:
    virtual ~OvFsWatcherListener() = default;
};
