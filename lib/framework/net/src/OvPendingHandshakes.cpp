#include "OvPendingHandshakes.h"

#include <algorithm>

#include <ace/Guard_T.h>
#include <ace/Svc_Handler.h>

#include "OvConnection.h"

OvPendingHandshakes::OvPendingHandshakes(Activate activate) : m_activate(std::move(activate))
{
}

bool OvPendingHandshakes::add(OvConnection* connection)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    if (m_closed)
        return false;
    m_pending.emplace_back(connection);
    return true;
}

bool OvPendingHandshakes::take(OvConnection* connection)
{
    auto found = std::find_if(m_pending.begin(), m_pending.end(),
                              [connection](const OvConnectionRef& ref) { return ref.get() == connection; });
    if (found == m_pending.end())
        return false;
    m_pending.erase(found);
    return true;
}

void OvPendingHandshakes::finish(OvConnection* connection, bool succeeded)
{
    // The table's reference goes while the caller still holds its own.
    OvConnectionRef hold(connection);
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        if (!take(connection))
            return;
        if (succeeded && !m_closed) {
            // Under the lock, so that close waits for it: once the acceptor
            // has closed, no connection comes out of it.
            m_activate(connection);
            return;
        }
    }
    connection->close(CLOSE_DURING_NEW_CONNECTION);
}

void OvPendingHandshakes::close()
{
    std::vector<OvConnectionRef> abandoned;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        m_closed = true;
        abandoned.swap(m_pending);
    }
    for (OvConnectionRef& connection : abandoned)
        connection->close(CLOSE_DURING_NEW_CONNECTION);
}
