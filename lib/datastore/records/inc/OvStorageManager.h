// The process's stored files, as the sync layer sees them: whether a storage
// key still names a file, its size, and read transactions on it. The storage
// providers behind the keys are installed through the connection layer's
// storage seam (OvStorageAccess); without one no key is served. Any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "OvString.h"

class OvLogger;
class OvURLHandle;

class OvStorageManager {
public:
    static OvStorageManager& instance();

    // 0 and the stored size; 3 when the file does not exist; another
    // non-zero status for a key nothing serves.
    int32_t size(const OvString& storageKey, int64_t& out);
    // Whether the file the key names exists. No provider for the key: logs
    // "Couldn't find a provider for storage key " and answers false. May
    // throw an OvException from the provider.
    bool exists(const OvString& storageKey);
    // 0 and a reader positioned at offset; non-zero on failure. May throw
    // OvStorageException.
    int32_t createReadTxn(const OvString& storageKey, uint64_t offset, std::unique_ptr<OvURLHandle>& out);

    static OvLogger* s_plog;

private:
    OvStorageManager() = default;
};
