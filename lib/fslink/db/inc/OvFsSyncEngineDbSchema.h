// Opens the local file database directory with the settings its format
// fixes. Used by OvFsDb::initialize, on the thread of the datastore start.
#pragma once

#include <memory>

#include "OvPath.h"

class OvDatabase;
class OvLogger;

class OvFsSyncEngineDbSchema {
public:
    OvFsSyncEngineDbSchema();
    ~OvFsSyncEngineDbSchema();

    // The directory brought to the current schema and the database open on
    // it; throws an OvException on failure.
    std::unique_ptr<OvDatabase> initDb(const OvPath& directory);

    // "default_db.bdb" without compression, cache 4000000, page 0x8000, the
    // indexes "dsid.db", "fsid.db" and "reco_chid.db"; opened (created when
    // missing).
    static std::unique_ptr<OvDatabase> openDb(const OvPath& directory);

    static OvLogger* s_plog;
};
