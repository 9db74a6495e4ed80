/*
 * A datastore object that adds one counter value to the base's fields, starting from
 * kInitialValue.
 */
#include "OvDatastoreCounter.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvDatastoreCounter> s_datastoreCounterFactory(L"OvDatastoreCounter", L"OvDatastoreObject");
} // namespace

OvDatastoreCounter::OvDatastoreCounter() : m_value(kInitialValue) {}

void OvDatastoreCounter::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    // Exchanged as unsigned 64-bit, while OvVolume::incrCounter takes signed amounts.
    OvRecordExchangeT<uint64_t>::exchange(m_value, "val", context);
}
