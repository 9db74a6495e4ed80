/*
 * Keeps a quota and a usage count per kind of storage and works out how many bytes count against
 * the default file storage. The entries live in a map keyed by resource name, while callers use
 * type numbers; getResourceKey and getResourceType translate between the two. exchange loads and
 * saves that map as a whole, but impactUsage bypasses the object and changes the map inside a
 * given record.
 */
#include "OvResourceMetrics.h"

#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"

OvLogger* OvResourceMetrics::s_plog = ovGetLogger(L"datastore.quota");

namespace {

OvObjectFactoryT<OvResourceRecord> s_resourceFactory(L"OvResourceRecord", L"OvObject");
OvObjectFactoryT<OvResourceMetrics> s_metricsFactory(L"OvResourceMetrics", L"OvDatastoreObject");

// The position in the list is the type number, so the order must not change. A count larger than
// the list would leave null entries that getResourceType then compares with.
constexpr int32_t kResourceTypeCount = 8;
const wchar_t* const kResourceKeys[kResourceTypeCount] = {
    L"none",
    L"non_jpg_photo_storage",
    L"tmp_orig_jpg_photo_storage",
    L"perm_orig_jpg_photo_storage",
    L"downsized_jpg_photo_storage",
    L"default_file_storage",
    L"pending_file_storage",
    L"committed_file_storage",
};

// Metrics records are written by the service only and fetched late.
constexpr uint32_t kMetricsFlags = 6;
constexpr uint32_t kMetricsSp = 5000;

} // namespace

// Both values stay at -1 until something is loaded or set; entries that setQuota and impactUsage
// create start from explicit numbers instead.
OvResourceRecord::OvResourceRecord() : m_quota(-1), m_rusage(-1) {}

OvResourceRecord::OvResourceRecord(int64_t quota, int64_t rusage) : m_quota(quota), m_rusage(rusage) {}

void OvResourceRecord::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<int64_t>::exchange(m_quota, "quota", context);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_rusage, "rusage", 0, context);
}

OvResourceMetrics::OvResourceMetrics()
{
    setFlags(kMetricsFlags);
    setSp(kMetricsSp);
}

void OvResourceMetrics::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    // Loading insists on a readable resource_map, while impactUsage accepts a record without one.
    if (context.isLoad())
        ovRequireField(ovReadObjectMap(*context.record, "resource_map", m_resources), "resource_map");
    else
        ovWriteObjectMap(*context.record, "resource_map", m_resources, true);
}

OvString OvResourceMetrics::getResourceKey(int32_t type)
{
    // A bad type still yields a key, one that is not in the table, so a lookup with it normally
    // finds nothing instead of failing.
    if (type < 0 || type >= kResourceTypeCount) {
        OV_LOG(s_plog, 5, L"getResourceKey: bad rtype " << type);
        return L"invalid_resource";
    }
    return kResourceKeys[type];
}

const OvResourceRecord* OvResourceMetrics::findEntry(int32_t type) const
{
    const OvString key = getResourceKey(type);
    const auto it = m_resources.find(key);
    if (it == m_resources.end()) {
        OV_LOG(s_plog, 8, L"value not found for key " << key);
        return nullptr;
    }
    // The pointer leads into m_resources, so it must not be kept across a reload of the map.
    return &it->second;
}

int64_t OvResourceMetrics::getValue(int32_t type) const
{
    const OvResourceRecord* entry = findEntry(type);
    return entry ? entry->getQuota() : 0;
}

// Changes the default file storage entry only. An existing entry keeps its usage; a new one starts
// with usage 0.
void OvResourceMetrics::setQuota(int64_t quota)
{
    const OvString key = getResourceKey(kDefaultFileStorage);
    const auto it = m_resources.find(key);
    if (it != m_resources.end()) {
        it->second.setQuota(quota);
        return;
    }
    OV_LOG(s_plog, 8, L"setQuota: initializing resource record for key " << key);
    m_resources.emplace(key, OvResourceRecord(quota, 0));
}

int32_t OvResourceMetrics::getResourceType(const OvString& key)
{
    for (int32_t type = 0; type < kResourceTypeCount; ++type)
        if (key == kResourceKeys[type])
            return type;
    OV_LOG(s_plog, 5, L"unknown resource key " << key);
    return -1;
}

int64_t OvResourceMetrics::getCommittedFileStorage() const
{
    const OvResourceRecord* entry = findEntry(kCommittedFileStorage);
    return entry ? entry->getRusage() : 0;
}

// Adds the whole usage of the default entry, whatever its quota, to what the other entries use
// beyond theirs. With 100 bytes in the default entry and another entry at 50 of 30 bytes, the
// result is 120; an entry exactly at its quota adds nothing.
int64_t OvResourceMetrics::getFileStorageUsage() const
{
    const OvString defaultKey = getResourceKey(kDefaultFileStorage);
    int64_t usage = 0;
    for (const auto& entry : m_resources) {
        const int64_t rusage = entry.second.getRusage();
        if (entry.first == defaultKey) {
            usage += rusage;
            continue;
        }
        // An entry whose key names no type has no limit to stay within: all
        // of its bytes count.
        const int64_t quota = getValue(getResourceType(entry.first));
        if (quota == OvResourceRecord::kUnlimited || rusage <= quota)
            continue;
        OV_LOG(s_plog, 8,
               L"counting " << rusage - quota << L" overflow bytes from rtype " << entry.first
                            << L" to default file storage quota");
        usage += rusage - quota;
    }
    return usage;
}

// Reads the map from the record, adjusts one entry and writes the map back; m_resources plays no
// part. The impact is signed: usage 100 with impact -30 becomes 70.
void OvResourceMetrics::impactUsage(int32_t type, OvRecord& record, int64_t impact)
{
    const OvString key = getResourceKey(type);
    OV_LOG(s_plog, 8, L"impactUsage: " << key << L": impact= " << impact);
    // A map that does not read is started afresh rather than failing the
    // save that carries the change.
    std::map<OvString, OvResourceRecord> resources;
    // Clearing drops whatever a failed read may have put in the map before it stopped.
    if (ovReadObjectMap(record, "resource_map", resources) != OvRecord::kFieldRead)
        resources.clear();
    const auto it = resources.find(key);
    if (it != resources.end()) {
        it->second.setRusage(it->second.getRusage() + impact);
    } else {
        OV_LOG(s_plog, 8, L"impactUsage: initializing resource record for key " << key);
        // With quota 0, getFileStorageUsage later counts these bytes in full.
        resources.emplace(key, OvResourceRecord(0, impact));
    }
    ovWriteObjectMap(record, "resource_map", resources, false);
}
