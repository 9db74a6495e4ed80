/*
 * Lets a thread that needs a login block in authRequested until another thread answers.
 * setCredentials, abandonRequest and shutdown each change state under m_lock and then wake the
 * waiter through m_changed. A caller may take a ticket from openRequest first; the next
 * authRequested adopts it, so an abandon that arrives before the wait starts still counts.
 */
#include "OvManualAuthHandlerImpl.h"

#include "OvLog.h"

namespace OVIMPL {

OvLogger* OvManualAuthHandlerImpl::log()
{
    static OvLogger* const log = ovGetLogger(L"sdk.auth_handler.manual");
    return log;
}

bool OvManualAuthHandlerImpl::authRequested(OV::OvAuthInfo* info)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_openTicket == 0)
        m_openTicket = ++m_lastTicket;
    const uint64_t ticket = m_openTicket;
    // The predicate is tested before sleeping: with openRequest() returning 1 and
    // abandonRequest(1) already made, the call returns false at once.
    m_changed.wait(guard, [&] { return m_supplied || m_shutdown || m_abandonedTicket == ticket; });
    // Served: an abandon of this ticket from now on comes too late to
    // matter.
    m_openTicket = 0;
    const bool abandoned = m_abandonedTicket == ticket;
    m_abandonedTicket = 0;
    // Shutdown and abandon win over an answer that has arrived as well.
    if (m_shutdown || abandoned)
        return false;
    if (info) {
        info->setDomain(m_credentials.getDomain());
        info->setUserName(m_credentials.getUserName());
        info->setPassword(m_credentials.getPassword());
    }
    m_supplied = false;
    return true;
}

void OvManualAuthHandlerImpl::setCredentials(const OV::OvAuthInfo* info)
{
    bool twice = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Null counts as an answer too: it resets the credentials to their defaults and still ends
        // the wait.
        if (info)
            m_credentials.copyFrom(*info);
        else
            m_credentials.copyFrom(OvAuthInfoImpl());
        twice = m_supplied;
        m_supplied = true;
    }
    m_changed.notify_all();
    // The line carries the client's name, where programs look for the
    // misuse of its login answer.
    if (twice)
        OV_LOG_NOPOS(log(), 5, L"OvClientImpl:" << __LINE__ << L" setCredentials() called more than once per "
                                                                L"authRequested()!");
}

uint64_t OvManualAuthHandlerImpl::openRequest()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_openTicket = ++m_lastTicket;
    m_abandonedTicket = 0;
    return m_openTicket;
}

void OvManualAuthHandlerImpl::abandonRequest(uint64_t ticket)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Zero stands for no open request, and a ticket already served or replaced no longer
        // matches, so a late abandon cannot end a newer request.
        if (ticket == 0 || ticket != m_openTicket)
            return;
        m_abandonedTicket = ticket;
    }
    m_changed.notify_all();
}

void OvManualAuthHandlerImpl::shutdown()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shutdown = true;
    }
    m_changed.notify_all();
}

} // namespace OVIMPL
