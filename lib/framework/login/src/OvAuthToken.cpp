/*
 * Holds who a logged-in user is (domain, user id, roles) and where they connect from (address,
 * agent name, host info), and moves that to or from a record through exchange. The session number
 * stays out of the record and out of the text form. Copy construction takes it along, while
 * assignment keeps the target's own.
 */
#include "OvAuthToken.h"

#include <sstream>

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvAuthToken> s_authTokenFactory(L"OvAuthToken", L"OvObject");
}

OvAuthToken::OvAuthToken()
    : m_domain(L"(local)"), m_userId(0), m_roles(0), m_ipAddress(L"127.0.0.1"), m_agentName(L"(unknown)"),
      m_agentHostInfo(L"(unknown)"), m_sessionNumber(0)
{
}

OvAuthToken::OvAuthToken(const OvAuthToken& other) = default;

OvAuthToken& OvAuthToken::operator=(const OvAuthToken& other)
{
    if (this != &other) {
        m_domain = other.m_domain;
        m_displayName = other.m_displayName;
        m_userId = other.m_userId;
        m_roles = other.m_roles;
        m_ipAddress = other.m_ipAddress;
        m_agentName = other.m_agentName;
        m_agentHostInfo = other.m_agentHostInfo;
        // The session number belongs to the session that stamped this copy.
    }
    return *this;
}

OvAuthToken::~OvAuthToken() = default;

void OvAuthToken::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_domain, "domain", context);
    OvRecordExchangeT<OvString>::exchange(m_displayName, "displayName", context);
    OvRecordExchangeT<uint32_t>::exchange(m_userId, "userId", context);
    OvRecordExchangeT<uint32_t>::exchange(m_roles, "roles", context);
    OvRecordExchangeT<OvString>::exchange(m_ipAddress, "IPAddress", context);
    OvRecordExchangeT<OvString>::exchange(m_agentName, "agentName", context);
    // Handled apart from the other fields because loading tolerates its absence: any status but
    // kFieldRead leaves the member as it was, "(unknown)" on a fresh token. Storing writes at most
    // kMaxAgentHostInfo characters and does not shorten the member.
    if (context.isLoad()) {
        OvString info;
        if (context.record->getStringField("agentHostInfo", info) == OvRecord::kFieldRead)
            m_agentHostInfo = info;
    } else {
        context.record->setStringField("agentHostInfo", m_agentHostInfo.substr(0, kMaxAgentHostInfo));
    }
}

// Drops the user and the session number but keeps address, agent name and host info. The domain
// ends up empty, not back at the constructor's "(local)".
void OvAuthToken::clear()
{
    m_domain.clear();
    m_displayName.clear();
    m_userId = 0;
    m_roles = 0;
    m_sessionNumber = 0;
}

void OvAuthToken::toString(std::wostream& os) const
{
    os << L"{userid=" << m_userId << L" display=" << m_displayName << L" roles=" << m_roles << L" agent="
       << m_agentName << L" host_info=" << m_agentHostInfo << L" ip=" << m_ipAddress << L"}";
}

OvString OvAuthToken::toString() const
{
    std::wostringstream os;
    toString(os);
    return os.str();
}
