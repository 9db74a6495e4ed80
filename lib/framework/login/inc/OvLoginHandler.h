// The source of credentials and the receiver of login outcomes: the client
// facade asks the user, the configuration handler answers from the
// configuration file. Installed in the login manager, not owned by it.
#pragma once

#include <cstdint>

#include "OvString.h"

class OvCapability;
class OvLoginInfo;

class OvLoginHandler {
public:
    virtual ~OvLoginHandler() = default;
    // Fills login (in/out); true when credentials were supplied. May block
    // for as long as the user takes to answer.
    virtual bool getLogin(OvLoginInfo& login, int32_t reserved, const OvString& defaultDomain) = 0;
    // A getLogin still running was given up by its asker (the connection it
    // was for went away): a handler that waits for a person may end that
    // wait; whatever getLogin returns is dropped. Called on the asker's
    // thread while getLogin runs on another; nothing by default.
    virtual void loginAbandoned() {}
    virtual void loginResult(const OvLoginInfo& login, int32_t code) = 0;
    virtual void versionIncompatible(const OvCapability& capability) = 0;
    virtual void notifyVolBootstrapStarting() {}
    virtual void notifyVolBootstrapDone() {}
};
