// Links to the service's web pages. Needs no session: every call builds its
// text afresh, the account page from the signed-in user's display name.
#pragma once

#include <functional>

#include "OvString.h"
#include "OvURLModule.h"

namespace OVIMPL {

class OvURLModuleImpl : public OV::OvURLModule {
public:
    using DisplayNameSource = std::function<OvString()>;

    // displayName yields the name the account page is built from; by default
    // the login manager's.
    explicit OvURLModuleImpl(DisplayNameSource displayName = {});

    OvModuleStatus start(OV::OvSession*) override { return OV_MODULE_OK; }
    OvModuleStatus stop() override { return OV_MODULE_OK; }
    bool isReady() override { return true; }

    int getSignUpUrl(char* buffer, int length, const char* host, const char* first, const char* second) override;
    int getForgotPasswordUrl(char* buffer, int length, const char* host, const char* first,
                             const char* second) override;
    int getHelpUrl(char* buffer, int length, const char* host, const char* first, const char* second) override;
    int getMyAccountUrl(char* buffer, int length, const char* host, const char* first,
                        const char* second) override;

private:
    DisplayNameSource m_displayName;
};

} // namespace OVIMPL
