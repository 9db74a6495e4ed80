// Credentials as the program and the core pass them: three texts, empty at
// first.
#pragma once

#include "OvAuthInfo.h"
#include "OvString.h"

namespace OVIMPL {

class OvAuthInfoImpl : public OV::OvAuthInfo {
public:
    const wchar_t* getDomain() const override { return textOrNull(m_domain); }
    void setDomain(const wchar_t* domain) override { m_domain = domain ? domain : L""; }
    const wchar_t* getUserName() const override { return textOrNull(m_userName); }
    void setUserName(const wchar_t* userName) override { m_userName = userName ? userName : L""; }
    const wchar_t* getPassword() const override { return textOrNull(m_password); }
    void setPassword(const wchar_t* password) override { m_password = password ? password : L""; }

    // Copies all three from another object (the program's own kind too).
    void copyFrom(const OV::OvAuthInfo& other);

private:
    static const wchar_t* textOrNull(const OvString& text) { return text.empty() ? nullptr : text.c_str(); }

    OvString m_domain;
    OvString m_userName;
    OvString m_password;
};

} // namespace OVIMPL
