// Implemented by the embedding program: told when the service asks for this
// computer's log, on the notification policy's thread. Not owned by the core.
#pragma once

namespace OV {

class OvLogRequestListener {
public:
    virtual ~OvLogRequestListener() = default;
    // Once per session, before the first request.
    virtual void logRequestsReady() = 0;
    // recordPath identifies the request for logSent; the texts are valid only
    // during the call.
    virtual void handleLogRequest(const wchar_t* recordPath, const wchar_t* workspaceId, bool pending,
                                  bool auditToo) = 0;
};

} // namespace OV
