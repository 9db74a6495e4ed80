/*
 * Carries one query result between server and client: a record, its changes, a kind, and status or
 * count values. The sender fills it through a constructor, exchange moves the fields in either
 * direction, and the receiver takes the record and changes out.
 */
#include "OvRemoteQueryResult.h"

#include "OvDatastoreObject.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRecordExchangeT.h"
#include "OvNullableObjectExchange.h"
#include "OvRelayFieldExchange.h"

namespace {
// Registers the class by name, so that an instance can be created from the type name.
OvObjectFactoryT<OvRemoteQueryResult> s_remoteQueryResultFactory(L"OvRemoteQueryResult", L"OvObject");
}

OvRemoteQueryResult::OvRemoteQueryResult() = default;

OvRemoteQueryResult::OvRemoteQueryResult(int32_t kind) : m_kind(kind) {}

OvRemoteQueryResult::OvRemoteQueryResult(int32_t kind, std::unique_ptr<OvRecord> record,
                                         std::unique_ptr<OvRecordChanges> changes, bool moreComing)
    : m_kind(kind), m_moreComing(moreComing)
{
    // Read before the record is moved away on the next line; without a record the change id keeps
    // its default.
    if (record)
        m_chid = OvDatastoreObject::getRecordChid(*record);
    m_record = std::move(record);
    m_changes = std::move(changes);
}

OvRemoteQueryResult::~OvRemoteQueryResult() = default;

// Ownership passes to the caller, so a second call returns null.
std::unique_ptr<OvRecord> OvRemoteQueryResult::takeRecord() { return std::move(m_record); }

std::unique_ptr<OvRecordChanges> OvRemoteQueryResult::takeChanges() { return std::move(m_changes); }

void OvRemoteQueryResult::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    ovExchangePackedRecord(m_record, "DsObjRec", context);
    OvRecordExchangeT<int32_t>::exchange(m_kind, "type", context);
    OvRecordExchangeT<bool>::exchange(m_moreComing, "moreComing", context);
    ovExchangeNullableObject(m_changes, "changes", context);
    OvRecordExchangeT<OvPath>::exchange(m_path, "path", context);
    OvRecordExchangeT<int64_t>::exchange(m_chid, "chid", context);
    // Status and count go through the defaulting form, with 0 and kNoCount as their defaults.
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_status, "status", 0, context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_resCount, "res_count", kNoCount, context);
}
