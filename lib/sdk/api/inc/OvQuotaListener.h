// Implemented by the embedding program: told the user's storage quota and
// usage, on the notification policy's thread. Not owned by the core.
#pragma once

#include <cstdint>

namespace OV {

class OvQuotaListener {
public:
    virtual ~OvQuotaListener() = default;
    // Once per session, before the first quotaUpdated.
    virtual void quotaAvailable() = 0;
    virtual void quotaUpdated(int64_t quota, int64_t usage) = 0;
};

} // namespace OV
