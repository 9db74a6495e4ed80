/*
 * Moves the record of an invalid upload, made of a group id, a group key and a storage key, to and
 * from a datastore record, base class fields first.
 */
#include "OvInvalidUploadRecord.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvInvalidUploadRecord> s_invalidUploadRecordFactory(L"OvInvalidUploadRecord", L"OvDatastoreObject");
}

void OvInvalidUploadRecord::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<OvPath>::exchange(m_groupDsId, "group_dsid", context);
    OvRecordExchangeT<OvString>::exchange(m_groupKey, "group_key", context);
    OvRecordExchangeT<OvString>::exchange(m_storageKey, "storage_key", context);
}
