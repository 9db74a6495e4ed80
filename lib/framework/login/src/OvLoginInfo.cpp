#include "OvLoginInfo.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvValue.h"

namespace {

OvObjectFactoryT<OvLoginInfo> s_factory(L"OvLoginInfo", L"OvObject");

// A required byte-block member.
void exchangeBytes(std::vector<uint8_t>& member, const char* name, OvExchangeContext& context)
{
    if (!context.isLoad()) {
        context.record->setValueField(name, OvValue(OvBinary(member.data(), static_cast<uint32_t>(member.size()))));
        return;
    }
    OvValue value;
    uint8_t status = context.record->getValueField(name, value);
    OvBinary bytes;
    if (status == OvRecord::kFieldRead && !value.getBinary(bytes))
        status = OvRecord::kFieldWrongType;
    if (status != OvRecord::kFieldRead)
        ovThrowExchangeFailure(name, status);
    member.assign(bytes.pb, bytes.pb + bytes.cb);
}

} // namespace

OvLoginInfo::OvLoginInfo() : m_userId(kNoUserId) {}

void OvLoginInfo::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_domain, "domain", context);
    OvRecordExchangeT<OvString>::exchange(m_username, "usr", context);
    exchangeBytes(m_salt, "pwdsalt", context);
    exchangeBytes(m_hash, "pwdhash", context);
    OvRecordExchangeT<OvString>::exchange(m_displayName, "displayName", context);
    OvRecordExchangeT<uint32_t>::exchange(m_userId, "uid", context);
}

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
