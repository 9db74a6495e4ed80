// The progress of one differential upload, published by the differential
// upload manager as an event of its own and listed in the status event.
#pragma once

#include <cstdint>
#include <memory>

#include "OvDsId.h"
#include "OvObject.h"
#include "OvPlatformEvent.h"
#include "OvString.h"

class OvDifferentialUploadStatus : public OvObject {
public:
    OvDifferentialUploadStatus();
    OvDifferentialUploadStatus(const OvPath& targetDsId, const OvString& key, const OvString& targetDisp,
                               uint32_t state);

    // "target_dsid", "key", "target_disp", "state" (required).
    void exchange(OvExchangeContext& context) override;

    const OvDsId& getTargetDsId() const { return m_targetDsId; }
    const OvString& getKey() const { return m_key; }
    const OvString& getTargetDisp() const { return m_targetDisp; }
    uint32_t getState() const { return m_state; }

private:
    OvDsId m_targetDsId;
    OvString m_key;
    OvString m_targetDisp;
    uint32_t m_state;
};

class OvDiffTransferStatusEvent : public OvPlatformEvent {
public:
    OvDiffTransferStatusEvent();

    // The platform-event fields, then "status_info": the held status's record
    // (written when held or the field exists). Loading keeps the nested
    // object only when it is a differential upload status.
    void exchange(OvExchangeContext& context) override;

    // Null when none is held.
    const OvDifferentialUploadStatus* getStatus() const { return m_status.get(); }
    void setStatus(std::unique_ptr<OvDifferentialUploadStatus> status) { m_status = std::move(status); }

private:
    std::unique_ptr<OvDifferentialUploadStatus> m_status;
};
