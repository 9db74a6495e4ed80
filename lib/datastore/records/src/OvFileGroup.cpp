/*
 * Manages the versions of one file, held by key in a local and a global map, and the record form
 * they are saved in. New versions enter the global map through updateFile, which links each to its
 * predecessor; lookups and iteration cover both maps. The test builders express the upload,
 * download and cache conditions over stored fields, so records can be selected without building a
 * group. The static record functions at the end likewise read or change a stored version directly,
 * and depend on the field names and flags that exchange uses.
 */
#include "OvFileGroup.h"

#include <string>

#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvFileKey.h"
#include "OvFileKeySource.h"
#include "OvLocalFields.h"
#include "OvLog.h"
#include "OvMapOp.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvScalarMapExchange.h"
#include "OvTimeUtil.h"
#include "OvUtf8.h"

namespace {

OvObjectFactoryT<OvFileGroup> s_fileGroupFactory(L"OvFileGroup", L"OvDatastoreObject");
OvLogger* s_plog = ovGetLogger(L"datastore.file.group");

constexpr uint8_t kFileGroupLocal = OvRecordField::FLAG_LOCAL;
// Local, and kept out of the generic merge: the group's own conflict
// resolution decides the current version.
constexpr uint8_t kLastKeyFlags = OvRecordField::FLAG_LOCAL | OvRecordField::FLAG_RESOLVED;

// The noreturn mark matters to the callers: they go on to use the sub-record straight after the
// check, with no return of their own.
[[noreturn]] void failVersionMapLoad(const OvPath& groupPath, const char* name, const char* what)
{
    OV_LOG(s_plog, 5, L"Version map " << name << L" of " << groupPath.getPath() << L" " << what);
    OV_THROW(OvRecordException(L"version map " + utf8ToWide(name) + L" of " + groupPath.getPath() + L" " +
                               utf8ToWide(what)));
}

// A version map is a sub-record of versions by key; keys that left the map
// become null fields. A map that does not read as records throws rather than
// load empty: saved back, an empty map would write null over every version.
void exchangeVersionMap(OvFileGroup::VersionMap& member, const char* name, uint8_t flags, const OvPath& groupPath,
                        OvExchangeContext& context)
{
    if (!context.isLoad()) {
        OvRecordExchangeT<OvFileGroup::VersionMap>::exchange(member, name, context);
        // The map exchange above takes no flags, so they are set on the field once it has been
        // written: local for local_map, FLAG_KEEP for global_map.
        OvRecordField saved = context.record->findField(name);
        if (saved.isValid())
            saved.setFlags(flags);
        return;
    }
    const OvRecordField field = context.record->findField(name);
    member.clear();
    // An absent field is a valid empty map; only a field that is present but unreadable throws.
    if (!field.isValid())
        return;
    OvRecord map(nullptr);
    if (!field.getSubRecord(map))
        failVersionMapLoad(groupPath, name, "is not a record");
    for (uint32_t i = 0; i < map.getUsedCount(); ++i) {
        const OvRecordField entry = map.getFieldAt(i);
        // A null field marks a key that left the map, so it is skipped instead of being reported
        // as a broken entry.
        if (entry.getType() == OvValue::TYPE_NULL)
            continue;
        OvRecord version(nullptr);
        if (!entry.getSubRecord(version))
            failVersionMapLoad(groupPath, name, "holds an entry that is not a record");
        OvFileInfo info;
        info.load(version);
        member.emplace(utf8ToWide(entry.getName()), std::move(info));
    }
}

// A live view of the named sub-record; false when the field is absent or
// holds something else.
bool subRecordOf(const OvRecord& record, const char* name, OvRecord& out)
{
    const OvRecordField field = record.findField(name);
    return field.isValid() && field.getSubRecord(out);
}

} // namespace

