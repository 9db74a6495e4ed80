// Watches the log requests the service puts in the user's datastore and
// acknowledges a log once the program has sent it.
#pragma once

#include <cstdint>

#include "OvModule.h"

namespace OV {

class OvLogRequestListener;

class OvLogRequestModule : public OvModule {
public:
    static constexpr int64_t LOG_REQUEST_UNLIMITED = -1;

    // The one listener (not owned; it must outlive the module).
    virtual void setLogRequestListener(OvLogRequestListener* listener) = 0;
    // Marks the request at recordPath handled (its pending flag cleared);
    // blocks until the save is answered. A failed save is only logged.
    virtual void logSent(const wchar_t* recordPath, const wchar_t* workspaceId) = 0;
};

} // namespace OV
