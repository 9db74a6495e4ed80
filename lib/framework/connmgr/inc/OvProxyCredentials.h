// The account an HTTP proxy is asked to accept: user name, password and
// domain, copied whole. Never logged: the password shows as "(not shown)".
#pragma once

#include "OvString.h"

class OvProxyCredentials {
public:
    OvProxyCredentials() = default;
    OvProxyCredentials(const OvString& user, const OvString& password, const OvString& domain)
        : m_user(user), m_password(password), m_domain(domain)
    {
    }

    OvString getUser() const { return m_user; }
    OvString getPassword() const { return m_password; }
    OvString getDomain() const { return m_domain; }

private:
    OvString m_user;
    OvString m_password;
    OvString m_domain;
};
