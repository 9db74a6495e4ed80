/*
 * Holds a user's account data and moves it, with the email addresses and referrals, to and from
 * datastore records. Each exchange method serves both directions: the context decides whether a
 * field is read or written, so one list of field names defines the stored form. Email addresses
 * sit in a map keyed by the lower-cased address; adding, looking up and building a map operation
 * all lower-case first, so that they meet the same entry. The user name is no field of its own but
 * the address of the entry flagged primary.
 */
#include "OvUser.h"

#include "OvException.h"
#include "OvLog.h"
#include "OvMapOp.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"
#include "OvTextUtil.h"

OvLogger* OvUser::s_plog = ovGetLogger(L"datastore.user");

namespace {

OvObjectFactoryT<OvUser> s_userFactory(L"OvUser", L"OvDatastoreObject");
OvObjectFactoryT<OvEmailAddrRecord> s_emailFactory(L"OvEmailAddrRecord", L"OvObject");
OvObjectFactoryT<OvReferralRecord> s_referralFactory(L"OvReferralRecord", L"OvObject");

// Null counts as empty text, so passing null to one of the name setters clears that name.
OvString trimmedUserField(const wchar_t* text)
{
    OvString value(text ? text : L"");
    return trimWhitespace(value);
}

OvString lowerCased(OvString text)
{
    toLowerInPlace(text);
    return text;
}

} // namespace

OvEmailAddrRecord::OvEmailAddrRecord() : m_verified(false), m_primary(false), m_resolved(false) {}

OvEmailAddrRecord::OvEmailAddrRecord(const OvString& addr, bool verified, bool primary, bool resolved)
    : m_addr(addr), m_verified(verified), m_primary(primary), m_resolved(resolved)
{
}

void OvEmailAddrRecord::exchange(OvExchangeContext& context)
{
    // The base class's fields go first. The names below are the keys in stored records; renaming
    // one would cut off the data already saved under it.
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_addr, "addr", context);
    OvRecordExchangeT<bool>::exchange(m_verified, "verified", context);
    OvRecordExchangeT<bool>::exchange(m_primary, "primary", context);
    OvRecordExchangeT<bool>::exchange(m_resolved, "resolved", context);
}

OvReferralRecord::OvReferralRecord() : m_timestamp(0) {}

OvReferralRecord::OvReferralRecord(const OvString& partner, const OvString& product, int64_t timestamp)
    : m_partner(partner), m_product(product), m_timestamp(timestamp)
{
}

void OvReferralRecord::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_partner, "partner", context);
    OvRecordExchangeT<OvString>::exchange(m_product, "product", context);
    OvRecordExchangeT<int64_t>::exchange(m_timestamp, "timestamp", context);
}

OvUser::OvUser() : m_userId(kNoUserId), m_creationDate(0), m_roles(0), m_volumeId(0), m_generation(0) {}

void OvUser::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    // The id is an unsigned value on the wire; "no id yet" is all bits set.
    uint32_t userId = static_cast<uint32_t>(m_userId);
    OvRecordExchangeT<uint32_t>::exchange(userId, "userid", context);
    // On load this takes over the value just read, on save it puts the same value back. An id of
    // -1 travels as 4294967295 and returns as -1.
    m_userId = static_cast<int32_t>(userId);
    OvRecordExchangeT<OvValue>::exchange(m_passwordSalt, "password_salt", context);
    OvRecordExchangeT<OvValue>::exchange(m_passwordHash, "password_hash", context);
    OvRecordExchangeT<OvString>::exchange(m_displayName, "displayname", context);
    OvRecordExchangeT<OvString>::exchange(m_firstName, "firstname", context);
    OvRecordExchangeT<OvString>::exchange(m_lastName, "lastname", context);
    OvRecordExchangeT<uint32_t>::exchange(m_creationDate, "creationdate", context);
    OvRecordExchangeT<uint32_t>::exchange(m_roles, "roles", context);
    OvRecordExchangeT<uint32_t>::exchange(m_volumeId, "volid", context);
    OvRecordExchangeT<OvPath>::exchange(m_fileServerPath, "file_server_path", context);
    // The map helpers work in one direction each, so the two cases are split here. On load a
    // missing referral map is tolerated, as its result is ignored, while the result for the email
    // addresses goes through the required-field check.
    if (context.isLoad()) {
        ovReadObjectMap(*context.record, "referral_map", m_referrals);
        ovRequireField(ovReadObjectMap(*context.record, "email_addrs", m_emailAddrs), "email_addrs");
    } else {
        ovWriteObjectMap(*context.record, "referral_map", m_referrals, false);
        ovWriteObjectMap(*context.record, "email_addrs", m_emailAddrs, true);
    }
    // A record without this field loads as generation 0.
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_generation, "generation", 0, context);
}

