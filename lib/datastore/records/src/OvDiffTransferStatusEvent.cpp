/*
 * Carries the state of a differential upload inside a platform event. The status is a nested
 * object with its own exchange, owned by the event through a unique pointer. Saving and loading
 * treat errors differently: a failed save reaches the caller, while a status that cannot be loaded
 * leaves an event without one.
 */
#include "OvDiffTransferStatusEvent.h"

#include "OvException.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvDifferentialUploadStatus> s_statusFactory(L"OvDifferentialUploadStatus", L"OvObject");
OvObjectFactoryT<OvDiffTransferStatusEvent> s_diffTransferStatusEventFactory(L"OvDiffTransferStatusEvent", L"OvPlatformEvent");
} // namespace

OvDifferentialUploadStatus::OvDifferentialUploadStatus() : m_state(0) {}

OvDifferentialUploadStatus::OvDifferentialUploadStatus(const OvPath& targetDsId, const OvString& key,
                                                       const OvString& targetDisp, uint32_t state)
    : m_targetDsId(targetDsId), m_key(key), m_targetDisp(targetDisp), m_state(state)
{
}

void OvDifferentialUploadStatus::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvDsId>::exchange(m_targetDsId, "target_dsid", context);
    OvRecordExchangeT<OvString>::exchange(m_key, "key", context);
    OvRecordExchangeT<OvString>::exchange(m_targetDisp, "target_disp", context);
    OvRecordExchangeT<uint32_t>::exchange(m_state, "state", context);
}

OvDiffTransferStatusEvent::OvDiffTransferStatusEvent() = default;

void OvDiffTransferStatusEvent::exchange(OvExchangeContext& context)
{
    OvPlatformEvent::exchange(context);
    // Saving stays outside the try block below, so an exception while writing is not mistaken for
    // a missing status.
    if (!context.isLoad()) {
        OvRecordExchangeT<std::unique_ptr<OvDifferentialUploadStatus>>::exchange(m_status, "status_info", context);
        return;
    }
    // Only the status field is covered. An exception from the base exchange above still ends the
    // whole load, and whoever reads a loaded event must expect a null status.
    try {
        OvRecordExchangeT<std::unique_ptr<OvDifferentialUploadStatus>>::exchange(m_status, "status_info", context);
    } catch (const OvException&) {
        // A nested record that does not load (its type lacks a required
        // field) is a failed creation: no status, as for a foreign type.
        m_status.reset();
    }
}
