/*
 * Supplies login credentials taken from the configuration and remembers the last login result.
 * configure() stores the values of the login element, and start() then registers this object with
 * the login manager, so configuration has to come first. After that getLogin() hands out the
 * stored login and loginResult() records the code. The fields are guarded by m_lock, while
 * creation of the single instance has a lock of its own.
 */
#include "OvConfigLoginHandler.h"

#include <ace/Guard_T.h>

#include "OvConfigElement.h"
#include "OvLog.h"
#include "OvLoginManager.h"

OvLogger* OvConfigLoginHandler::s_plog = ovGetLogger(L"framework.config_login_handler");

namespace {
ACE_Thread_Mutex s_configLoginHandlerCreationLock;
using MutexGuard = ACE_Guard<ACE_Thread_Mutex>;
} // namespace

namespace {
OvConfigLoginHandler* s_configLoginHandlerInstance = nullptr; // under s_configLoginHandlerCreationLock
} // namespace

OvConfigLoginHandler& OvConfigLoginHandler::instance()
{
    MutexGuard guard(s_configLoginHandlerCreationLock);
    if (!s_configLoginHandlerInstance)
        s_configLoginHandlerInstance = new OvConfigLoginHandler(); // kept until process exit
    return *s_configLoginHandlerInstance;
}

OvConfigLoginHandler::OvConfigLoginHandler()
    : OvConfigListener(L"OvConfigLoginHandler"), OvLifecycleListener(L"OvConfigLoginHandler")
{
}

void OvConfigLoginHandler::configure(const OvConfigElement& root)
{
    const OvConfigElement* login = root.getChild(L"login");
    // Without a login element the earlier values and m_configured stay as they were.
    if (!login)
        return;
    OvLoginInfo configured;
    configured.setDomain(login->getAttribute(L"domain", true));
    configured.setUsername(login->getAttribute(L"username", true));
    configured.setPassword(login->getAttribute(L"password", true));
    // The new login is built in a local first and stored under the lock, so a concurrent
    // getLogin() sees the old or the new one, not a mixture.
    MutexGuard guard(m_lock);
    m_login = configured;
    m_configured = true;
}

bool OvConfigLoginHandler::getLogin(OvLoginInfo& login, int32_t, const OvString&)
{
    MutexGuard guard(m_lock);
    login = m_login;
    OV_LOG(s_plog, 8, L"getLogin() called: " << login.toString());
    return true;
}

void OvConfigLoginHandler::loginResult(const OvLoginInfo&, int32_t code)
{
    MutexGuard guard(m_lock);
    m_lastStatus = code;
    OV_LOG(s_plog, 8, L"login status: " << code);
}

void OvConfigLoginHandler::start()
{
    OvString domain;
    {
        MutexGuard guard(m_lock);
        if (!m_configured)
            return;
        OV_LOG(s_plog, 6, L"Registering login via configuration: " << m_login.toString());
        domain = m_login.getDomain();
    }
    // The manager is called after m_lock is released, because that mutex is not recursive and
    // getLogin() and loginResult() take it too.
    OvLoginManager::instance().setLoginDomain(domain);
    OvLoginManager::instance().setLoginHandler(this);
}

int32_t OvConfigLoginHandler::getLastStatus()
{
    MutexGuard guard(m_lock);
    return m_lastStatus;
}

bool OvConfigLoginHandler::isConfigured()
{
    MutexGuard guard(m_lock);
    return m_configured;
}

void OvConfigLoginHandler::resetInstance()
{
    OvConfigLoginHandler* handler = nullptr;
    {
        MutexGuard guard(s_configLoginHandlerCreationLock);
        handler = s_configLoginHandlerInstance;
    }
    if (!handler)
        return;
    // The instance is emptied rather than deleted, as start() may have given its address to the
    // login manager.
    MutexGuard guard(handler->m_lock);
    handler->m_login = OvLoginInfo();
    handler->m_lastStatus = 4;
    handler->m_configured = false;
}

void OvConfigLoginHandler::cleanup() { OvLoginManager::instance().closeLocalSession(); }
