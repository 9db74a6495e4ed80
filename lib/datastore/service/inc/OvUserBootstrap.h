// One step that a new user's bucket needs before the user can work: default
// records written once, when the user is created. Registered by name with the
// user bootstrap manager by the component that owns it.
#pragma once

#include <cstdint>
#include <vector>

#include "OvDsId.h"

class OvUser;

class OvUserBootstrap {
public:
    virtual ~OvUserBootstrap() = default;
    // May throw OvDatastoreException; the creation then fails.
    virtual void bootstrap(OvUser& user) = 0;
    // At each login of a stored user: a step whose records an account made
    // before the step existed lacks writes the missing ones here. Never
    // rewrites a record that is there; failures are the step's to log.
    virtual void repair(OvUser&) {}
    // The records bootstrap writes into the user's bucket, which a creation
    // that fails afterwards removes.
    virtual void addRecordPaths(int32_t, std::vector<OvDsId>&) const {}
};
