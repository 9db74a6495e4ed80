/*
 * Defines how three kinds of share record are mapped to record fields: a sharer and recipient
 * pair, the state of a received share, and a share not yet resolved. Each exchange method serves
 * both loading and saving, the context deciding the direction, and runs the base class first. A
 * field name used here is the stored name, so changing one loses the values in existing records.
 */
#include "OvShareRecords.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"

namespace {
OvObjectFactoryT<OvShareListElem> s_shareListElemFactory(L"OvShareListElem", L"OvDatastoreObject");
OvObjectFactoryT<OvReceivedShareInfo> s_infoFactory(L"OvReceivedShareInfo", L"OvDatastoreObject");
OvObjectFactoryT<OvUnresolvedShare> s_unresolvedShareFactory(L"OvUnresolvedShare", L"OvDatastoreObject");
} // namespace

OvShareListElem::OvShareListElem() : m_sharerId(kNoUserId), m_recipId(kNoUserId) {}

void OvShareListElem::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<uint32_t>::exchange(m_sharerId, "sharer_id", context);
    OvRecordExchangeT<uint32_t>::exchange(m_recipId, "recip_id", context);
    OvRecordExchangeT<OvString>::exchange(m_sharerEmail, "sharer_email", context);
    OvRecordExchangeT<OvString>::exchange(m_recipEmail, "recip_email", context);
}

OvReceivedShareInfo::OvReceivedShareInfo()
    : m_recvTime(0), m_unread(false), m_notified(false), m_hidden(false), m_modified(false)
{
}

void OvReceivedShareInfo::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<int64_t>::exchange(m_recvTime, "recv_time", context);
    OvRecordExchangeT<bool>::exchange(m_unread, "unread", context);
    OvRecordExchangeT<bool>::exchange(m_notified, "notified", context);
    OvRecordExchangeT<bool>::exchange(m_hidden, "hidden", context);
    OvRecordExchangeT<bool>::exchangeDefault(m_modified, "modified", false, context);
    OvRecord& record = *context.record;
    // Looked up before the branch because both directions need to know whether the field is
    // already there.
    OvRecordField field = record.findField("permset");
    if (context.isLoad()) {
        OvPermissionsSet loaded;
        // A missing or unreadable permission set does not fail the load. The reset also drops
        // anything a failed load left half filled.
        if (!field.isValid() || !ovLoadObjectFrom(field, loaded))
            loaded = OvPermissionsSet();
        m_permSet = loaded;
    } else if (field.isValid() || m_permSet != OvPermissionsSet()) {
        (field.isValid() ? field : record.getOrAddField("permset")).setObject(m_permSet, OvRecordField::FLAG_KEEP);
    }
}

OvUnresolvedShare::OvUnresolvedShare() : m_owner(kNoUserId), m_sender(kNoUserId) {}

void OvUnresolvedShare::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_recip, "recip", context);
    OvRecordExchangeT<uint32_t>::exchange(m_owner, "owner", context);
    OvRecordExchangeT<uint32_t>::exchange(m_sender, "sender", context);
    // The permissions are kept here as a key string, not as a set like the one in
    // OvReceivedShareInfo.
    OvRecordExchangeT<OvDsId>::exchange(m_colPath, "col_path", context);
    OvRecordExchangeT<OvString>::exchange(m_permSetKey, "permset_key", context);
}
