// The last step of the lifecycle start: opens the connection manager's
// listening sockets once every other service is up. A port that cannot be
// opened is fatal for the process.
#pragma once

#include <ace/Thread_Mutex.h>

#include "OvLifecycleListener.h"

class OvConnectionManager;

class OvListenForConnections : public OvLifecycleListener {
public:
    // manager null: the process-wide connection manager.
    explicit OvListenForConnections(OvConnectionManager* manager = nullptr);

    void initialize() override {}
    void start() override;
    void stop() override {}
    void cleanup() override {}

private:
    ACE_Thread_Mutex m_lock;
    OvConnectionManager* m_manager;
};
