// Told how the migration of the local file database to the current schema
// goes; implemented by the program and registered with the local folder sync
// module before the client connects.
#pragma once

#include <cstdint>

namespace OV {

class OvFsSyncMigrationProgressListener {
public:
    enum Progress {
        OV_MIGRATION_STARTED = 0,
        // text: the row just migrated; value: the rows migrated so far.
        OV_MIGRATION_PROGRESS = 1,
        OV_MIGRATION_DONE = 2,
        OV_MIGRATION_FAILED = 3,
    };

    virtual ~OvFsSyncMigrationProgressListener() = default;
    // Called on the thread that migrates, before any module starts.
    virtual void progressUpdate(Progress progress, const wchar_t* text, int64_t value) = 0;
};

} // namespace OV