OvFileGroup::OvFileGroup()
    : m_localReplica(false), m_lastModified(0), m_dateDeleted(0), m_tempMonitored(false), m_overQuota(false),
      m_deleteAfterReplication(false), m_canDiffSync(false)
{
}

// Goes through the virtual clone so that a derived group keeps its type. Ownership is released
// only after the cast succeeds; if it fails, the first copy is freed on return and a plain
// OvFileGroup copy is made instead.
std::unique_ptr<OvFileGroup> OvFileGroup::cloneGroup() const
{
    std::unique_ptr<OvDatastoreObject> copy = const_cast<OvFileGroup*>(this)->clone();
    auto* typed = dynamic_cast<OvFileGroup*>(copy.get());
    if (!typed)
        return std::make_unique<OvFileGroup>(*this);
    copy.release();
    return std::unique_ptr<OvFileGroup>(typed);
}

void OvFileGroup::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    exchangeVersionMap(m_localMap, "local_map", kFileGroupLocal, getPath(), context);
    exchangeVersionMap(m_globalMap, "global_map", OvRecordField::FLAG_KEEP, getPath(), context);
    OvRecordExchangeT<bool>::exchangeDefault(m_localReplica, "local_replica", false, context, kFileGroupLocal);
    OvRecordExchangeT<OvString>::exchangeDefault(m_lastKey, "last_key", OvString(), context, kLastKeyFlags);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_lastModified, "last_modified", int64_t(0), context);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_dateDeleted, "date_deleted", int64_t(0), context);
    OvRecordExchangeT<bool>::exchangeDefault(m_tempMonitored, "mon_tmp", false, context, kFileGroupLocal);
    OvRecordExchangeT<bool>::exchangeDefault(m_overQuota, "over_quota", false, context);
    ov_scalar_map::exchange(m_prunedVersions, "pruned_versions", context);
    OvRecordExchangeT<bool>::exchangeDefault(m_deleteAfterReplication, "del_after_replication", false, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_canDiffSync, "can_diff_sync", false, context, kFileGroupLocal);
    exchangeCommonFile(context);
}

std::vector<std::string> OvFileGroup::localFieldNames() { return ovLocalFieldsOfType(L"OvFileGroup"); }

// The key works both ways. An empty key selects the lowest key of the local map, or of the global
// map when the local one is empty, and is overwritten with it: with no local versions and global
// keys "a" and "b", the caller gets the version and key "a". The returned pointer refers into the
// map, so it must not be used after that version is removed.
OvFileInfo* OvFileGroup::getFileInfo(OvString& key)
{
    if (key.empty()) {
        VersionMap& map = m_localMap.empty() ? m_globalMap : m_localMap;
        if (map.empty()) {
            OV_LOG(s_plog, 8, L"No FileInfo in group " << getPath().getPath());
            return nullptr;
        }
        key = map.begin()->first;
        return &map.begin()->second;
    }
    for (VersionMap* map : {&m_localMap, &m_globalMap}) {
        auto it = map->find(key);
        if (it != map->end())
            return &it->second;
    }
    OV_LOG(s_plog, 8, L"FileInfo not found in " << getPath().getPath() << L" for key " << key);
    return nullptr;
}

OvFileInfo* OvFileGroup::getFileInfo(const OvString& key)
{
    // The overload called here may write to its key, so it is given a copy and the caller does not
    // learn which key an empty one selected.
    OvString copy = key;
    return getFileInfo(copy);
}

OvFileInfo* OvFileGroup::getFileInfo(const wchar_t* key)
{
    // Null and empty differ: null finds nothing, while an empty string selects the first version.
    if (!key)
        return nullptr;
    OvString copy = key;
    return getFileInfo(copy);
}

// While no last key is set, this falls back to the first version, by the rule for empty keys.
OvFileInfo* OvFileGroup::getLatestFileInfo()
{
    OvString key = m_lastKey;
    return getFileInfo(key);
}

