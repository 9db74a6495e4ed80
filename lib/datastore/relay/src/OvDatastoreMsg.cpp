/*
 * Moves a record together with a status and flags. One constructor copies a caller's record beside
 * its token; the other takes the record out of a datastore object to report an outcome, which the
 * client's record handlers then read.
 */
#include "OvDatastoreMsg.h"

#include "OvDatastoreObject.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRelayFieldExchange.h"

namespace {
OvObjectFactoryT<OvDatastoreMsg> s_datastoreMsgFactory(L"OvDatastoreMsg", L"OvObject");
}

OvDatastoreMsg::OvDatastoreMsg() = default;

OvDatastoreMsg::OvDatastoreMsg(const OvAuthToken& token, const OvRecord& record, uint32_t flags)
    : m_token(token), m_record(std::make_unique<OvRecord>(record)), m_flags(flags)
{
}

OvDatastoreMsg::OvDatastoreMsg(std::unique_ptr<OvDatastoreObject> object, uint32_t status, uint32_t flags)
    : m_status(status), m_flags(flags)
{
    // There is no caller's token to carry here, so the user id is set explicitly. A null object
    // leaves m_record null, and the status alone tells the outcome.
    m_token.setUserId(0xFFFFFFFF);
    if (object)
        m_record = object->takeRecord();
}

OvDatastoreMsg::~OvDatastoreMsg() = default;

void OvDatastoreMsg::setRecord(std::unique_ptr<OvRecord> record) { m_record = std::move(record); }

void OvDatastoreMsg::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvAuthToken>::exchange(m_token, "authtok", context);
    ovExchangePackedRecord(m_record, "DsObjRec", context);
    OvRecordExchangeT<uint32_t>::exchange(m_status, "status", context);
    OvRecordExchangeT<uint32_t>::exchange(m_flags, "flags", context);
}
