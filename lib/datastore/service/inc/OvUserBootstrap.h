// One step that a new user's bucket needs before the user can work: default
// records written once, when the user is created. Registered by name with the
// user bootstrap manager by the component that owns it.
#pragma once

class OvUser;

class OvUserBootstrap {
public:
    virtual ~OvUserBootstrap() = default;
    // May throw OvDatastoreException; the creation then fails.
    virtual void bootstrap(OvUser& user) = 0;
};
