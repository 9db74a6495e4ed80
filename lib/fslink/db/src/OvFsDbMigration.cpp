#include "OvFsDbMigration.h"

#include "OvBdbDatabase.h"
#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvException.h"
#include "OvFileNameHandler.h"
#include "OvFsDbMigrationProgressEvent.h"
#include "OvLog.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvPlatformEventManager.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvTxn.h"

OvLogger* OvFsDbMigration::s_plog = ovGetLogger(L"fslink.db.migration");

namespace {

void (*s_batchCommittedHook)() = nullptr;

const OvString& migrationFsInfoTypeName()
{
    static const OvString name(L"OvFsInfo");
    return name;
}

// Hands every record of the source to the migration.
class FsDbMigrationListener : public OvDatabaseListener {
public:
    explicit FsDbMigrationListener(OvFsDbMigration& migration) : m_migration(migration) {}
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override { m_migration.migrateRecord(*record); }

private:
    OvFsDbMigration& m_migration;
};

} // namespace

OvFsDbMigration::OvFsDbMigration(const OvString& name) : m_name(name) {}

OvFsDbMigration::~OvFsDbMigration() = default;

void OvFsDbMigration::setBatchCommittedHook(void (*hook)()) { s_batchCommittedHook = hook; }

void OvFsDbMigration::migrate(OvDatabase& source, OvDatabase& target)
{
    OV_LOG(s_plog, 6, m_name << L" - migrating...");
    m_target = &target;
    m_batch = 0;
    m_migrated = 0;
    publishProgress(OvFsDbMigrationProgressEvent::kStarted, OvString());
    m_txn = target.createTxn();
    m_txn->start();
    begin();
    OvDatabaseStatus status = OV_DB_SUCCESS;
    try {
        // Streamed: a query would hold every record of the source at once.
        if (auto* bdb = dynamic_cast<OvBdbDatabase*>(&source)) {
            bdb->forEachRecord(kReadBatch, [this](std::unique_ptr<OvRecord> record) { migrateRecord(*record); });
        } else {
            OvQuery query;
            query.setName(L"migration");
            FsDbMigrationListener listener(*this);
            status = source.executeQuery(query, listener);
        }
    } catch (...) {
        // The transaction goes before its database, which the caller is
        // about to destroy.
        m_txn.reset();
        throw;
    }
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"executeQuery failed with status " << status);
        m_txn.reset();
        OV_THROW(OvDatabaseException(L"query failed"));
    }
    const OvDatabaseStatus committed = m_txn->commit();
    m_txn.reset();
    if (committed != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"txn commit failed with status " << committed);
        OV_THROW(OvDatabaseException(L"txn commit failed"));
    }
    publishProgress(OvFsDbMigrationProgressEvent::kFinished, OvString());
    OV_LOG(s_plog, 6, m_name << L" - finished migration.  " << m_migrated << L" records migrated");
}

void OvFsDbMigration::migrateRecord(const OvRecord& record)
{
    if (!record.getObjectType().isA(migrationFsInfoTypeName())) {
        OV_LOG(s_plog, 8, L"not migrating non-fsinfo record " << record);
        return;
    }
    OvRecord target;
    if (!convert(record, target))
        return;
    OvPath path;
    if (target.getPathField("fs_path", path) != OvRecord::kFieldRead || path.isEmpty()) {
        // One bad record must not stop every later start: it is left out.
        OV_LOG(s_plog, 5, L"could not retrieve primary key from migrated record: pre-migration "
                              << record << L" post-migration " << target << L"; record skipped");
        return;
    }
    // The database packs what it stores: a pack here would be done twice.
    const OvDatabaseStatus status = m_target->saveRecord(path, target, m_txn.get());
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"save failed at " << path << L" with status " << status);
        OV_THROW(OvDatabaseException(L"save failed"));
    }
    OV_LOG(s_plog, 8, L"migrated record at key " << path);
    if (m_migrated % kProgressEvery == 0)
        publishProgress(OvFsDbMigrationProgressEvent::kProgress, path.getPath());
    if (++m_batch == kCommitEvery)
        commitBatch();
    ++m_migrated;
}

void OvFsDbMigration::commitBatch()
{
    const OvDatabaseStatus status = m_txn->commit();
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"txn commit failed with status " << status);
        OV_THROW(OvDatabaseException(L"txn commit failed"));
    }
    if (s_batchCommittedHook)
        s_batchCommittedHook();
    m_txn = m_target->createTxn();
    m_txn->start();
    m_batch = 0;
    OV_LOG(s_plog, 6, L"committed batch: " << (m_migrated + 1) << L" records migrated");
}

void OvFsDbMigration::publishProgress(int32_t state, const OvString& text)
{
    OvPlatformEventManager::instance()->publish(new OvFsDbMigrationProgressEvent(state, text, m_migrated));
}

OvFsDbNormalizeCaseMigration::OvFsDbNormalizeCaseMigration() : OvFsDbMigration(L"normalize case") {}

void OvFsDbNormalizeCaseMigration::begin() { m_seen.clear(); }

bool OvFsDbNormalizeCaseMigration::convert(const OvRecord& source, OvRecord& target)
{
    target = source;
    if (!source.getObjectType().isA(migrationFsInfoTypeName()))
        return true;
    OvPath path;
    if (source.getPathField("fs_path", path) != OvRecord::kFieldRead) {
        OV_LOG(s_plog, 5, L"failed retrieving fs_path from record " << source << L"; record skipped");
        return false;
    }
    OvString folded = path.getPath();
    OvFileNameHandler::toUpperCase(folded);
    const OvPath key(folded, L'/');
    // Two entries whose paths differ only in case cannot both stay: the
    // first keeps the key and the other is reported, not merged silently.
    auto taken = m_seen.emplace(key.getPath(), path.getPath());
    if (!taken.second) {
        OV_LOG(s_plog, 5, L"case clash: dropped \"" << path.getPath() << L"\" whose folded key is taken by \""
                                                    << taken.first->second << L"\"");
        return false;
    }
    target.setPathField("fs_path", key);
    return true;
}

OvFsDbWindowsNativeStatMigration::OvFsDbWindowsNativeStatMigration() : OvFsDbMigration(L"windows_stat") {}

bool OvFsDbWindowsNativeStatMigration::convert(const OvRecord& source, OvRecord& target)
{
    target = source;
    if (!source.getObjectType().isA(migrationFsInfoTypeName()))
        return true;
    uint32_t attributes = 0;
    uint32_t portable = 0;
    if (source.getUIntField("file_attr", portable) != OvRecord::kFieldRead) {
        OV_LOG(s_plog, 9, L"Migrating as a file (no info)");
        attributes |= 0x80;
    } else {
        if (portable & 0x2) {
            OV_LOG(s_plog, 9, L"Migrating as directory" << portable);
            attributes |= 0x10;
        } else if (portable & 0x1) {
            OV_LOG(s_plog, 9, L"Migrating as a file" << portable);
            attributes |= 0x80;
        }
        if (portable & 0x8) {
            OV_LOG(s_plog, 9, L"Migrating as hidden" << portable);
            attributes |= 0x2;
        }
    }
    target.setUIntField("nw_at", attributes);
    target.getField("nw_at").setFlags(128);
    return true;
}
