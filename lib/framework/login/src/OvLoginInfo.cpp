/*
 * Carries a user's login: names, user id, salt and password hash, plus the plain password until it
 * can be hashed. setPassword stores the text and calls hashPassword, which needs the salt to be
 * there already. The record exchange moves salt and hash but leaves the plain password out.
 */
#include "OvLoginInfo.h"

#include <algorithm>

#include "OvByteBlockExchange.h"
#include "OvHash.h"
#include "OvObjectFactory.h"
#include "OvProtocolManager.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvValue.h"

namespace {

OvObjectFactoryT<OvLoginInfo> s_loginInfoFactory(L"OvLoginInfo", L"OvObject");

} // namespace

OvLoginInfo::OvLoginInfo() : m_userId(kNoUserId) {}

void OvLoginInfo::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_domain, "domain", context);
    OvRecordExchangeT<OvString>::exchange(m_username, "usr", context);
    ovExchangeByteBlock(m_salt, "pwdsalt", context);
    ovExchangeByteBlock(m_hash, "pwdhash", context);
    OvRecordExchangeT<OvString>::exchange(m_displayName, "displayName", context);
    OvRecordExchangeT<uint32_t>::exchange(m_userId, "uid", context);
}

void OvLoginInfo::setPassword(const OvString& password)
{
    m_password = password;
    hashPassword();
}

void OvLoginInfo::hashPassword()
{
    // With either one empty nothing changes: the password stays as set and m_hash keeps its
    // earlier bytes.
    if (m_password.empty() || m_salt.empty())
        return;
    const int32_t algorithm = OvProtocolManager::instance().getHashAlgorithm();
    std::vector<uint8_t> hash(OvHash::getHashLength(algorithm));
    // Hashing fills a local buffer, so a failure leaves both m_hash and the password untouched.
    if (!OvHash::instance().hashString(m_password, OvBinary(m_salt.data(), static_cast<uint32_t>(m_salt.size())),
                                       algorithm, hash.data()))
        return;
    m_hash = hash;
    // Overwritten first because clear only resets the length and would leave the characters in the
    // buffer.
    std::fill(m_password.begin(), m_password.end(), L'\0');
    m_password.clear();
}

// The plain password counts too, so a login still waiting for its hash differs from the same login
// once hashed. OvLoginManager::saveCachedLogin relies on this comparison to skip a needless save.
bool OvLoginInfo::operator==(const OvLoginInfo& o) const
{
    return m_domain == o.m_domain && m_username == o.m_username && m_password == o.m_password &&
           m_salt == o.m_salt && m_hash == o.m_hash && m_displayName == o.m_displayName && m_userId == o.m_userId;
}

OvString OvLoginInfo::toString() const
{
    return L"(OvLoginInfo: domain='" + m_domain + L"' username='" + m_username +
           L"' passwordSalt=<not shown> passwordHash=<not shown> displayname='" + m_displayName + L"')";
}
