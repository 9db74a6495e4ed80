/*
 * Moves one key and value text of an event to or from a record; storing and loading share the
 * names "f-key" and "f-val".
 */
#include "OvAggregationEventField.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvAggregationEventField> s_aggregationEventFieldFactory(L"OvAggregationEventField", L"OvObject");
}

void OvAggregationEventField::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_key, "f-key", context);
    OvRecordExchangeT<OvString>::exchange(m_value, "f-val", context);
}
