/*
 * Describes a named, versioned capability with an update status and host info, and exchanges it
 * with a record. OvProtocolManager builds these from configuration and keeps them as its known
 * agents.
 */
#include "OvCapability.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvCapability> s_capabilityFactory(L"OvCapability", L"OvObject");
}

// Serves as the prefix of the map keys that OvProtocolManager::agentMapKey builds.
const wchar_t* const OvCapability::kAgentKey = L"orvantide.agent";
// Configuration entries with this key are passed over by OvProtocolManager::readCapabilities.
const wchar_t* const OvCapability::kProtocolKey = L"orvantide.protocol";

OvCapability::OvCapability() : m_updateStatus(MANDATORY) {}

OvCapability::OvCapability(const OvString& key, const OvString& name, const OvVersion& version,
                           uint8_t updateStatus)
    : m_key(key), m_name(name), m_version(version), m_updateStatus(updateStatus)
{
}

OvCapability::~OvCapability() = default;

void OvCapability::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_key, "key", context);
    OvRecordExchangeT<OvString>::exchange(m_name, "name", context);
    OvRecordExchangeT<OvVersion>::exchange(m_version, "version", context);
    // The status travels as an unsigned 32-bit field, like the small numbers
    // of a version.
    uint32_t status = m_updateStatus;
    OvRecordExchangeT<uint32_t>::exchange(status, "update_status", context);
    m_updateStatus = static_cast<uint8_t>(status);
    // Host info is optional on load: unless the status is kFieldRead, the member keeps its earlier
    // text. Storing writes it even when it is empty.
    if (context.isLoad()) {
        OvString info;
        if (context.record->getStringField("host_info", info) == OvRecord::kFieldRead)
            m_hostInfo = info;
    } else {
        context.record->setStringField("host_info", m_hostInfo);
    }
}
