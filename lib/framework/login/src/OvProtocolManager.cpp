/*
 * Keeps the process-wide protocol settings: heartbeat interval, password hash algorithm, the
 * program's own agent identity and the agents it knows. configure resets all but the identity,
 * then reads the protocol, agent and capabilities elements in that order, each of them optional.
 * Afterwards findAgentVersion answers from the map that addCapability filled, and
 * OvLoginInfo::hashPassword asks here which algorithm to use.
 */
#include "OvProtocolManager.h"

#include <atomic>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvHash.h"
#include "OvLog.h"
#include "OvProcessInstance.h"

OvLogger* OvProtocolManager::s_plog = ovGetLogger(L"framework.protochannel");

namespace {

ACE_Thread_Mutex s_protocolManagerCreationLock;

const wchar_t* const kMd5Name = L"MD_5";

} // namespace

OvProtocolManager& OvProtocolManager::instance()
{
    static std::atomic<OvProtocolManager*> s_instance{nullptr};
    // Kept until process exit.
    return *ovProcessInstance(s_instance, s_protocolManagerCreationLock, [] { return new OvProtocolManager(); });
}

OvProtocolManager::OvProtocolManager()
    : OvConfigListener(L"OvProtocolManager"), m_heartbeatInterval(kDefaultHeartbeatInterval),
      m_hashAlgorithm(OvHash::HASH_MD5), m_agentName(L"(unknown agent)")
{
}

OvProtocolManager::~OvProtocolManager() = default;

bool OvProtocolManager::isHashAlgorithmAccepted(int32_t algorithm) { return algorithm == OvHash::HASH_MD5; }

void OvProtocolManager::configure(const OvConfigElement& root)
{
    // A reload starts from the defaults; only the agent identity, which the
    // embedding program sets before the first load, carries over.
    m_heartbeatInterval = kDefaultHeartbeatInterval;
    m_hashAlgorithm = OvHash::HASH_MD5;
    // Emptied before any section is read, so an agent dropped from the configuration is no longer
    // known after a reload. When readProtocol throws, the map stays empty and the agent identity
    // stays as it was, since the later sections are not reached.
    m_knownAgents.clear();
    if (const OvConfigElement* protocol = root.getChild(L"protocol"))
        readProtocol(*protocol);
    // The embedding program's identity stays unless the configuration names
    // one of its own.
    if (const OvConfigElement* agent = root.getChild(L"agent"))
        readAgent(*agent);
    if (const OvConfigElement* capabilities = root.getChild(L"capabilities"))
        readCapabilities(*capabilities);
}

// Does nothing, so settings change through configure alone.
void OvProtocolManager::reconfigure(const OvConfigElement&) {}

void OvProtocolManager::readProtocol(const OvConfigElement& protocol)
{
    const int32_t interval = protocol.getIntAttribute(L"heartbeat_interval", false, kDefaultHeartbeatInterval);
    // A value below the minimum is refused, not raised to it; the minimum itself is accepted. The
    // check comes before the assignment, so a refused value leaves the default that configure has
    // just set.
    if (interval < kMinHeartbeatInterval) {
        OV_LOG(s_plog, 5, L"Invalid heartbeat interval - below minimum allowed value of " << kMinHeartbeatInterval);
        OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(L"bad heartbeat interval", L"default")));
    }
    m_heartbeatInterval = interval;
    OV_LOG(s_plog, 6, L"Setting heartbeat interval to " << interval << L" seconds");

    // Read after the interval has been stored: a bad algorithm name throws with the new interval
    // already in place.
    OvString name = protocol.getAttribute(L"hash_algorithm", false);
    if (name.empty())
        return;
    // An old configuration naming SIMPLE still loads: the name is replaced, so the log line at the
    // end reports MD_5. NONE and unknown names throw instead.
    if (name == L"SIMPLE") {
        OV_LOG(s_plog, 5, L"'SIMPLE' hash algorithm no longer supported - defaulting to MD5");
        name = kMd5Name;
    } else if (name == L"NONE") {
        // Without a hash any password would log in.
        OV_LOG(s_plog, 5, L"'NONE' hash algorithm refused: it accepts any password");
        OV_THROW(OvInvalidConfigException(
            ovInvalidConfigMessage(L"hash algorithm NONE is not allowed, it accepts any password", L"default")));
    } else if (name != kMd5Name) {
        OV_LOG(s_plog, 5, L"Bad has algorithm: " << name);
        OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(L"bad hash algorithm", L"default")));
    }
    // Whatever gets this far is MD_5, either as written or put in place of SIMPLE.
    m_hashAlgorithm = OvHash::HASH_MD5;
    OV_LOG(s_plog, 6, L"Using password hash algorithm: " << name);
}

