// One step of the local file database's schema: copies every local file
// record of a source database into a fresh target database, converting each,
// in transactions of 250 records, and publishes its progress. Run by
// OvFsSyncEngineDbSchema::initDb on the thread of the datastore start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "OvPath.h"
#include "OvString.h"

class OvDatabase;
class OvLogger;
class OvRecord;
class OvTxn;

class OvFsDbMigration {
public:
    static constexpr int32_t kCommitEvery = 250;
    static constexpr int64_t kProgressEvery = 128;
    // Records of the source read at a time.
    static constexpr size_t kReadBatch = 1000;

    explicit OvFsDbMigration(const OvString& name);
    virtual ~OvFsDbMigration();
    OvFsDbMigration(const OvFsDbMigration&) = delete;
    OvFsDbMigration& operator=(const OvFsDbMigration&) = delete;

    // Run before the copy.
    virtual void begin() {}
    // Fills target from source; false drops the record.
    virtual bool convert(const OvRecord& source, OvRecord& target) = 0;

    // Throws an OvException when the copy fails; the target is then partial.
    void migrate(OvDatabase& source, OvDatabase& target);
    // One record of the source: converted and saved into the open
    // transaction; records that are no local file entries are dropped, and
    // so is one without a usable path (logged with its text).
    void migrateRecord(const OvRecord& record);
    void publishProgress(int32_t state, const OvString& text);

    const OvString& getName() const { return m_name; }
    int64_t getMigratedCount() const { return m_migrated; }

    // Called after each committed batch (crash tests end the process there).
    static void setBatchCommittedHook(void (*hook)());

    static OvLogger* s_plog;

protected:
    // A conversion that has just written the target's key (its "fs_path")
    // hands it over here, so that it is not read back from the target.
    void setTargetKey(OvPath key);

private:
    void commitBatch();

    OvString m_name;
    OvDatabase* m_target = nullptr;
    std::unique_ptr<OvTxn> m_txn;
    int32_t m_batch = 0;
    int64_t m_migrated = 0;
    OvPath m_targetKey;
    bool m_hasTargetKey = false;
};

// "normalize case": every path folded; of two records whose paths differ
// only in case the later one is kept and the other logged.
class OvFsDbNormalizeCaseMigration : public OvFsDbMigration {
public:
    OvFsDbNormalizeCaseMigration();
    ~OvFsDbNormalizeCaseMigration() override;
    bool convert(const OvRecord& source, OvRecord& target) override;
    void begin() override;

private:
    class SeenKeys;
    // The folded keys taken so far, each with the path it was stored under,
    // to report case clashes.
    std::unique_ptr<SeenKeys> m_seen;
};

// "windows_stat": the portable "file_attr" becomes the native "nw_at".
class OvFsDbWindowsNativeStatMigration : public OvFsDbMigration {
public:
    OvFsDbWindowsNativeStatMigration();
    bool convert(const OvRecord& source, OvRecord& target) override;
};
