// One change made inside a local-volume operation, kept until the operation
// has committed and then handed to the volume's open queries: the record as
// it was (none for a new one) and as it is now.
#pragma once

#include <cstdint>
#include <memory>

#include "OvDsId.h"
#include "OvRecord.h"

struct OvPendingChange {
    static constexpr uint32_t KIND_SAVE = 129;
    static constexpr uint32_t KIND_REMOVE = 2;

    uint32_t kind = KIND_SAVE;
    std::unique_ptr<OvRecord> oldRecord;
    std::unique_ptr<OvRecord> newRecord;
    // Whether the saver's own listeners hear of it too: a local save whose
    // every field carries a revision or is local-only.
    bool notify = false;
    // What the save already parsed of the new record (its path, the path's
    // bucket and its change id), so that the hand-over to open queries does
    // not read and parse them again; when false they are read from it.
    bool known = false;
    OvDsId path;
    int32_t bucket = -1;
    bool hasChid = false;
    int64_t chid = 0;
};