void OvProtocolManager::readAgent(const OvConfigElement& agent)
{
    const OvString name = agent.getAttribute(L"name", true);
    const int32_t major = agent.getIntAttribute(L"majorVersion", false, 0);
    const int32_t minor = agent.getIntAttribute(L"minorVersion", false, 0);
    // Assigned once the name and both numbers have been read, so an exception from one of those
    // reads leaves the earlier name and version together.
    m_agentName = name;
    OV_LOG(s_plog, 6, L"Using agent name: " << name);
    // Version parts are held in 8 bits, so the configured numbers must lie between 0 and 255; 256
    // would be stored as 0.
    m_agentVersion = OvVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor));
    OV_LOG(s_plog, 6, L"Using agent major version: " << major);
    OV_LOG(s_plog, 6, L"Using agent minor version: " << minor);
    m_hostInfo = agent.getAttribute(L"hostInfo", false);
}

void OvProtocolManager::readCapabilities(const OvConfigElement& capabilities)
{
    std::vector<const OvConfigElement*> entries;
    capabilities.getChildren(L"capability", entries, false);
    for (const OvConfigElement* entry : entries) {
        const OvString key = entry->getAttribute(L"key", true);
        // Tested before the name is read, so a protocol entry is skipped whether or not it has
        // one.
        if (key == OvCapability::kProtocolKey)
            continue;
        const OvString name = entry->getAttribute(L"name", true);
        const int32_t major = entry->getIntAttribute(L"majorVersion", false, 0);
        const int32_t minor = entry->getIntAttribute(L"minorVersion", false, 0);
        addCapability(OvCapability(key, name, OvVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor)),
                                   OvCapability::OK));
    }
}

// Builds the map key from the fixed agent prefix and the name: "probe" gives
// "orvantide.agent|probe".
OvString OvProtocolManager::agentMapKey(const OvString& name)
{
    return OvString(OvCapability::kAgentKey) + L"|" + name;
}

void OvProtocolManager::addCapability(const OvCapability& capability)
{
    // The slot depends on the name alone, not on the capability's own key. A second entry with the
    // same name replaces the first, so the last one in the configuration wins.
    m_knownAgents[agentMapKey(capability.getName())] = capability;
    OV_LOG(s_plog, 6, L"Adding capability key=" << capability.getKey() << L" name=" << capability.getName()
                                                << L" version=" << static_cast<unsigned>(capability.getVersion().getMajor())
                                                << L"." << static_cast<unsigned>(capability.getVersion().getMinor()));
}

// An agent entry named "*" stands for every name; it sits in the map like any other entry.
bool OvProtocolManager::hasAgentWildcard() const { return m_knownAgents.count(agentMapKey(L"*")) != 0; }

bool OvProtocolManager::findAgentVersion(const OvString& name, OvVersion& version) const
{
    // The wildcard is tested first and wins even over an agent listed by name. In that case
    // version is left untouched, so the caller must give it a meaningful value beforehand and
    // cannot take true to mean that it was filled in.
    if (hasAgentWildcard())
        return true;
    const auto it = m_knownAgents.find(agentMapKey(name));
    if (it == m_knownAgents.end())
        return false;
    version = it->second.getVersion();
    return true;
}
