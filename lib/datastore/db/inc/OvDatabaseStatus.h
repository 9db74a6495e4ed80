// The result of most database operations. Failures of the underlying store
// are not statuses: they leave as members of the OvDatabaseException family.
#pragma once

#include <cstdint>

enum OvDatabaseStatus : int32_t {
    OV_DB_SUCCESS = 0,
    // No record at the path.
    OV_DB_NOT_FOUND = 1,
    // The database is not open.
    OV_DB_NOT_OPEN = 2,
    // The operation is not supported, or a transaction was used wrongly.
    OV_DB_UNSUPPORTED = 3,
};
