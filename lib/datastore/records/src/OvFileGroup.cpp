#include "OvFileGroup.h"

#include <string>

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvUtf8.h"

namespace {
OvObjectFactoryT<OvFileGroup> s_factory(L"OvFileGroup", L"OvDatastoreObject");
}

OvFileGroup::OvFileGroup() : m_overQuota(false), m_tempMonitored(false) {}

void OvFileGroup::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<bool>::exchangeDefault(m_overQuota, "over_quota", false, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_tempMonitored, "mon_tmp", false, context);
}

void OvFileGroup::setEntryDownloadFlags(OvRecord& record, const OvString& key, bool downloadRequested,
                                        bool resumableRequested)
{
    std::string name;
    toUtf8(key, name);
    OvRecord map;
    record.getRecordField("global_map", map);
    OvRecord entry;
    map.getRecordField(name.c_str(), entry);
    entry.setBoolField("download_requested", downloadRequested);
    entry.setBoolField("res_dl_requested", resumableRequested);
    map.getOrAddField(name.c_str()).setRecord(entry, OvRecordField::FLAG_KEEP);
    record.getOrAddField("global_map").setRecord(map, OvRecordField::FLAG_KEEP);
}
