#include "OvFsDbMigration.h"

#include <functional>
#include <vector>

#include "OvBdbDatabase.h"
#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvException.h"
#include "OvFsDb.h"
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
    // Starts null: every conversion replaces it, and an empty record's table
    // would be built only to be dropped.
    OvRecord target(nullptr);
    m_hasTargetKey = false;
    if (!convert(record, target))
        return;
    OvPath path;
    bool keyRead = true;
    if (m_hasTargetKey)
        path = std::move(m_targetKey);
    else
        keyRead = target.getPathField("fs_path", path) == OvRecord::kFieldRead;
    m_hasTargetKey = false;
    if (!keyRead || path.isEmpty()) {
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

void OvFsDbMigration::setTargetKey(OvPath key)
{
    m_targetKey = std::move(key);
    m_hasTargetKey = true;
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

// One slot per key in a table of open addressing, the stored paths one after
// the other in a single text: a migration of a million entries kept a
// million map nodes and two heap texts each, whose allocation and scattered
// reads were a good part of its time. A slot holds the key's hash (never 0,
// which marks a free slot) and where the stored path lies; two keys of one
// hash are told apart by folding the earlier path again.
class OvFsDbNormalizeCaseMigration::SeenKeys {
public:
    void clear()
    {
        m_slots.assign(kInitialSlots, Slot());
        m_used = 0;
        m_paths.clear();
    }

    // True when key was free, which path now takes; otherwise false, and
    // takenBy is the path that took it first.
    bool take(const OvString& key, const OvString& path, OvString& takenBy)
    {
        if (m_slots.empty())
            clear();
        const uint64_t hash = std::hash<OvString>()(key) | 1;
        for (size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
            Slot& slot = m_slots[i];
            if (slot.hash == 0) {
                slot = Slot{hash, m_paths.size(), path.size()};
                m_paths.append(path);
                if (++m_used * 2 > m_slots.size())
                    grow();
                return true;
            }
            if (slot.hash == hash) {
                OvString earlier = m_paths.substr(slot.offset, slot.length);
                if (OvFsDb::foldedKey(earlier).getPath() == key) {
                    takenBy = std::move(earlier);
                    return false;
                }
            }
        }
    }

private:
    static constexpr size_t kInitialSlots = 1024;

    struct Slot {
        uint64_t hash = 0;
        size_t offset = 0;
        size_t length = 0;
    };

    void grow()
    {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        for (const Slot& slot : old) {
            if (slot.hash == 0)
                continue;
            size_t i = slot.hash & (m_slots.size() - 1);
            while (m_slots[i].hash != 0)
                i = (i + 1) & (m_slots.size() - 1);
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_used = 0;
    OvString m_paths;
};

OvFsDbNormalizeCaseMigration::OvFsDbNormalizeCaseMigration()
    : OvFsDbMigration(L"normalize case"), m_seen(std::make_unique<SeenKeys>())
{
}

OvFsDbNormalizeCaseMigration::~OvFsDbNormalizeCaseMigration() = default;

void OvFsDbNormalizeCaseMigration::begin() { m_seen->clear(); }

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
    OvPath key = OvFsDb::foldedKey(path.getPath());
    // Two entries whose paths differ only in case cannot both stay: the
    // first keeps the key and the other is reported, not merged silently.
    OvString takenBy;
    if (!m_seen->take(key.getPath(), path.getPath(), takenBy)) {
        OV_LOG(s_plog, 5, L"case clash: dropped \"" << path.getPath() << L"\" whose folded key is taken by \""
                                                    << takenBy << L"\"");
        return false;
    }
    target.setPathField("fs_path", key);
    setTargetKey(std::move(key));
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
