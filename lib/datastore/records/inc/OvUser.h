// The stored record of one account holder: user id, password salt and hash,
// names, role bits, volume and file-server path, the account's e-mail
// addresses (one of them primary) and its referrals. Kept under the root
// bucket's user records and read by the user directory and the
// authentication handler, which find a user by address through
// createEmailAddrOp. No lock: one owner thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>

#include "OvDatastoreObject.h"
#include "OvObject.h"
#include "OvPath.h"
#include "OvString.h"
#include "OvValue.h"

class OvLogger;
class OvMapOp;

// One e-mail address of a user; every field is required on load.
class OvEmailAddrRecord : public OvObject {
public:
    OvEmailAddrRecord();
    OvEmailAddrRecord(const OvString& addr, bool verified, bool primary, bool resolved);

    // "addr", "verified", "primary", "resolved".
    void exchange(OvExchangeContext& context) override;

    const OvString& getAddr() const { return m_addr; }
    void setAddr(const OvString& addr) { m_addr = addr; }
    bool isVerified() const { return m_verified; }
    void setVerified(bool verified) { m_verified = verified; }
    bool isPrimary() const { return m_primary; }
    void setPrimary(bool primary) { m_primary = primary; }
    bool isResolved() const { return m_resolved; }
    void setResolved(bool resolved) { m_resolved = resolved; }

private:
    OvString m_addr;
    bool m_verified;
    bool m_primary;
    bool m_resolved;
};

// Where an account came from; every field is required on load.
class OvReferralRecord : public OvObject {
public:
    OvReferralRecord();
    OvReferralRecord(const OvString& partner, const OvString& product, int64_t timestamp);

    // "partner", "product", "timestamp".
    void exchange(OvExchangeContext& context) override;

    const OvString& getPartner() const { return m_partner; }
    void setPartner(const OvString& partner) { m_partner = partner; }
    const OvString& getProduct() const { return m_product; }
    void setProduct(const OvString& product) { m_product = product; }
    int64_t getTimestamp() const { return m_timestamp; }
    void setTimestamp(int64_t timestamp) { m_timestamp = timestamp; }

private:
    OvString m_partner;
    OvString m_product;
    int64_t m_timestamp;
};

using OvEmailAddrMap = std::map<OvString, OvEmailAddrRecord>;
using OvReferralMap = std::map<OvString, OvReferralRecord>;

class OvUser : public OvDatastoreObject {
public:
    static constexpr int32_t kNoUserId = -1;

    OvUser();

    // The datastore-object fields, then "userid" ... "email_addrs" (all
    // required on load; "email_addrs" always written), "referral_map"
    // (optional) and "generation" (defaulted).
    std::vector<const char*> secretFields() const override { return {"password_salt", "password_hash"}; }
    void exchange(OvExchangeContext& context) override;

    // Adds the address lower-cased and trimmed, verified and not resolved;
    // with makePrimary it becomes the only primary address. An address the
    // user has already is logged and ignored.
    void addEmailAddr(const OvString& addr, bool makePrimary);
    // Deprecated forms kept for old callers: the primary address.
    void setUsername(const OvString& addr);
    OvString getUsername() const;
    // The first primary address in address order; throws
    // OvDatastoreException "no primary email addr found" when there is none.
    OvString getPrimaryEmailAddr() const;
    // The record of the address in any letter case (not trimmed); throws
    // OvDatastoreException "invalid email address" when absent.
    const OvEmailAddrRecord& getEmailAddrRecord(const OvString& addr) const;
    const OvEmailAddrMap& getEmailAddrs() const { return m_emailAddrs; }

    // A test that passes the user holding addr (any letter case): a fixed-key
    // map test on "email_addrs". The caller owns it.
    static std::unique_ptr<OvMapOp> createEmailAddrOp(const OvString& addr);

    int32_t getUserId() const { return m_userId; }
    void setUserId(int32_t userId) { m_userId = userId; }
    const OvValue& getPasswordSalt() const { return m_passwordSalt; }
    void setPasswordSalt(const OvValue& salt) { m_passwordSalt = salt; }
    const OvValue& getPasswordHash() const { return m_passwordHash; }
    void setPasswordHash(const OvValue& hash) { m_passwordHash = hash; }
    // The three name setters trim blanks, line feeds, tabs and carriage
    // returns from both ends.
    const OvString& getDisplayName() const { return m_displayName; }
    void setDisplayName(const wchar_t* name);
    const OvString& getFirstName() const { return m_firstName; }
    void setFirstName(const wchar_t* name);
    const OvString& getLastName() const { return m_lastName; }
    void setLastName(const wchar_t* name);
    uint32_t getCreationDate() const { return m_creationDate; }
    void setCreationDate(uint32_t date) { m_creationDate = date; }
    uint32_t getRoles() const { return m_roles; }
    void setRoles(uint32_t roles) { m_roles = roles; }
    uint32_t getVolumeId() const { return m_volumeId; }
    void setVolumeId(uint32_t volumeId) { m_volumeId = volumeId; }
    OvPath getFileServerPath() const { return m_fileServerPath; }
    void setFileServerPath(const OvPath& path) { m_fileServerPath = path; }
    const OvReferralMap& getReferrals() const { return m_referrals; }
    OvReferralMap& getReferrals() { return m_referrals; }
    uint32_t getGeneration() const { return m_generation; }
    void setGeneration(uint32_t generation) { m_generation = generation; }

    static OvLogger* s_plog;

private:
    int32_t m_userId;
    OvValue m_passwordSalt;
    OvValue m_passwordHash;
    OvString m_displayName;
    OvString m_firstName;
    OvString m_lastName;
    uint32_t m_creationDate;
    uint32_t m_roles;
    uint32_t m_volumeId;
    OvPath m_fileServerPath;
    OvReferralMap m_referrals;
    OvEmailAddrMap m_emailAddrs;
    uint32_t m_generation;
};

// "null", or "username=<primary address> passwordSalt=... displayname=...".
// The salt and hash are never printed: this text reaches the log. Throws as
// getPrimaryEmailAddr when the user has no primary address.
std::wostream& operator<<(std::wostream& os, const OvUser* user);
