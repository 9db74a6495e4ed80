// The engine's part of the client's start: the one local folder sync engine
// of the process, built on the data directory, its local file database
// opened, bound to this computer's workspace and started. The engine is not
// a lifecycle service: it is stopped (OvFsManager::stop) only when the
// process's client shuts down, and the process end reclaims it.
#pragma once

#include <cstdint>

#include "OvString.h"

class OvDsId;
class OvUiMessagePublisher;

class OvFsClientStart {
public:
    // The local file database did not open.
    static constexpr int32_t kStatusFsDbFailed = 110;

    // 0 once the chain is queued, or kStatusFsDbFailed (the engine is not
    // installed then). publisher (may be null, not owned, must outlive the
    // process's engine) shows the engine's messages. A second call, once an
    // engine is installed, changes nothing and answers 0.
    static int32_t start(const OvString& dataDirectory, const OvDsId& workspace, OvUiMessagePublisher* publisher);
};
