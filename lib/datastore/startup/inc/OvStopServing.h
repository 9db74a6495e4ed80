// The first step of a server process's stop: closes the listening sockets
// and every connection, and waits for their teardowns, so that the requests
// peers still have in flight are answered or dropped with their channels
// while the volumes and the services they use are still there. Registered
// after every other service of a server, it stops before all of them; its
// start does nothing (listening starts with OvListenForConnections). Client
// processes do not run it: their connections close with the connection
// manager, after the sync manager that uses them has stopped.
#pragma once

#include "OvLifecycleListener.h"

class OvConnectionManager;

class OvStopServing : public OvLifecycleListener {
public:
    // manager null: the process-wide connection manager.
    explicit OvStopServing(OvConnectionManager* manager = nullptr);

    void initialize() override {}
    void start() override {}
    // The connection manager's own stop, early; its later stop in the order
    // finds nothing left to close.
    void stop() override;
    void cleanup() override {}

private:
    OvConnectionManager* m_manager;
};
