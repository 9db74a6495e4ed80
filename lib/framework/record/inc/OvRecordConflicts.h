// Merges an incoming version of a record (FROM) into the version already held
// (TO) field by field, deciding each field by its revision stamp and flags, and
// stamping the fields it takes. Used by local saves and by both directions of
// synchronisation; every decision is logged on "framework.record.conflicts" so
// that a sync can be followed field by field. Runs on the caller's thread; the
// caller holds whatever lock protects TO.
#pragma once

#include <cstdint>

class OvRecord;

// Who merges: the kind of merge and the volume that stamps what it takes.
struct OvMergeOrigin {
    // 0 or 1 local save, 2 sync upload (FROM client, TO server), 3 sync
    // download (FROM server, TO client); anything else rejects every field.
    static constexpr int32_t LOCAL_SAVE = 0;
    static constexpr int32_t LOCAL_SAVE_SERVER = 1;
    static constexpr int32_t SYNC_UPLOAD = 2;
    static constexpr int32_t SYNC_DOWNLOAD = 3;

    int32_t type;
    uint32_t volumeId;
};

// TO is changed in place; FROM is only read. A null TO merges as an empty
// record (a new record's save need not build one only to replace it).
// Throws OvRecordException when a local save carries a stamped field that TO
// lacks (TO is then partly merged).
void resolveConflicts(const OvMergeOrigin& origin, const OvRecord& from, OvRecord& to);
