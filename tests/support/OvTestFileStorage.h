// Stored files for connection tests: storage keys name files on disk, read
// through positioned reads straight into a buffer's segments. Installs itself
// as the connections' storage while it exists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "OvStorageAccess.h"

class OvTestFileStorage : public OvStorageAccess {
public:
    OvTestFileStorage();
    ~OvTestFileStorage() override;

    void add(const OvString& key, const std::string& path);

    int32_t size(const OvString& key, int64_t& out) override;
    int32_t createReadTxn(const OvString& key, uint64_t offset, std::unique_ptr<OvURLHandle>& out) override;

private:
    std::mutex m_lock;
    std::map<OvString, std::string> m_files;
    OvStorageAccess* m_previous;
};