void OvUser::addEmailAddr(const OvString& addr, bool makePrimary)
{
    OvString prepared = lowerCased(addr);
    trimWhitespace(prepared);
    if (m_userId == kNoUserId)
        OV_LOG(s_plog, 6, L"adding email addr " << prepared << L" to user uninitialized id");
    else
        OV_LOG(s_plog, 6, L"adding email addr " << prepared << L" to user with id " << m_userId);
    if (m_emailAddrs.count(prepared)) {
        OV_LOG(s_plog, 5, L"email address " << prepared << L" already present in user");
        return;
    }
    if (makePrimary) {
        // The old primary is demoted before the new entry goes in, because getPrimaryEmailAddr
        // returns the first flagged entry it meets. The loop runs through the whole map, so no
        // second flag survives.
        for (auto& entry : m_emailAddrs) {
            if (!entry.second.isPrimary())
                continue;
            OV_LOG(s_plog, 6, L"addEmailAddr: changing primary from " << entry.first << L" to new addr " << prepared);
            entry.second.setPrimary(false);
        }
    }
    // The record repeats the key as its address and starts out verified but not resolved.
    m_emailAddrs.emplace(prepared, OvEmailAddrRecord(prepared, true, makePrimary, false));
}

void OvUser::setUsername(const OvString& addr)
{
    OV_LOG(s_plog, 8, L"note - setUsername deprecated.  Use addEmailAddr ()");
    addEmailAddr(addr, true);
}

OvString OvUser::getUsername() const
{
    OV_LOG(s_plog, 8, L"note - setUsername deprecated.  Use getEmailAddr ()");
    return getPrimaryEmailAddr();
}

// Scans the map for the primary flag and throws when no entry has it, so getUsername throws for a
// user without a primary address too.
OvString OvUser::getPrimaryEmailAddr() const
{
    for (const auto& entry : m_emailAddrs) {
        if (entry.second.isPrimary())
            return entry.second.getAddr();
    }
    OV_LOG(s_plog, 5, L"no primary email found for user with ID " << m_userId);
    OV_THROW(OvDatastoreException(L"no primary email addr found"));
}

// The address is lower-cased but not trimmed here. The result refers into the map and lasts no
// longer than its entry; an unknown address throws.
const OvEmailAddrRecord& OvUser::getEmailAddrRecord(const OvString& addr) const
{
    const auto found = m_emailAddrs.find(lowerCased(addr));
    if (found == m_emailAddrs.end()) {
        OV_LOG(s_plog, 5, L"addr not found: " << addr);
        OV_THROW(OvDatastoreException(L"invalid email address"));
    }
    return found->second;
}

std::unique_ptr<OvMapOp> OvUser::createEmailAddrOp(const OvString& addr)
{
    // The field name must match the one exchange uses for the address map.
    return std::unique_ptr<OvMapOp>(new OvMapOp("email_addrs", lowerCased(addr), nullptr));
}

void OvUser::setDisplayName(const wchar_t* name) { m_displayName = trimmedUserField(name); }

void OvUser::setFirstName(const wchar_t* name) { m_firstName = trimmedUserField(name); }

void OvUser::setLastName(const wchar_t* name) { m_lastName = trimmedUserField(name); }

// A null user prints as "null". A user that is printed needs a primary email address, since
// getUsername throws without one.
std::wostream& operator<<(std::wostream& os, const OvUser* user)
{
    if (!user)
        return os << L"null";
    // The salt and hash stay out: with them an attacker holding the log could
    // test passwords offline.
    os << L"username=" << user->getUsername() << L" passwordSalt=<hidden> passwordHash=<hidden>"
       << L" displayname=" << user->getDisplayName() << L" firstname=" << user->getFirstName()
       << L" lastname=" << user->getLastName() << L" creationdate=" << user->getCreationDate()
       << L" userId=" << user->getUserId() << L" roles=" << user->getRoles() << L" volumeId="
       << user->getVolumeId() << L" fileServerPath=" << user->getFileServerPath() << L" generation="
       << user->getGeneration();
    return os;
}
