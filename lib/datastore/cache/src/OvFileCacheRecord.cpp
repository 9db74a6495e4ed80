#include "OvFileCacheRecord.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvStorageManager.h"

namespace {
OvObjectFactoryT<OvFileCacheRecord> s_fileCacheRecordFactory(L"OvFileCacheRecord", L"OvObject");
} // namespace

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
    OvRecordExchangeT<OvString>::exchangeDefault(m_storageKey, "storage_key", OvString(), context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_storageClass, "storage_class", OvString(), context);
    OvRecordExchangeT<OvPath>::exchange(m_filePath, "file_path", context);
    OvRecordExchangeT<int64_t>::exchange(m_fileSize, "file_size", context);
}

OvPath OvFileCacheRecord::makeRecordPath(const OvString& cacheName, const OvPath& groupPath,
                                         const OvString& groupKey)
{
    OvString path = L"/" + cacheName;
    const OvString& group = groupPath.getPath();
    if (!group.empty() && group[0] != L'/')
        path += L"/";
    path += group;
    if (path.back() != L'/')
        path += L"/";
    return OvPath(path + groupKey);
}

OvString OvFileCacheRecord::getStorageKey() const
{
    if (!m_storageKey.empty() || m_filePath.isEmpty())
        return m_storageKey;
    OvString key;
    OvStorageManager::pathToStorageKey(m_filePath, key);
    return key;
}
