/*
 * Describes one cached file version as a record that can be saved and loaded. exchange ties each
 * member to a field name, while load reads the same fields through a finder when the object is
 * exactly this class. The two must agree on names and on which fields are optional. makeRecordPath
 * builds a record's path from cache, group and key, and getStorageKey falls back on the file path
 * when no key was stored.
 */
#include "OvFileCacheRecord.h"

#include <typeinfo>
#include <utility>

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordFieldFinder.h"
#include "OvStorageManager.h"

namespace {
OvObjectFactoryT<OvFileCacheRecord> s_fileCacheRecordFactory(L"OvFileCacheRecord", L"OvObject");
} // namespace

// The file path is not a parameter and is not set here, so a caller that needs it has to fill it
// in separately.
OvFileCacheRecord::OvFileCacheRecord(const OvString& cacheName, const OvPath& groupPath, const OvString& groupKey,
                                     const OvString& storageKey, const OvString& storageClass, int64_t fileSize)
    : m_cacheName(cacheName), m_groupPath(groupPath), m_groupKey(groupKey), m_storageKey(storageKey),
      m_storageClass(storageClass), m_fileSize(fileSize)
{
}

void OvFileCacheRecord::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_cacheName, "cache_name", context);
    OvRecordExchangeT<OvPath>::exchange(m_groupPath, "group_path", context);
    OvRecordExchangeT<OvString>::exchange(m_groupKey, "group_key", context);
    // The storage key and class default to an empty string, which load mirrors by clearing them.
    OvRecordExchangeT<OvString>::exchangeDefault(m_storageKey, "storage_key", OvString(), context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_storageClass, "storage_class", OvString(), context);
    OvRecordExchangeT<OvPath>::exchange(m_filePath, "file_path", context);
    OvRecordExchangeT<int64_t>::exchange(m_fileSize, "file_size", context);
}

namespace {

// The members in the order exchange loads them, which is the order their
// failures are reported in.
enum FileCacheMember {
    kCacheNameMember,
    kGroupPathMember,
    kGroupKeyMember,
    kStorageKeyMember,
    kStorageClassMember,
    kFilePathMember,
    kFileSizeMember,
    kFileCacheMemberCount
};

// Indexed by FileCacheMember: a new member needs its enumerator and its name at the same position,
// plus a line in both exchange and load.
const char* const kFileCacheMemberNames[kFileCacheMemberCount] = {
    "cache_name", "group_path", "group_key", "storage_key", "storage_class", "file_path", "file_size"};

} // namespace

void OvFileCacheRecord::load(const OvRecord& record)
{
    // A derived record would store members of its own through its exchange.
    if (typeid(*this) != typeid(OvFileCacheRecord)) {
        OvObject::load(record);
        return;
    }
    OvRecordFieldFinder finder(kFileCacheMemberNames, kFileCacheMemberCount);
    finder.find(record);
    finder.readRequired(kCacheNameMember, [this](const OvRecordField& f) { return f.getString(m_cacheName); });
    finder.readRequired(kGroupPathMember, [this](const OvRecordField& f) { return f.getPath(m_groupPath); });
    finder.readRequired(kGroupKeyMember, [this](const OvRecordField& f) { return f.getString(m_groupKey); });
    // Optional texts: empty unless their field holds text.
    for (auto member : {std::make_pair(kStorageKeyMember, &m_storageKey),
                        std::make_pair(kStorageClassMember, &m_storageClass)}) {
        OvString& out = *member.second;
        // Without the clear, a record loaded a second time would keep the text of the earlier
        // load.
        if (finder.read(member.first, [&out](const OvRecordField& f) { return f.getString(out); })
            != OvRecord::kFieldRead)
            out.clear();
    }
    finder.readRequired(kFilePathMember, [this](const OvRecordField& f) { return f.getPath(m_filePath); });
    finder.readRequired(kFileSizeMember, [this](const OvRecordField& f) { return f.getInt64(m_fileSize); });
}

// Joins the three parts with single slashes whether or not the group path brings its own. Cache
// "c" with group "a/b" or "/a/b/" and key "k" gives "/c/a/b/k"; an empty group gives "/c/k".
OvPath OvFileCacheRecord::makeRecordPath(const OvString& cacheName, const OvPath& groupPath,
                                         const OvString& groupKey)
{
    OvString path = L"/" + cacheName;
    const OvString& group = groupPath.getPath();
    if (!group.empty() && group[0] != L'/')
        path += L"/";
    path += group;
    // The path starts with a slash, so back() has a character to look at even when cache name and
    // group are empty.
    if (path.back() != L'/')
        path += L"/";
    return OvPath(path + groupKey);
}

OvString OvFileCacheRecord::getStorageKey() const
{
    // A stored key wins over the file path; with neither, the result is empty. A derived key is
    // worked out on each call and not kept in the record.
    if (!m_storageKey.empty() || m_filePath.isEmpty())
        return m_storageKey;
    OvString key;
    OvStorageManager::pathToStorageKey(m_filePath, key);
    return key;
}
