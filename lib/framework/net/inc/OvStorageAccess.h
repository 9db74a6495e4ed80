// What the connection layer needs of stored files: the size of one and a read
// transaction positioned in it, from which a connection streams a file
// payload. The storage manager implements it and installs itself; until one
// is installed no file message can be built or sent.
#pragma once

#include <cstdint>
#include <memory>

#include "OvStorageException.h"
#include "OvString.h"

class OvURLHandle;

class OvStorageAccess {
public:
    static constexpr int32_t kStatusOk = 0;
    static constexpr int32_t kStatusNotFound = 3;

    virtual ~OvStorageAccess() = default;

    // 0 and the stored size; 3 when the file does not exist; another non-zero
    // status for a key no storage can use.
    virtual int32_t size(const OvString& key, int64_t& out) = 0;
    // 0 and a reader positioned at offset; non-zero on failure. May throw
    // OvStorageException.
    virtual int32_t createReadTxn(const OvString& key, uint64_t offset, std::unique_ptr<OvURLHandle>& out) = 0;

    // The installed storage (not owned), null when none. install returns the
    // one it replaces.
    static OvStorageAccess* get();
    static OvStorageAccess* install(OvStorageAccess* storage);
};
