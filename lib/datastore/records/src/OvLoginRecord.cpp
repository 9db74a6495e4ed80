/*
 * Keeps login statistics in one instance for each pairing of agent name and host info, with the
 * first and last login times and a count. addLogin updates the instances in memory, while exchange
 * moves the whole map to or from the "instances" sub-record, where an entry's field name is its
 * map key. Times come from std::time, cut to 32 bits.
 */
#include "OvLoginRecord.h"

#include <ctime>

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"

const wchar_t* const OvLoginRecordInstance::kUnknown = L"(unknown)";

namespace {

OvObjectFactoryT<OvLoginRecordInstance> s_instanceFactory(L"OvLoginRecordInstance", L"OvObject");
OvObjectFactoryT<OvLoginRecord> s_recordFactory(L"OvLoginRecord", L"OvDatastoreObject");

// The entries of "instances": fields that hold no record are not entries and
// are passed over; an entry that does not load fails the whole map.
uint8_t readInstances(const OvRecord& record, std::map<OvString, OvLoginRecordInstance>& out)
{
    out.clear();
    OvRecord map(nullptr);
    if (const uint8_t status = ovOpenSubRecord(record, "instances", map))
        return status;
    const uint32_t count = map.getUsedCount();
    for (uint32_t i = 0; i < count; ++i) {
        const OvRecordField entry = map.getFieldAt(i);
        if (entry.getType() != OvValue::TYPE_RECORD)
            continue;
        OvLoginRecordInstance instance;
        if (!ovLoadObjectFrom(entry, instance)) {
            out.clear();
            return OvRecord::kFieldWrongType;
        }
        // emplace keeps an entry that is already there, so if two field names convert to the same
        // wide key, the first one read wins.
        out.emplace(utf8ToWide(entry.getName()), std::move(instance));
    }
    return OvRecord::kFieldRead;
}

} // namespace

OvLoginRecordInstance::OvLoginRecordInstance()
    : m_first(0), m_last(0), m_count(0), m_agentName(kUnknown), m_agentHostInfo(kUnknown)
{
}

OvLoginRecordInstance::OvLoginRecordInstance(const OvString& agentName, const OvString& agentHostInfo)
    : m_first(0), m_last(0), m_count(0), m_agentName(agentName), m_agentHostInfo(agentHostInfo)
{
}

void OvLoginRecordInstance::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<uint32_t>::exchange(m_first, "first", context);
    OvRecordExchangeT<uint32_t>::exchange(m_last, "last", context);
    OvRecordExchangeT<uint32_t>::exchange(m_count, "count", context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_agentName, "agent_name", kUnknown, context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_agentHostInfo, "agent_host_info", kUnknown, context);
}

OvLoginRecord::OvLoginRecord() { setFlags(kLoginRecordFlags); }

void OvLoginRecord::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    if (context.isLoad())
        ovRequireField(readInstances(*context.record, m_instances), "instances");
    else
        ovWriteObjectMap(*context.record, "instances", m_instances, true);
}

void OvLoginRecord::addLogin(const OvString& agentName, const OvString& agentHostInfo)
{
    // Joins the parts with a slash, so agent "A" on host "B" is kept under "A/B". This key is also
    // the stored field name: with another format, loaded instances would no longer be found and
    // new ones would start beside them.
    const OvString key = agentName + L"/" + agentHostInfo;
    auto it = m_instances.find(key);
    if (it == m_instances.end())
        it = m_instances.emplace(key, OvLoginRecordInstance(agentName, agentHostInfo)).first;
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    OvLoginRecordInstance& instance = it->second;
    // A first time of 0 marks an instance without a login, so this is set once and then kept, also
    // for an instance that came from a record. Logins at 100 and 250 leave first 100, last 250 and
    // count 2.
    if (instance.getFirst() == 0)
        instance.setFirst(now);
    instance.setCount(instance.getCount() + 1);
    instance.setLast(now);
}
