/*
 * Describes a differential sync of one target version as a file group of its own, with the
 * signature and delta held as versions under fixed keys. A request made for a target starts in
 * SIGNATURE_PENDING; linkDelta later adds the delta file.
 */
#include "OvDiffSyncRequest.h"

#include "OvException.h"
#include "OvFileInfo.h"
#include "OvLog.h"
#include "OvMediaType.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvDiffSyncRequest> s_diffSyncRequestFactory(L"OvDiffSyncRequest", L"OvFileGroup");
// linkDelta reports as part of the file group's code.
OvLogger* s_diffRequestLog = ovGetLogger(L"datastore.file.group");
} // namespace

const wchar_t* const OvDiffSyncRequest::kSignatureKey = L"signature";
const wchar_t* const OvDiffSyncRequest::kDeltaKey = L"delta";

OvDiffSyncRequest::OvDiffSyncRequest(const OvPath& target, const OvString& targetKey)
    : m_state(SIGNATURE_PENDING), m_target(target), m_targetKey(targetKey)
{
}

void OvDiffSyncRequest::exchange(OvExchangeContext& context)
{
    // The base exchange carries the version maps, and so the signature and delta entries; only the
    // request's own fields follow.
    OvFileGroup::exchange(context);
    OvRecordExchangeT<uint32_t>::exchange(m_state, "state", context);
    OvRecordExchangeT<bool>::exchangeDefault(m_haveLocalTarget, "have_local_target", false, context);
    OvRecordExchangeT<OvPath>::exchange(m_target, "target", context);
    OvRecordExchangeT<OvString>::exchange(m_targetKey, "target_key", context);
}

bool OvDiffSyncRequest::linkDelta(const OvString& storageKey, const OvString& storageClass)
{
    OvFileInfo delta;
    try {
        delta.linkToFile(storageKey, storageClass, OvMediaType::APPLICATION_OCTET_STREAM);
    } catch (const OvException&) {
        OV_LOG(s_diffRequestLog, 5, L"error linking to new file at " << storageKey);
        return false;
    }
    // Reached only once the link has succeeded, so a failed link leaves the group unchanged.
    // addGlobalFile does not replace an entry already held under this key.
    addGlobalFile(kDeltaKey, delta);
    return true;
}
