// The process-wide list of new-user steps, run on every user the service
// creates, in ascending order of their names. Steps are not owned: whoever
// registers a step keeps it alive while it is registered. Created on first
// use, kept until process exit. One mutex guards the map and is held for a
// whole run, so users are bootstrapped one at a time.
#pragma once

#include <map>

#include <ace/Thread_Mutex.h>

#include "OvString.h"

class OvLogger;
class OvUser;
class OvUserBootstrap;

class OvUserBootstrapManager {
public:
    static OvUserBootstrapManager& instance();

    // Replaces (does not delete) a step of the same name.
    void registerBootstrap(const OvString& name, OvUserBootstrap* step);
    // Forgets the step registered under name when it is this one.
    void unregisterBootstrap(const OvString& name, OvUserBootstrap* step);
    // Every step in name order; the first exception stops the run and passes
    // on (steps already run are not undone here: the caller decides).
    void bootstrapUser(OvUser& user);

    static OvLogger* s_plog;

private:
    OvUserBootstrapManager() = default;

    ACE_Thread_Mutex m_lock;
    std::map<OvString, OvUserBootstrap*> m_steps;
};
