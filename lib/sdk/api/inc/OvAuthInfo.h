// Credentials handed between the embedding program and the core: domain,
// user name and password. Getters return the object's own text (null when
// empty), valid until that value changes or the object is deleted; setters
// copy (null sets an empty text).
#pragma once

namespace OV {

class OvAuthInfo {
public:
    virtual ~OvAuthInfo() = default;
    virtual const wchar_t* getDomain() const = 0;
    virtual void setDomain(const wchar_t* domain) = 0;
    virtual const wchar_t* getUserName() const = 0;
    virtual void setUserName(const wchar_t* userName) = 0;
    virtual const wchar_t* getPassword() const = 0;
    virtual void setPassword(const wchar_t* password) = 0;
};

} // namespace OV
