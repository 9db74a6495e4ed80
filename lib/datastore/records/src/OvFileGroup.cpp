#include "OvFileGroup.h"

#include <string>

#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvMapOp.h"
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
    OvRecordExchangeT<VersionMap>::exchange(m_globalMap, "global_map", context);
    OvRecordExchangeT<VersionMap>::exchange(m_localMap, "local_map", context);
}

OvFileInfo* OvFileGroup::getFileInfo(const OvString& fileKey)
{
    auto it = m_localMap.find(fileKey);
    if (it != m_localMap.end())
        return &it->second;
    it = m_globalMap.find(fileKey);
    return it != m_globalMap.end() ? &it->second : nullptr;
}

bool OvFileGroup::nextFileInfo(Iterator& it, OvFileInfo*& info, bool& fromGlobal, OvString& fileKey)
{
    // Keyed by the last key seen rather than a map iterator, so that the
    // caller may change the versions between steps.
    while (true) {
        VersionMap& map = it.inLocal ? m_localMap : m_globalMap;
        auto next = it.started ? map.upper_bound(it.lastKey) : map.begin();
        if (next != map.end()) {
            it.started = true;
            it.lastKey = next->first;
            info = &next->second;
            fromGlobal = !it.inLocal;
            fileKey = next->first;
            return true;
        }
        if (it.inLocal)
            return false;
        it.inLocal = true;
        it.started = false;
    }
}

OvString OvFileGroup::makeFileInfoPath(const OvPath& groupPath, const OvString& fileKey)
{
    OvString path = groupPath.getPath();
    if (path.empty() || path.back() != L'/')
        path += L'/';
    path += fileKey;
    return path;
}

bool OvFileGroup::splitFileInfoPath(const OvString& path, OvPath& groupPath, OvString& fileKey)
{
    const size_t slash = path.rfind(L'/');
    if (slash == OvString::npos || slash + 1 >= path.size())
        return false;
    groupPath = OvPath(path.substr(0, slash == 0 ? 1 : slash));
    fileKey = path.substr(slash + 1);
    return true;
}

namespace {

std::unique_ptr<OvTestOp> both(std::unique_ptr<OvTestOp> a, std::unique_ptr<OvTestOp> b)
{
    return std::make_unique<OvAndOp>(std::move(a), std::move(b));
}

// A group passes when a version in either map passes the entry test.
std::unique_ptr<OvTestOp> anyVersion(const std::unique_ptr<OvTestOp>& entry)
{
    return std::make_unique<OvOrOp>(std::make_unique<OvMapOp>("global_map", entry->clone()),
                                    std::make_unique<OvMapOp>("local_map", entry->clone()));
}

} // namespace

std::unique_ptr<OvTestOp> OvFileGroup::createNeedsUploadTest()
{
    // An absent "source_dsid" passes; a null one passes too.
    auto entry = both(std::make_unique<OvEqualOp>("have_local_copy", OvValue(true), false),
                      both(std::make_unique<OvEqualOp>("present_on_server", OvValue(false), true),
                           std::make_unique<OvEqualOp>("source_dsid", OvValue(), true)));
    return anyVersion(entry);
}

std::unique_ptr<OvTestOp> OvFileGroup::createNeedsDownloadTest()
{
    auto entry = both(std::make_unique<OvEqualOp>("have_local_copy", OvValue(false), true),
                      both(std::make_unique<OvEqualOp>("present_on_server", OvValue(true), false),
                           std::make_unique<OvEqualOp>("download_requested", OvValue(true), false)));
    return anyVersion(entry);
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
