// One set of login credentials and what the service answered for them: domain,
// user name, the salted password hash, display name and user id. The clear
// password is held only until a salt is known; it is never serialised, and
// neither salt nor hash is ever written to a log.
#pragma once

#include <cstdint>
#include <vector>

#include "OvObject.h"
#include "OvString.h"

class OvLoginInfo : public OvObject {
public:
    static constexpr uint32_t kNoUserId = 0xFFFFFFFF;

    OvLoginInfo();

    // "domain", "usr", "pwdsalt", "pwdhash", "displayName", "uid": all
    // required on load.
    void exchange(OvExchangeContext& context) override;
    // Salt and hash: the hash logs in as well as the password does.
    std::vector<const char*> secretFields() const override { return {"pwdsalt", "pwdhash"}; }

    const OvString& getDomain() const { return m_domain; }
    void setDomain(const OvString& domain) { m_domain = domain; }
    const OvString& getUsername() const { return m_username; }
    void setUsername(const OvString& username) { m_username = username; }
    const OvString& getPassword() const { return m_password; }
    // Keeps the clear password, then hashPassword.
    void setPassword(const OvString& password);
    // With a password and a salt: the hash becomes hash(salt + password) in
    // the protocol manager's algorithm and the clear password is wiped.
    // Otherwise nothing changes.
    void hashPassword();
    const std::vector<uint8_t>& getPasswordSalt() const { return m_salt; }
    void setPasswordSalt(const std::vector<uint8_t>& salt) { m_salt = salt; }
    const std::vector<uint8_t>& getPasswordHash() const { return m_hash; }
    void setPasswordHash(const std::vector<uint8_t>& hash) { m_hash = hash; }
    const OvString& getDisplayName() const { return m_displayName; }
    void setDisplayName(const OvString& name) { m_displayName = name; }
    uint32_t getUserId() const { return m_userId; }
    void setUserId(uint32_t userId) { m_userId = userId; }

    // Compares all seven members, byte blocks by content.
    bool operator==(const OvLoginInfo& other) const;
    bool operator!=(const OvLoginInfo& other) const { return !(*this == other); }

    // "(OvLoginInfo: domain='<d>' username='<u>' passwordSalt=<not shown>
    // passwordHash=<not shown> displayname='<n>')"
    OvString toString() const;

private:
    OvString m_domain;
    OvString m_username;
    OvString m_password;
    std::vector<uint8_t> m_salt;
    std::vector<uint8_t> m_hash;
    OvString m_displayName;
    uint32_t m_userId;
};
