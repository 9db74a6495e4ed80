// The core's update handler that hands the program's part to the program's
// OV::OvUpdateHandler (not owned). Made by the client when the program sets
// its handler; the client owns it.
#pragma once

#include "OvSdkUpdateHandler.h"
#include "OvUpdateHandler.h"

namespace OVIMPL {

class OvUpdateHandlerAdapter : public OvUpdateHandler {
public:
    explicit OvUpdateHandlerAdapter(OV::OvUpdateHandler* handler);

    bool updateRequired(const OvString& version, bool forced) override;
    void handleUpdateError() override;
    void showInstallationDialog() override;
    void closeInstallationDialog() override;

private:
    OV::OvUpdateHandler* m_handler;
};

} // namespace OVIMPL
