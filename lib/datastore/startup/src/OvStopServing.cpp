/*
 * Stops the connection manager it was given, or the shared instance when null.
 */
#include "OvStopServing.h"

#include "OvConnectionManager.h"

OvStopServing::OvStopServing(OvConnectionManager* manager) : OvLifecycleListener(L"OvStopServing"), m_manager(manager)
{
}

void OvStopServing::stop()
{
    (m_manager ? *m_manager : OvConnectionManager::instance()).stop();
}
