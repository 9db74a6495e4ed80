/*
 * Creates all its sessions up front and lends them out in rotation by reference, so the pool must
 * outlive their use; the mutex guards the choice of the next one.
 */
#include "OvStorageServiceSessionPool.h"

#include <ace/Guard_T.h>

OvStorageServiceSessionPool::OvStorageServiceSessionPool(size_t count)
{
    m_sessions.reserve(count);
    for (size_t i = 0; i < count; ++i)
        m_sessions.push_back(std::make_unique<OvStorageServiceSession>());
}

OvStorageServiceSessionPool::~OvStorageServiceSessionPool() = default;

OvStorageServiceSession& OvStorageServiceSessionPool::nextSession()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    OvStorageServiceSession& session = *m_sessions[m_next];
    // With three sessions the index runs 0, 1, 2, 0.
    m_next = (m_next + 1) % m_sessions.size();
    return session;
}

void OvStorageServiceSessionPool::setUserAgent(const std::string& agent)
{
    for (auto& session : m_sessions)
        session->setUserAgent(agent);
}
