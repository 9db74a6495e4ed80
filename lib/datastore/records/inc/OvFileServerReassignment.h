// Moves a user whose file-server directory the local storage provider does
// not hold to one it does, and saves the user: the service's allocator, which
// sits above this module, implements it and installs it in the storage
// manager. Called by the local provider while it makes a key, under its lock.
#pragma once

class OvUser;

class OvFileServerReassignment {
public:
    virtual ~OvFileServerReassignment() = default;
    // True when the user's directory is usable afterwards.
    virtual bool reassignFileServer(OvUser& user) = 0;
};
