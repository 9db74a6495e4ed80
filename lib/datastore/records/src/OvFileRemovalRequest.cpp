/*
 * Moves a file removal request, which names a storage key, a group and a file info key, to and
 * from a record, with each of its own fields flagged local.
 */
#include "OvFileRemovalRequest.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
// All of its fields are the pruning computer's (the local-field table).
OvObjectFactoryT<OvFileRemovalRequest> s_fileRemovalRequestFactory(L"OvFileRemovalRequest", L"OvDatastoreObject");
} // namespace

void OvFileRemovalRequest::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    constexpr uint8_t local = OvRecordField::FLAG_LOCAL;
    OvRecordExchangeT<OvString>::exchangeDefault(m_storageKey, "frr_storage_key", OvString(), context, local);
    if (context.isLoad()) {
        OvPath path;
        if (context.record->getPathField("frr_dsid", path) != OvRecord::kFieldRead)
            path.clear();
        m_groupDsId = OvDsId(path);
    } else if (!m_groupDsId.isEmpty() || context.record->findField("frr_dsid").isValid()) {
        context.record->getOrAddField("frr_dsid").setPath(m_groupDsId, local);
    }
    OvRecordExchangeT<OvString>::exchangeDefault(m_fileInfoKey, "frr_file_info_key", OvString(), context, local);
}
