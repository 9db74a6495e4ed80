// Sets up the HTTP transfer library for the whole process at initialize and
// tears it down at cleanup, when no transfer runs. One instance per process,
// created on first use and kept until process exit; the lifecycle manager's
// thread calls it.
#pragma once

#include "OvLifecycleListener.h"

class OvLogger;

class OvCURLLifecycle : public OvLifecycleListener {
public:
    static OvCURLLifecycle& instance();

    void initialize() override;
    void start() override {}
    void stop() override {}
    void cleanup() override;

    static OvLogger* s_plog;

private:
    OvCURLLifecycle();
};