// An existing version wins, whichever map holds it, so an add never overwrites one or puts the
// same key in both maps. The caller gets no result, only a log line.
void OvFileGroup::addGlobalFile(const OvString& key, const OvFileInfo& info)
{
    if (m_localMap.count(key) || m_globalMap.count(key)) {
        OV_LOG(s_plog, 5,
               L"addGlobalFile - FileInfo already exists in group " << getPath().getPath() << L" with key " << key);
        return;
    }
    OV_LOG(s_plog, 8, L"Adding FileInfo to global map " << getPath().getPath() << L" with key " << key);
    // The copy starts without the size-priority mark.
    m_globalMap.emplace(key, OvFileInfo(info));
}

void OvFileGroup::removeFile(const OvString& key)
{
    // The global map is tried only when the local one did not hold the key, so one call removes at
    // most one version.
    if (m_localMap.erase(key) || m_globalMap.erase(key))
        return;
    OV_LOG(s_plog, 5, L"removeFile: FileInfo not found in " << getPath().getPath() << L" for key " << key);
}

// Stores a copy of info as a new global version under a freshly generated key. When no key can be
// generated it returns false before newKey or the group is touched. The last key is not moved on
// here, so getLatestFileInfo does not pick the new version because of this call alone.
bool OvFileGroup::updateFile(const OvFileInfo& info, const OvString& previousKey, OvString& newKey)
{
    uint32_t volumeId = 0;
    int64_t counter = 0;
    OvFileKeySource* keys = OvFileKeySource::get();
    if (!keys || !keys->generateKeyArgs(getPath(), volumeId, counter)) {
        OV_LOG(s_plog, 5, L"updateFile " << getPath().getPath() << L" - generateKeyArgs failed");
        return false;
    }
    newKey = ovMakeFileKey(volumeId, counter);
    OvFileInfo version(info);
    // The previous key forms the chain that findLatestOnServer walks back along.
    version.setPreviousKey(previousKey);
    version.setTimeAdded(currentTimeMillis());
    m_lastModified = version.getLastModified();
    addGlobalFile(newKey, version);
    return true;
}

bool OvFileGroup::updateFileFromLatest(const OvFileInfo& info, OvString& newKey)
{
    return updateFile(info, getLatestLocalKey(), newKey);
}

// Steps through the global versions and then the local ones, each in key order. With global keys
// "a" and "c" and local key "b" the order is a, c, b. The Iterator must start out fresh; once the
// local map is used up, it stays there and further calls do not return to the global map.
bool OvFileGroup::nextFileInfo(Iterator& it, OvFileInfo*& info, bool& fromGlobal, OvString& fileKey)
{
    // Keyed by the last key seen rather than a map iterator, so that the
    // caller may change the versions between steps.
    while (true) {
        VersionMap& map = it.inLocal ? m_localMap : m_globalMap;
        // upper_bound takes the first key greater than the last one seen, which works even if that
        // version was removed meanwhile. A version added below that key is not visited.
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
        // The local map has to begin from its own first key; continuing after the last global key
        // "c" would skip a local "b".
        it.started = false;
    }
}

OvString OvFileGroup::makeFileInfoPath(const OvPath& groupPath, const OvString& fileKey)
{
    // Sized once: the cache builds one of these for every entry it loads.
    const OvString& group = groupPath.getPath();
    // The empty check must come first, since back() on an empty string is undefined. "/g" and "k"
    // give "/g/k", while both "/" and an empty group give "/k".
    const bool slash = group.empty() || group.back() != L'/';
    OvString path;
    path.reserve(group.size() + (slash ? 1 : 0) + fileKey.size());
    path += group;
    if (slash)
        path += L'/';
    path += fileKey;
    return path;
}

