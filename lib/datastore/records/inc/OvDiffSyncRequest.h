// A file group that asks for a differential upload of one of its versions.
// Client and service take turns moving "state" forward; the service's rsync
// signature of the version it holds and the client's delta travel as this
// group's own versions "signature" and "delta". Stored beside ordinary
// groups; status displays skip it, since the differential upload reports its
// own progress. A plain value, one owner thread.
#pragma once

#include <cstdint>

#include "OvFileGroup.h"
#include "OvPath.h"
#include "OvString.h"

class OvDiffSyncRequest : public OvFileGroup {
public:
    enum State : uint32_t {
        UNINITIALIZED = 0,
        SIGNATURE_PENDING = 1, // the service has yet to store "signature"
        DELTA_PENDING = 2,     // "signature" is stored; the client makes the delta
        PATCH_PENDING = 3,     // "delta" is linked; the service has yet to apply it
        COMPLETED = 4,
        FAILED = 5,
    };

    // The file keys of the two versions the exchange adds to the request.
    static const wchar_t* const kSignatureKey;
    static const wchar_t* const kDeltaKey;

    OvDiffSyncRequest() = default;
    // A new request for the version targetKey of the group at target.
    OvDiffSyncRequest(const OvPath& target, const OvString& targetKey);

    // The file group's fields, then "state", "have_local_target" (false is
    // not written), "target" and "target_key". The last two and "state" are
    // required: a request without them fails to load.
    void exchange(OvExchangeContext& context) override;

    uint32_t getState() const { return m_state; }
    void setState(uint32_t state) { m_state = state; }
    bool haveLocalTarget() const { return m_haveLocalTarget; }
    void setHaveLocalTarget(bool have) { m_haveLocalTarget = have; }
    const OvPath& getTarget() const { return m_target; }
    void setTarget(const OvPath& target) { m_target = target; }
    const OvString& getTargetKey() const { return m_targetKey; }
    void setTargetKey(const OvString& key) { m_targetKey = key; }

    // Adds the stored delta at storageKey as the "delta" version. A request
    // that has one keeps it (the refusal is logged) and still answers true;
    // false, logged, when the stored file cannot be examined.
    bool linkDelta(const OvString& storageKey, const OvString& storageClass);

private:
    uint32_t m_state = UNINITIALIZED;
    bool m_haveLocalTarget = false;
    OvPath m_target;
    OvString m_targetKey;
};
