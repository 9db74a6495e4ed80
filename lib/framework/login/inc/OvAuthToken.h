// The identity sent with every datastore request: who the caller is (domain,
// user id, display name, roles) and from where (client address, agent name,
// agent host information). A value; each thread works on its own copy. The
// session number is stamped by a datastore session into its copy and is not
// part of the identity: it is never serialised and assignment keeps the
// target's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "OvObject.h"
#include "OvString.h"

class OvAuthToken : public OvObject {
public:
    // Role bits.
    static constexpr uint32_t ROLE_REGISTERED = 1;
    static constexpr uint32_t ROLE_SUPERUSER = 4;
    static constexpr uint32_t ROLE_DISABLED = 8;
    // Longest agent host info written into a record.
    static constexpr size_t kMaxAgentHostInfo = 128;

    // Domain "(local)", address "127.0.0.1", agent name and host info
    // "(unknown)", everything else empty or 0.
    OvAuthToken();
    // Copies every member, the session number included.
    OvAuthToken(const OvAuthToken& other);
    // Copies the identity; the target keeps its own session number.
    OvAuthToken& operator=(const OvAuthToken& other);
    ~OvAuthToken() override;

    // "domain", "displayName", "userId", "roles", "IPAddress", "agentName"
    // (required on load) and "agentHostInfo" (optional: absent leaves the
    // member as it is; written cut to kMaxAgentHostInfo characters).
    void exchange(OvExchangeContext& context) override;

    // Empties domain and display name, zeroes user id, roles and session
    // number; address and agent fields stay.
    void clear();

    const OvString& getDomain() const { return m_domain; }
    void setDomain(const OvString& domain) { m_domain = domain; }
    const OvString& getDisplayName() const { return m_displayName; }
    void setDisplayName(const OvString& name) { m_displayName = name; }
    uint32_t getUserId() const { return m_userId; }
    void setUserId(uint32_t userId) { m_userId = userId; }
    uint32_t getRoles() const { return m_roles; }
    void setRoles(uint32_t roles) { m_roles = roles; }
    const OvString& getIPAddress() const { return m_ipAddress; }
    void setIPAddress(const OvString& address) { m_ipAddress = address; }
    const OvString& getAgentName() const { return m_agentName; }
    void setAgentName(const OvString& name) { m_agentName = name; }
    const OvString& getAgentHostInfo() const { return m_agentHostInfo; }
    void setAgentHostInfo(const OvString& info) { m_agentHostInfo = info; }
    int32_t getSessionNumber() const { return m_sessionNumber; }
    void setSessionNumber(int32_t number) { m_sessionNumber = number; }

    // "{userid=<id> display=<name> roles=<roles> agent=<agent>
    // host_info=<info> ip=<address>}" for logs.
    void toString(std::wostream& os) const;
    OvString toString() const;

private:
    OvString m_domain;
    OvString m_displayName;
    uint32_t m_userId;
    uint32_t m_roles;
    OvString m_ipAddress;
    OvString m_agentName;
    OvString m_agentHostInfo;
    int32_t m_sessionNumber;
};
