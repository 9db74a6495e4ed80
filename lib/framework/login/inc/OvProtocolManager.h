// The process-wide settings every protocol channel reads: the heartbeat
// interval the accepting side announces, the password hash algorithm, this
// agent's identity (name, version, host information) that the initiating side
// announces in its hello, and the known agents with their latest versions
// against which the accepting side grades incoming hellos. Created on first
// use and kept until process exit. Written during start-up (the client's
// settings, then the configuration) and only read afterwards, so the readers
// take no lock.
#pragma once

#include <cstdint>
#include <map>

#include "OvCapability.h"
#include "OvConfigListener.h"
#include "OvString.h"
#include "OvValidatorFactory.h"
#include "OvVersion.h"

class OvConfigElement;
class OvLogger;

class OvProtocolManager : public OvConfigListener, public OvValidatorFactory {
public:
    static constexpr int32_t kDefaultHeartbeatInterval = 300;
    static constexpr int32_t kMinHeartbeatInterval = 60;

    static OvProtocolManager& instance();
    ~OvProtocolManager() override;

    // Reads "protocol" (heartbeat_interval, hash_algorithm), "agent" (name,
    // majorVersion, minorVersion, hostInfo) and "capabilities" (capability
    // children with key, name, majorVersion, minorVersion), starting from the
    // defaults and an empty agent table; the agent identity stays unless the
    // configuration names one. A bad value
    // throws OvInvalidConfigException and never takes effect; settings read
    // before it stay.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override;

    int32_t getHeartbeatInterval() const { return m_heartbeatInterval; }
    // Always MD5: the configuration cannot select anything else.
    int32_t getHashAlgorithm() const { return m_hashAlgorithm; }
    // Whether a protocol channel may hash a login with this algorithm. Only
    // MD5: "no hash" sends a constant whatever the password, so a peer that
    // offers it is refused.
    static bool isHashAlgorithmAccepted(int32_t algorithm);

    const OvString& getAgentName() const { return m_agentName; }
    void setAgentName(const OvString& name) { m_agentName = name; }
    const OvVersion& getAgentVersion() const { return m_agentVersion; }
    void setAgentVersion(const OvVersion& version) { m_agentVersion = version; }
    const OvString& getHostInfo() const { return m_hostInfo; }
    void setHostInfo(const OvString& info) { m_hostInfo = info; }

    // Stores a copy under the agent key and the capability's name; a later
    // capability of the same name replaces the earlier one.
    void addCapability(const OvCapability& capability);
    // True when an agent named "*" is known: every version is accepted.
    bool hasAgentWildcard() const;
    // True with the known version of the named agent. With the wildcard
    // known it is true at once and version is left as it is.
    bool findAgentVersion(const OvString& name, OvVersion& version) const;

    static OvLogger* s_plog;

private:
    OvProtocolManager();

    static OvString agentMapKey(const OvString& name);
    void readProtocol(const OvConfigElement& protocol);
    void readAgent(const OvConfigElement& agent);
    void readCapabilities(const OvConfigElement& capabilities);

    int32_t m_heartbeatInterval;
    int32_t m_hashAlgorithm;
    OvString m_agentName;
    OvVersion m_agentVersion;
    OvString m_hostInfo;
    std::map<OvString, OvCapability> m_knownAgents;
};
