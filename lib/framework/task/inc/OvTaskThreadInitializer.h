// Per-thread set-up hook of a thread task manager: called once on each worker
// as it starts, with the manager lock held.
#pragma once

class OvTaskThreadInitializer {
public:
    virtual ~OvTaskThreadInitializer() = default;
    virtual void initializeThread() = 0;
};
