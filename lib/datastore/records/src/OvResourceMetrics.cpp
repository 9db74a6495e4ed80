#include "OvResourceMetrics.h"

#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"

OvLogger* OvResourceMetrics::s_plog = ovGetLogger(L"datastore.quota");

namespace {

OvObjectFactoryT<OvResourceRecord> s_resourceFactory(L"OvResourceRecord", L"OvObject");
OvObjectFactoryT<OvResourceMetrics> s_metricsFactory(L"OvResourceMetrics", L"OvDatastoreObject");

const wchar_t* const kResourceKeys[] = {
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
    if (context.isLoad())
        ovRequireField(ovReadObjectMap(*context.record, "resource_map", m_resources), "resource_map");
    else
        ovWriteObjectMap(*context.record, "resource_map", m_resources, true);
}

OvString OvResourceMetrics::getResourceKey(int32_t type)
{
    if (type < 0 || type >= static_cast<int32_t>(sizeof kResourceKeys / sizeof kResourceKeys[0])) {
        OV_LOG(s_plog, 5, L"getResourceKey: bad rtype " << type);
        return L"invalid_resource";
    }
    return kResourceKeys[type];
}

int64_t OvResourceMetrics::getValue(int32_t type) const
{
    const OvString key = getResourceKey(type);
    const auto it = m_resources.find(key);
    if (it == m_resources.end()) {
        OV_LOG(s_plog, 8, L"value not found for key " << key);
        return 0;
    }
    return it->second.getQuota();
}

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
