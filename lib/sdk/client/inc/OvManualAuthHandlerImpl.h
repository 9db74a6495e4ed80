// The ready-made credentials handler: the login thread waits in
// authRequested until the program supplies credentials with setCredentials,
// or until the core gives the request up (the connection it was for went
// away) or shuts the handler down; a given-up wait returns false, so a login
// thread never outlives its connection waiting for a person.
#pragma once

#include <condition_variable>
#include <cstdint>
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
    // request it serves was abandoned (credentials supplied later stay for
    // the next request). It serves the request opened last by openRequest
    // when that one has not been served yet, else a request of its own.
    bool authRequested(OV::OvAuthInfo* info) override;
    // The newest credentials always win. A second call before a request
    // took the first logs an error line (no credentials in it).
    void setCredentials(const OV::OvAuthInfo* info) override;

    // The asker's side of one request, opened before it calls authRequested:
    // the request's ticket. An abandon that comes before the wait began then
    // still ends it.
    uint64_t openRequest();
    // The request of that ticket was given up by its asker: it returns
    // false, whether it waits already or is about to. A ticket whose request
    // has returned already (an abandon that came late) changes nothing: the
    // next request still waits for the user.
    void abandonRequest(uint64_t ticket);
    // Ends every wait, now and later, with false.
    void shutdown();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Supplied and not yet taken by a request.
    bool m_supplied = false;
    bool m_shutdown = false;
    uint64_t m_lastTicket = 0;
    // The ticket of the request opened or waiting now; 0 when none is.
    uint64_t m_openTicket = 0;
    // The ticket given up; 0 when none is.
    uint64_t m_abandonedTicket = 0;
    OvAuthInfoImpl m_credentials;
};

} // namespace OVIMPL
