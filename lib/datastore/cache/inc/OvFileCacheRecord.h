// The stored form of one file cache entry, kept in the file-cache database so
// that a cache survives a restart: the cache, the version (group path and
// file key), where its bytes are stored and the size booked for it. A value.
#pragma once

#include <cstdint>

#include "OvObject.h"
#include "OvPath.h"
#include "OvString.h"

class OvFileCacheRecord : public OvObject {
public:
    OvFileCacheRecord() = default;
    OvFileCacheRecord(const OvString& cacheName, const OvPath& groupPath, const OvString& groupKey,
                      const OvString& storageKey, const OvString& storageClass, int64_t fileSize);

    // "cache_name", "group_path", "group_key", "storage_key" and
    // "storage_class" (left out when empty, "" when missing), "file_path"
    // and "file_size"; the others are required.
    void exchange(OvExchangeContext& context) override;
    // What exchange loads (the same members, defaults and failures), read in
    // one walk of the record's fields instead of a search by name for each:
    // a cache reads every one of its records at each start.
    void load(const OvRecord& record) override;

    // "/" + cache name + the group path's components + the file key: every
    // record of a cache lies under "/" + its name.
    static OvPath makeRecordPath(const OvString& cacheName, const OvPath& groupPath, const OvString& groupKey);

    // "storage_key"; when that is empty and "file_path" is not, the file://
    // key of that path.
    OvString getStorageKey() const;

    const OvString& getCacheName() const { return m_cacheName; }
    const OvPath& getGroupPath() const { return m_groupPath; }
    const OvString& getGroupKey() const { return m_groupKey; }
    const OvString& getStorageClass() const { return m_storageClass; }
    const OvPath& getFilePath() const { return m_filePath; }
    void setFilePath(const OvPath& path) { m_filePath = path; }
    int64_t getFileSize() const { return m_fileSize; }

private:
    OvString m_cacheName;
    OvPath m_groupPath;
    OvString m_groupKey;
    OvString m_storageKey;
    OvString m_storageClass;
    OvPath m_filePath;
    int64_t m_fileSize = 0;
};
