// The process-wide directory of authentication handlers, one per login
// domain (exact, case-sensitive text). The accepting protocol channel asks it
// to check credentials and to look users up; server-side user services ask it
// to create and find users. Created on first use, kept until process exit.
// Lookups share a reader/writer lock and may run in parallel; registration
// takes it for writing. Handlers are called with the read side held.
#pragma once

#include <cstdint>
#include <map>

#include <ace/RW_Thread_Mutex.h>

#include "OvString.h"

class OvAuthHandler;
class OvAuthToken;
class OvLogger;
class OvObject;
struct OvAuthCredentials;

class OvAuthManager {
public:
    static OvAuthManager& instance();

    // Replaces an earlier handler of the domain. The handler is not owned and
    // must outlive the process's use of the manager; there is no removal.
    void addHandler(const OvString& domain, OvAuthHandler* handler);

    // The handler's login result code for the credentials' domain; 4 (error)
    // when no handler serves it or when the credentials use a hash algorithm
    // the protocol does not accept. Never throws for either.
    int32_t authenticate(OvAuthToken& token, const OvAuthCredentials& credentials);

    // The handler's answer; user receives a new record the caller deletes.
    // Throw OvAuthException "invalid domain" without a handler, and turn a
    // handler's OvException into an OvAuthException with its message.
    bool getUser(const OvString& domain, const OvString& userName, OvObject*& user);
    bool getUserById(const OvString& domain, uint32_t userId, OvObject*& user);
    // The handler's answer, logged; OvAuthException "invalid domain" without
    // a handler.
    bool createUser(const OvString& domain, OvObject& user);

    static OvLogger* s_plog;

private:
    OvAuthManager() = default;

    // Call with the lock held. Logs the miss.
    OvAuthHandler* findHandler(const OvString& domain) const;
    OvAuthHandler* requireHandler(const OvString& domain) const;

    ACE_RW_Thread_Mutex m_lock;
    std::map<OvString, OvAuthHandler*> m_handlers;
};
