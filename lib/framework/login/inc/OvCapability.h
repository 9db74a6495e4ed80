// One agent identity and the peer's verdict on it (update status): what the
// login handler hears when a peer refuses this agent's or protocol's version.
// A value; copies copy every member.
#pragma once

#include <cstdint>

#include "OvObject.h"
#include "OvString.h"
#include "OvVersion.h"

class OvCapability : public OvObject {
public:
    enum UpdateStatus : uint8_t { MANDATORY = 0, OPTIONAL = 1, OK = 2 };

    const OvString& getKey() const { return m_key; }
    void setKey(const OvString& key) { m_key = key; }
    const OvString& getName() const { return m_name; }
    void setName(const OvString& name) { m_name = name; }
    const OvVersion& getVersion() const { return m_version; }
    void setVersion(const OvVersion& version) { m_version = version; }
    uint8_t getUpdateStatus() const { return m_updateStatus; }
    void setUpdateStatus(uint8_t status) { m_updateStatus = status; }
    const OvString& getHostInfo() const { return m_hostInfo; }
    void setHostInfo(const OvString& hostInfo) { m_hostInfo = hostInfo; }

private:
    OvString m_key;
    OvString m_name;
    OvVersion m_version;
    uint8_t m_updateStatus = MANDATORY;
    OvString m_hostInfo;
};
