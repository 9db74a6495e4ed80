// What benchmarks that open volumes in their own process need: a superuser
// token, and a login for user 7, which a new client volume stores as the login
// it was made for.
#pragma once

#include "OvAuthToken.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"

inline OvAuthToken ovBenchSuperToken()
{
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    return token;
}

class OvBenchLogin : public OvLoginHandler {
public:
    bool getLogin(OvLoginInfo& login, int32_t, const OvString&) override
    {
        login.setDomain(L"users");
        login.setUsername(L"owner@example.org");
        login.setPasswordHash({1, 2, 3, 4});
        login.setUserId(7);
        return true;
    }
    void loginResult(const OvLoginInfo&, int32_t) override {}
    void versionIncompatible(const OvCapability&) override {}
};

// Installs the login and reports it logged in.
inline void ovBenchLogIn()
{
    static OvBenchLogin login;
    OvLoginManager::instance().setLoginHandler(&login);
    OvLoginInfo info;
    OvLoginManager::instance().getLoginInfo(info);
    OvLoginManager::instance().loginResult(info, 0);
}
