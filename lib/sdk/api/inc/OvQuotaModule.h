// Watches the signed-in user's storage quota and usage and tells its
// listeners whenever they change.
#pragma once

#include <cstdint>

#include "OvModule.h"

namespace OV {

class OvQuotaListener;

class OvQuotaModule : public OvModule {
public:
    static constexpr int64_t QUOTA_UNLIMITED = -1;

    // Appends a listener (not owned; it must outlive the module).
    virtual void addQuotaListener(OvQuotaListener* listener) = 0;
    // 0 until the quota record has arrived.
    virtual int64_t getQuota() = 0;
    virtual int64_t getUsage() = 0;
};

} // namespace OV
