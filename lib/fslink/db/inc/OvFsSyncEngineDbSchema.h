// The schema the running library expects of the local file database: its
// revision (the number of migrations) and the migrations that bring an older
// database up to it. initDb runs in OvFsDb::initialize, on the thread of the
// datastore start, before anything else uses the database.
//
// A migration copies the database directory D into a fresh target T
// (D + "_rev_<n>"), and T then replaces D through the swap directory S
// (D + "_swap"): D moves to S, T moves to D, S is removed. A crash before the
// moves leaves D as it was (T is rebuilt next time), one between them leaves
// only S (restored to D next time), one after them a stale S (removed next
// time).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OvFsDbSchemaInfo.h"
#include "OvPath.h"

class OvDatabase;
class OvFsDbMigration;
class OvLogger;

class OvFsSyncEngineDbSchema {
public:
    OvFsSyncEngineDbSchema();
    ~OvFsSyncEngineDbSchema();

    // The directory brought to the current schema and the database open on
    // it. Throws an OvException on failure ("invalid DB schema" for a
    // database newer than the library, which is left untouched), after
    // publishing progress state 3.
    std::unique_ptr<OvDatabase> initDb(const OvPath& directory);

    // "default_db.bdb" without compression, cache 4000000, page 0x8000, the
    // indexes "dsid.db", "fsid.db" and "reco_chid.db"; opened (created when
    // missing).
    static std::unique_ptr<OvDatabase> openDb(const OvPath& directory);
    // As openDb, for the target of a migration: its log stays in memory
    // (a crash before the swap copies again from the start), and swapDb
    // makes its files fit for the database's own environment.
    static std::unique_ptr<OvDatabase> openMigrationTarget(const OvPath& directory);
    // A swap directory left without its database becomes the database.
    static void restoreIntermediate(const OvPath& directory);
    // D + "_rev_<revision>", emptied.
    static OvPath initMigrationDstPath(const OvPath& directory, uint32_t revision);
    // Closes both, then target directory replaces directory through the swap
    // directory. Throws before any move while an environment is still open
    // on either directory (another user would keep writing the old files).
    static void swapDb(std::unique_ptr<OvDatabase> source, std::unique_ptr<OvDatabase> target,
                       const OvPath& targetDirectory, const OvPath& directory);
    static OvPath swapPath(const OvPath& directory);

    const OvFsDbSchemaInfo& getSchemaInfo() const { return m_info; }
    const std::vector<std::unique_ptr<OvFsDbMigration>>& getMigrations() const { return m_migrations; }

    // Called after each step of a swap: 1 after D moved to S, 2 after T moved
    // to D (crash tests end the process there).
    static void setSwapStepHook(void (*hook)(int step));

    static OvLogger* s_plog;

private:
    std::vector<std::unique_ptr<OvFsDbMigration>> m_migrations;
    OvFsDbSchemaInfo m_info;
};
