// Where the core gets credentials during a login. The program sets one on
// its client; it stays owned by the program and must outlive the client.
#pragma once

namespace OV {

class OvAuthInfo;

class OvAuthHandler {
public:
    virtual ~OvAuthHandler() = default;
    // Called on a core thread during a login; fills info and returns true
    // when credentials were supplied. May block until the user answers.
    virtual bool authRequested(OvAuthInfo* info) = 0;
};

// The ready-made handler: authRequested waits until the program, usually
// from its login dialog on another thread, calls setCredentials.
class OvManualAuthHandler : public OvAuthHandler {
public:
    // Copies the credentials (the caller keeps info). Supplied before a
    // request, they answer the next one at once; a second call before a
    // request took the first replaces it.
    virtual void setCredentials(const OvAuthInfo* info) = 0;
};

} // namespace OV
