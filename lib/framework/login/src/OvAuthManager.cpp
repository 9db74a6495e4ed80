/*
 * Routes credential checks, user lookups and user creation to the handler registered for a login
 * domain. Each request holds the read side of one lock from finding the handler until the handler
 * has answered, so requests run side by side while a registration waits for them. A missing
 * handler is reported in two ways: authenticate returns a result code, the other requests throw.
 * Handlers have to be registered before the first request for their domain.
 */
#include "OvAuthManager.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvAuthCredentials.h"
#include "OvAuthException.h"
#include "OvAuthHandler.h"
#include "OvAuthToken.h"
#include "OvLog.h"
#include "OvLoginResult.h"
#include "OvObject.h"
#include "OvProtocolManager.h"

OvLogger* OvAuthManager::s_plog = ovGetLogger(L"framework.auth_manager");

namespace {

ACE_Thread_Mutex s_authManagerCreationLock;

using ReadGuard = ACE_Read_Guard<ACE_RW_Thread_Mutex>;
using WriteGuard = ACE_Write_Guard<ACE_RW_Thread_Mutex>;

// Runs a handler's lookup; its own failures leave as the manager's.
template <class F>
bool lookUp(F lookup)
{
    try {
        return lookup();
    } catch (const OvAuthException&) {
        // Must come before the OvException clause: that one would catch this derived type too, log
        // it and wrap it a second time.
        throw;
    } catch (const OvException& e) {
        OV_LOG(OvAuthManager::s_plog, 5, L"user lookup failed with exception " << e.getMessage());
        OV_THROW_L(OvAuthManager::s_plog, OvAuthException(e.getMessage()));
    }
}

} // namespace

OvAuthManager& OvAuthManager::instance()
{
    static OvAuthManager* s_instance = nullptr;
    // Taken on every call, so two threads arriving first together cannot both see null and create
    // two managers.
    ACE_Guard<ACE_Thread_Mutex> guard(s_authManagerCreationLock);
    if (!s_instance)
        s_instance = new OvAuthManager(); // kept until process exit
    return *s_instance;
}

void OvAuthManager::addHandler(const OvString& domain, OvAuthHandler* handler)
{
    // Waits until running handler calls have returned, as they hold the read side; once this
    // returns, no request is still inside a replaced handler.
    WriteGuard guard(m_lock);
    OV_LOG(s_plog, 8, L"Adding handler for domain " << domain);
    m_handlers[domain] = handler;
}

OvAuthHandler* OvAuthManager::findHandler(const OvString& domain) const
{
    const auto it = m_handlers.find(domain);
    if (it != m_handlers.end())
        return it->second;
    OV_LOG(s_plog, 5, L"No handler found for domain " << domain << L" among the " << m_handlers.size()
                                                       << L" registered handlers.");
    return nullptr;
}

OvAuthHandler* OvAuthManager::requireHandler(const OvString& domain) const
{
    // A null pointer registered for a domain also ends up here as a miss, but without
    // findHandler's log line.
    OvAuthHandler* handler = findHandler(domain);
    if (!handler)
        OV_THROW(OvAuthException(L"invalid domain"));
    return handler;
}

int32_t OvAuthManager::authenticate(OvAuthToken& token, const OvAuthCredentials& credentials)
{
    ReadGuard guard(m_lock);
    OV_LOG(s_plog, 8, L"Authenticating user " << credentials.userName << L" at domain " << credentials.domain);
    // A constant "hash" would let any password through, whatever a handler
    // does with it.
    if (!OvProtocolManager::isHashAlgorithmAccepted(credentials.hashAlgorithm)) {
        OV_LOG(s_plog, 5, L"Authentication failure - hash algorithm " << credentials.hashAlgorithm
                                                                       << L" not accepted");
        return LOGIN_ERROR;
    }
    OvAuthHandler* handler = findHandler(credentials.domain);
    if (!handler) {
        OV_LOG(s_plog, 5, L"Authentication failure - no handler registered for domain " << credentials.domain);
        return LOGIN_ERROR;
    }
    // Unlike the lookups, an exception from the handler reaches the caller unchanged; the guard
    // releases the lock on the way out.
    return handler->authenticate(credentials, token);
}

bool OvAuthManager::getUser(const OvString& domain, const OvString& userName, OvObject*& user)
{
    ReadGuard guard(m_lock);
    OvAuthHandler* handler = requireHandler(domain);
    return lookUp([&] { return handler->getUser(userName, user); });
}

bool OvAuthManager::getUserById(const OvString& domain, uint32_t userId, OvObject*& user)
{
    ReadGuard guard(m_lock);
    OvAuthHandler* handler = requireHandler(domain);
    return lookUp([&] { return handler->getUserById(userId, user); });
}

bool OvAuthManager::createUser(const OvString& domain, OvObject& user)
{
    ReadGuard guard(m_lock);
    OvAuthHandler* handler = requireHandler(domain);
    // Not run through lookUp, so a handler's OvException keeps its own type and neither result
    // line is logged.
    const bool created = handler->createUser(user);
    if (created)
        OV_LOG(s_plog, 6, L"Created user " << &user);
    else
        OV_LOG(s_plog, 6, L"Could not create user " << &user);
    return created;
}
