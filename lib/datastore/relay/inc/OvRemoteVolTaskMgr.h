// The task manager that delivers the results of the remote volume's blocking
// calls (and runs the sessions of its getObjectWithTest). Those callers often
// block a worker of the shared task manager; delivering their results there
// could wait behind the very callers it is to release. One per process,
// created on first use with as many workers as the shared manager has for
// remote-volume work, started at once and stopped at process exit.
#pragma once

#include "OvThreadTaskManager.h"

class OvRemoteVolTaskMgr : public OvThreadTaskManager {
public:
    static OvRemoteVolTaskMgr* instance();
    ~OvRemoteVolTaskMgr() override;

private:
    OvRemoteVolTaskMgr();
};
