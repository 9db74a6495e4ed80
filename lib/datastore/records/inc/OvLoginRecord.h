// A user's login history on a proxy server: per agent name and agent host,
// the first and last login time and the number of logins. Kept at the
// "logins" record of the user's bucket and written by the login recorder's
// one thread. No lock: one owner thread.
#pragma once

#include <cstdint>
#include <map>

#include "OvDatastoreObject.h"
#include "OvObject.h"
#include "OvString.h"

// One agent's logins; "first", "last" and "count" are required on load.
class OvLoginRecordInstance : public OvObject {
public:
    static const wchar_t* const kUnknown;

    OvLoginRecordInstance();
    OvLoginRecordInstance(const OvString& agentName, const OvString& agentHostInfo);

    // "first", "last", "count" (seconds since 1970), then "agent_name" and
    // "agent_host_info", which load as "(unknown)" when absent and are not
    // added to a record while they hold it.
    void exchange(OvExchangeContext& context) override;

    uint32_t getFirst() const { return m_first; }
    void setFirst(uint32_t first) { m_first = first; }
    uint32_t getLast() const { return m_last; }
    void setLast(uint32_t last) { m_last = last; }
    uint32_t getCount() const { return m_count; }
    void setCount(uint32_t count) { m_count = count; }
    const OvString& getAgentName() const { return m_agentName; }
    const OvString& getAgentHostInfo() const { return m_agentHostInfo; }

private:
    uint32_t m_first;
    uint32_t m_last;
    uint32_t m_count;
    OvString m_agentName;
    OvString m_agentHostInfo;
};

class OvLoginRecord : public OvDatastoreObject {
public:
    // Only the service writes login records.
    static constexpr uint32_t kLoginRecordFlags = 12;

    OvLoginRecord();

    // The datastore-object fields, then "instances" keyed by agent name, "/"
    // and agent host info (required on load).
    void exchange(OvExchangeContext& context) override;

    // Counts one login of the agent now: the agent's entry is made on its
    // first login, which also sets "first".
    void addLogin(const OvString& agentName, const OvString& agentHostInfo);

    const std::map<OvString, OvLoginRecordInstance>& getInstances() const { return m_instances; }

private:
    std::map<OvString, OvLoginRecordInstance> m_instances;
};
