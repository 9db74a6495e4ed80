// The ready-made credentials handler: the login thread waits in
// authRequested until the program supplies credentials with setCredentials,
// or until the core gives the request up (the connection it was for went
// away) or shuts the handler down; a given-up wait returns false, so a login
// thread never outlives its connection waiting for a person.
#pragma once

#include <condition_variable>
#include <mutex>

#include "OvManualAuthHandler.h"
#include "OvAuthInfoImpl.h"

class OvLogger;

namespace OVIMPL {

class OvManualAuthHandlerImpl : public OV::OvManualAuthHandler {
public:
    static OvLogger* log();

    // Waits for credentials, copies them into info and waits again at the
    // next request. False without waiting once shut down; false when the
    // request was abandoned meanwhile (credentials supplied later stay for
    // the next request).
    bool authRequested(OV::OvAuthInfo* info) override;
    // The newest credentials always win. A second call before a request
    // took the first logs an error line (no credentials in it).
    void setCredentials(const OV::OvAuthInfo* info) override;

    // The request in flight was given up by its asker: it returns false,
    // whether it waits already or is about to (the asker tells the handler
    // as soon as it has called it, possibly before the wait began).
    void abandonRequest();
    // Ends every wait, now and later, with false.
    void shutdown();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Supplied and not yet taken by a request.
    bool m_supplied = false;
    bool m_shutdown = false;
    // Given up and not yet seen by the request it was meant for.
    bool m_abandoned = false;
    OvAuthInfoImpl m_credentials;
};

} // namespace OVIMPL
