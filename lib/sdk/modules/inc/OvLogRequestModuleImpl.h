// Tells the program when the service asks for this computer's log (a
// log-request record in the user's bucket) and acknowledges a sent log.
#pragma once

#include "OvLogRequestModule.h"
#include "OvRecordWatchModule.h"

class OvLogger;

namespace OVIMPL {

class OvLogRequestModuleImpl : public OvRecordWatchModule<OV::OvLogRequestModule> {
public:
    static OvLogger* log();

    void setLogRequestListener(OV::OvLogRequestListener* listener) override { m_listener = listener; }
    // Saves the request with its pending flag cleared, blocking; a failed
    // save (or no session) is logged.
    void logSent(const wchar_t* recordPath, const wchar_t* workspaceId) override;

protected:
    OvString queryName() const override { return L"log_request"; }
    OvDsId watchedPath() const override;
    OvString watchedType() const override { return L"OvLogRequest"; }
    void handleObject(OvDatastoreObject* object) override;

private:
    OV::OvLogRequestListener* m_listener = nullptr;
};

} // namespace OVIMPL