// Undoes makeFileInfoPath by cutting at the last slash: "/g/k" gives "/g" and "k". A path with no
// slash, or with nothing after the last one, returns false and leaves both outputs unchanged.
bool OvFileGroup::splitFileInfoPath(const OvString& path, OvPath& groupPath, OvString& fileKey)
{
    const size_t slash = path.rfind(L'/');
    if (slash == OvString::npos || slash + 1 >= path.size())
        return false;
    // For "/k" the slash is at 0, and one character is kept so that the group is "/" and not an
    // empty path.
    groupPath = OvPath(path.substr(0, slash == 0 ? 1 : slash));
    fileKey = path.substr(slash + 1);
    return true;
}

namespace {

std::unique_ptr<OvTestOp> fileTestAnd(std::unique_ptr<OvTestOp> a, std::unique_ptr<OvTestOp> b)
{
    return std::make_unique<OvAndOp>(std::move(a), std::move(b));
}

std::unique_ptr<OvTestOp> fileTestOr(std::unique_ptr<OvTestOp> a, std::unique_ptr<OvTestOp> b)
{
    return std::make_unique<OvOrOp>(std::move(a), std::move(b));
}

// absentPasses sets the outcome for a record that lacks the field, which matters for fields that
// may not be stored.
std::unique_ptr<OvTestOp> fileTestEqual(const char* name, const OvValue& value, bool absentPasses)
{
    return std::make_unique<OvEqualOp>(name, value, absentPasses);
}

// Only a group whose synced fields all reached the service, or a deleted
// one, has versions worth moving: a version must not travel ahead of the
// group record that names it.
std::unique_ptr<OvTestOp> cleanOrDeletedGroup()
{
    return fileTestOr(fileTestEqual("fs", OvValue(true), false), fileTestEqual("d", OvValue(true), false));
}

// A group passes when a version in either map passes the entry test.
std::unique_ptr<OvTestOp> anyVersionInEitherMap(std::unique_ptr<OvTestOp> entry)
{
    // Each map test owns its entry test, so one needs a clone. It is taken in a statement of its
    // own because the original is moved away on the next line.
    auto global = std::make_unique<OvMapOp>("global_map", entry->clone());
    return fileTestOr(std::move(global), std::make_unique<OvMapOp>("local_map", std::move(entry)));
}

} // namespace

// Selects groups under quota that have a global version with local content not yet on the server.
// Versions in the local map do not count, and a missing over_quota field is taken as under quota.
std::unique_ptr<OvTestOp> OvFileGroup::createNeedsUploadTest()
{
    // A version with a source has its content stored under another group.
    auto entry = fileTestAnd(fileTestEqual("present_on_server", OvValue(false), false),
                             fileTestAnd(fileTestEqual("have_local_copy", OvValue(true), false),
                                         fileTestEqual("source_dsid", OvValue(), true)));
    return fileTestAnd(fileTestAnd(cleanOrDeletedGroup(), fileTestEqual("over_quota", OvValue(false), true)),
                       std::make_unique<OvMapOp>("global_map", std::move(entry)));
}

std::unique_ptr<OvTestOp> OvFileGroup::createNeedsDownloadTest()
{
    // A version with no have_local_copy field counts as not held locally, but both the server mark
    // and the request must be stored as true.
    auto entry = fileTestAnd(fileTestEqual("present_on_server", OvValue(true), false),
                             fileTestAnd(fileTestEqual("have_local_copy", OvValue(false), true),
                                         fileTestEqual("download_requested", OvValue(true), false)));
    return fileTestAnd(cleanOrDeletedGroup(), std::make_unique<OvMapOp>("global_map", std::move(entry)));
}

std::unique_ptr<OvTestOp> OvFileGroup::createCachedFilesTest()
{
    // A version without a cache name does not count as cached. One that has a name qualifies as
    // soon as its download is requested, before any content is local.
    auto entry = fileTestAnd(std::make_unique<OvNotEqualOp>("cache_name", OvValue(OvFileInfo::kCacheNone), false),
                             fileTestOr(fileTestEqual("have_local_copy", OvValue(true), false),
                                        fileTestEqual("download_requested", OvValue(true), false)));
    return anyVersionInEitherMap(std::move(entry));
}

