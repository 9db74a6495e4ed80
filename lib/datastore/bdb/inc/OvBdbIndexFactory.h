// Builds the secondary index object of an index id (OvDatabaseIndexId) for a
// Berkeley DB database's open. Ids without an index class give none.
#pragma once

#include <cstdint>
#include <memory>

#include "OvString.h"

class OvBdbIndex;

class OvBdbIndexFactory {
public:
    // The index of id with its file name; null when no class implements id.
    static std::unique_ptr<OvBdbIndex> create(int32_t indexId, const OvString& fileName);
    static bool hasIndexClass(int32_t indexId);
};
