// One agent identity as peers exchange it at hello time and as the protocol
// manager keeps it in its table of known agents: a key ("orvantide.agent"
// for an agent's identity), the agent's name and version, the accepting
// side's verdict on that version, and free host information. A value.
#pragma once

#include <cstdint>

#include "OvObject.h"
#include "OvString.h"
#include "OvVersion.h"

class OvCapability : public OvObject {
public:
    // The accepting side's verdict on an agent version.
    enum UpdateStatus : uint8_t {
        MANDATORY = 0, // must be updated before it may log in
        OPTIONAL = 1,  // a newer version exists; login proceeds
        OK = 2,        // current, or any version is accepted
    };

    // The key of an agent's identity record, the only one the protocol
    // channel sends and inspects.
    static const wchar_t* const kAgentKey;
    // Configured capabilities with this key are not agents and are skipped.
    static const wchar_t* const kProtocolKey;

    // Empty strings, version 0.0.0 (build and build date 0), MANDATORY.
    OvCapability();
    OvCapability(const OvString& key, const OvString& name, const OvVersion& version, uint8_t updateStatus);
    OvCapability(const OvCapability& other) = default;
    OvCapability& operator=(const OvCapability& other) = default;
    ~OvCapability() override;

    // "key", "name", "version" (a sub-record), "update_status" (required on
    // load) and "host_info" (optional: absent leaves the member as it is).
    void exchange(OvExchangeContext& context) override;

    const OvString& getKey() const { return m_key; }
    void setKey(const OvString& key) { m_key = key; }
    const OvString& getName() const { return m_name; }
    void setName(const OvString& name) { m_name = name; }
    const OvVersion& getVersion() const { return m_version; }
    void setVersion(const OvVersion& version) { m_version = version; }
    uint8_t getUpdateStatus() const { return m_updateStatus; }
    void setUpdateStatus(uint8_t status) { m_updateStatus = status; }
    const OvString& getHostInfo() const { return m_hostInfo; }
    void setHostInfo(const OvString& info) { m_hostInfo = info; }

private:
    OvString m_key;
    OvString m_name;
    OvVersion m_version;
    uint8_t m_updateStatus;
    OvString m_hostInfo;
};
