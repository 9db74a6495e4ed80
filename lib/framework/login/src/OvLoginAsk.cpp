#include "OvLoginAsk.h"

#include "OvLoginHandler.h"
#include "OvLoginInfo.h"

bool OvLoginAsk::ask(OvLoginHandler& handler, OvLoginInfo& login, int32_t reserved, const OvString& defaultDomain)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_abandoned)
            return false;
        m_answering = &handler;
    }
    // The answer is filled into a copy: an abandoned ask leaves the
    // caller's login as it was.
    OvLoginInfo answer = login;
    const bool supplied = handler.getLogin(answer, reserved, defaultDomain);
    std::lock_guard<std::mutex> guard(m_lock);
    m_answering = nullptr;
    if (m_abandoned)
        return false;
    if (supplied)
        login = answer;
    return supplied;
}

bool OvLoginAsk::abandon()
{
    OvLoginHandler* answering = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_abandoned)
            return false;
        m_abandoned = true;
        answering = m_answering;
    }
    // Not under the lock: the handler may end its question here, and the
    // thread waiting in getLogin then takes the lock on its way out.
    if (answering)
        answering->loginAbandoned();
    return answering != nullptr;
}

bool OvLoginAsk::isAbandoned()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_abandoned;
}