// Finds versions still assigned to the pending upload cache although the server already has them,
// with the content still held locally.
std::unique_ptr<OvTestOp> OvFileGroup::createCachePendingUploadTest()
{
    auto entry = fileTestAnd(fileTestEqual("cache_name", OvValue(OvFileInfo::kCachePendingUpload), false),
                             fileTestAnd(fileTestEqual("have_local_copy", OvValue(true), false),
                                         fileTestEqual("present_on_server", OvValue(true), false)));
    return anyVersionInEitherMap(std::move(entry));
}

// Changes the two download flags in the stored record without loading the group. The flags are
// local, while the entry and its map are written back with FLAG_KEEP, matching what exchange sets
// on global_map.
void OvFileGroup::setEntryDownloadFlags(OvRecord& record, const OvString& key, bool downloadRequested,
                                        bool resumableRequested)
{
    std::string name;
    toUtf8(key, name);
    OvRecord map;
    record.getRecordField("global_map", map);
    OvRecord entry;
    map.getRecordField(name.c_str(), entry);
    entry.setBoolField("download_requested", downloadRequested, OvRecordField::FLAG_LOCAL);
    entry.setBoolField("res_dl_requested", resumableRequested, OvRecordField::FLAG_LOCAL);
    // Written back from the inside out: the entry must be in the map before the map goes into the
    // record.
    map.getOrAddField(name.c_str()).setRecord(entry, OvRecordField::FLAG_KEEP);
    record.getOrAddField("global_map").setRecord(map, OvRecordField::FLAG_KEEP);
}

// Looks in the global map first, the reverse of getFileInfo, so a key present in both maps can
// give different versions. When neither map has it, out is left as it was.
bool OvFileGroup::getRecordFileInfo(const OvString& key, const OvRecord& record, OvFileInfo& out)
{
    const std::string name = wideStringToUtf8(key);
    for (const char* mapName : {"global_map", "local_map"}) {
        OvRecord map(nullptr);
        OvRecord version(nullptr);
        if (subRecordOf(record, mapName, map) && subRecordOf(map, name.c_str(), version)) {
            out.load(version);
            return true;
        }
    }
    return false;
}

void OvFileGroup::getSubRecordOrEmpty(const OvRecord& record, const char* name, OvRecord& out)
{
    // A failed read replaces whatever the caller had in out with a fresh record, so old content is
    // not taken for the field's.
    if (record.getRecordField(name, out) != OvRecord::kFieldRead)
        out = OvRecord();
}

// Follows previous keys back from last_key and calls check at most once, with the first version
// marked as on the server. If c follows b, b follows a, and only a and b are on the server, c is
// passed over and check gets "b". With three fields in the map the walk makes at most four steps.
void OvFileGroup::findLatestOnServer(const OvRecord& record, const std::function<void(const OvString&)>& check)
{
    OvString key;
    OvRecord map(nullptr);
    if (record.getStringField("last_key", key) != OvRecord::kFieldRead || !subRecordOf(record, "global_map", map))
        return;
    // Bounded by the number of versions, so a chain that loops ends.
    for (uint32_t steps = map.getUsedCount() + 1; !key.empty() && steps > 0; --steps) {
        OvRecord version(nullptr);
        // A key that the global map does not hold as a record breaks the chain, and the walk ends
        // without calling check.
        if (!subRecordOf(map, wideStringToUtf8(key).c_str(), version))
            return;
        bool onServer = false;
        // A missing or unreadable mark counts as not on the server, so the walk goes on to the
        // version before it.
        if (version.getBoolField("present_on_server", onServer) == OvRecord::kFieldRead && onServer) {
            check(key);
            return;
        }
        key = OvFileInfo::getRecordEffectivePreviousKey(version);
    }
}
