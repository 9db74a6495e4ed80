// The process-wide list of new-user steps, run on every user the service
// creates, in ascending order of their names. Steps are not owned: whoever
// registers a step keeps it alive while it is registered. Created on first
// use, kept until process exit. One mutex guards the map and is held for a
// whole run, so users are bootstrapped one at a time.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvDsId.h"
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
    // Every step's repair, in name order, at a login of the stored user; a
    // step that throws is logged and the next one runs: a login never fails
    // for it.
    void repairUser(OvUser& user);
    // The records every step writes for a new user of that id.
    std::vector<OvDsId> recordPaths(int32_t userId);

    static OvLogger* s_plog;

private:
    OvUserBootstrapManager() = default;

    ACE_Thread_Mutex m_lock;
    std::map<OvString, OvUserBootstrap*> m_steps;
};
