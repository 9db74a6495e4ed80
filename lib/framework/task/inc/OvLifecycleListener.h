// A process-wide service that is brought up and down with the others by the
// lifecycle manager: initialised and started in registration order, stopped in
// the reverse order, always from the one thread that drives the lifecycle.
#pragma once

#include "OvString.h"

class OvLifecycleListener {
public:
    explicit OvLifecycleListener(const OvString& name) : m_name(name) {}
    virtual ~OvLifecycleListener() = default;
    OvLifecycleListener(const OvLifecycleListener&) = delete;
    OvLifecycleListener& operator=(const OvLifecycleListener&) = delete;

    virtual void initialize() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void cleanup() = 0;

    // The name used in the lifecycle manager's log lines.
    const OvString& getName() const { return m_name; }

private:
    OvString m_name;
};
