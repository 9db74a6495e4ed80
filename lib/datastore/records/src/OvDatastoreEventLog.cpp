/*
 * Stores a list of events as a datastore object, exchanged under "events" after the base class's
 * own fields.
 */
#include "OvDatastoreEventLog.h"

#include "OvObjectFactory.h"
#include "OvObjectListExchange.h"

namespace {
OvObjectFactoryT<OvDatastoreEventLog> s_datastoreEventLogFactory(L"OvDatastoreEventLog", L"OvDatastoreObject");
} // namespace

void OvDatastoreEventLog::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    ovExchangeObjectList(m_events, "events", context);
}
