/*
 * Registers the orphan update record type with the object factory and exchanges its collection id,
 * as dsid_coll, after the base object's own fields.
 */
#include "OvOrphanUpdateRecord.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvOrphanUpdateRecord> s_orphanUpdateRecordFactory(L"OvOrphanUpdateRecord", L"OvDatastoreObject");
} // namespace

OvOrphanUpdateRecord::OvOrphanUpdateRecord() = default;

void OvOrphanUpdateRecord::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<OvDsId>::exchange(m_collection, "dsid_coll", context);
}
