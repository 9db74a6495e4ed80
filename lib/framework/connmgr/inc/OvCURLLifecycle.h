// Sets up the HTTP transfer library for the whole process at initialize and
// tears it down at cleanup, when no transfer runs; the optional
// "http_device" section sets the HTTP device's waits (read_wait_ms,
// write_wait_ms, close_wait_ms; each left as it is when absent). One
// instance per process, created on first use and kept until process exit;
// the configuration and lifecycle managers' threads call it.
#pragma once

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"

class OvLogger;

class OvCURLLifecycle : public OvConfigListener, public OvLifecycleListener {
public:
    static OvCURLLifecycle& instance();

    // A wait that is not positive is a configuration error.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement&) override {}

    void initialize() override;
    void start() override {}
    void stop() override {}
    void cleanup() override;

    static OvLogger* s_plog;

private:
    OvCURLLifecycle();
};
