/*
 * Starts listening under its lock, on the connection manager it was given or on the shared
 * instance if that is null.
 */
#include "OvListenForConnections.h"

#include <ace/Guard_T.h>

#include "OvConnectionManager.h"

OvListenForConnections::OvListenForConnections(OvConnectionManager* manager)
    : OvLifecycleListener(L"OvListenForConnections"), m_manager(manager)
{
}

void OvListenForConnections::start()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    (m_manager ? *m_manager : OvConnectionManager::instance()).startListening();
}
