#include "OvFsSyncEngineDbSchema.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "OvBdbDatabase.h"
#include "OvBdbEnvManager.h"
#include "OvDatabaseManager.h"
#include "OvDatabaseOptions.h"
#include "OvException.h"
#include "OvFsDb.h"
#include "OvFsDbMigration.h"
#include "OvFsDbMigrationProgressEvent.h"
#include "OvLibraryVersion.h"
#include "OvLog.h"
#include "OvPlatformEventManager.h"

OvLogger* OvFsSyncEngineDbSchema::s_plog = ovGetLogger(L"fslink.db.schema");

namespace {

void (*s_swapStepHook)(int) = nullptr;

std::filesystem::path schemaFsPath(const OvPath& path) { return std::filesystem::path(ovToOsString(path.getPath())); }

bool schemaPathExists(const OvPath& path)
{
    std::error_code ec;
    return std::filesystem::exists(schemaFsPath(path), ec);
}

// Removes a directory with its content, or a file; absent is fine.
void schemaRemovePath(const OvPath& path)
{
    std::error_code ec;
    std::filesystem::remove_all(schemaFsPath(path), ec);
    if (ec)
        OV_THROW_L(OvFsSyncEngineDbSchema::s_plog, OvFileException(ec.value()));
}

void schemaMovePath(const OvPath& from, const OvPath& to)
{
    std::error_code ec;
    std::filesystem::create_directories(schemaFsPath(to).parent_path(), ec);
    ec.clear();
    std::filesystem::rename(schemaFsPath(from), schemaFsPath(to), ec);
    if (ec)
        OV_THROW_L(OvFsSyncEngineDbSchema::s_plog, OvFileException(ec.value()));
}

// The environment manager's key of a directory.
std::string schemaEnvKey(const OvPath& directory)
{
    const OvPath absolute = directory.isAbsolute() ? directory : directory.fromWorkingDirectory();
    return ovToOsString(absolute.getPath());
}

// The cache the local file database opens with: 4 MB, or as much as its
// files hold (a quarter more for the version copies snapshot reads keep)
// up to 64 MiB. A start re-stamps every record its scan finds unchanged;
// with the database larger than the cache, each folder's re-stamps wrote
// back and read again pages the folders before had pushed out. The cache
// only fills as pages are read into it, so its memory is at most about the
// database's size, and a small account keeps the small cache.
int64_t schemaCacheBytes(const OvPath& directory)
{
    constexpr int64_t kSmallest = 4000000;
    constexpr int64_t kLargest = int64_t(64) << 20;
    int64_t bytes = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(schemaFsPath(directory), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The database and its index files; not the logs or the regions.
        const bool dataFile = name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0;
        const bool mainFile = name.size() > 4 && name.compare(name.size() - 4, 4, ".bdb") == 0;
        std::error_code sizeError;
        if ((dataFile || mainFile) && it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError)
                bytes += static_cast<int64_t>(size);
        }
    }
    return std::min(kLargest, std::max(kSmallest, bytes + bytes / 4));
}

// The database of a directory with the local file database's settings. A
// migration target keeps its log in memory: nothing of the copy has to
// survive a crash (the next start clears the target and copies again), and a
// log on disk would cost a sync of the log for nearly every page the small
// cache writes out. Nobody reads a target before the swap, and the swap
// closes it and the start opens it again like any database: it keeps no page
// versions for snapshot reads (Berkeley DB's multiversion is a property of
// the open handle, not of the files).
std::unique_ptr<OvDatabase> schemaOpenDb(const OvPath& directory, bool migrationTarget)
{
    auto db = std::make_unique<OvBdbDatabase>(directory, OvString(OvBdbDatabase::kDefaultName), false);
    OvDatabaseManager::instance().applyDefaultOptions(*db);
    OvDatabaseOptions& options = db->getOptions();
    options.logInMemory = migrationTarget;
    options.snapshotReads = !migrationTarget;
    options.cacheSize = migrationTarget ? 4000000 : schemaCacheBytes(directory);
    options.pageSize = 0x8000;
    // The index files' pages are the index's own choice. At 1 KiB each
    // holds a dozen entries, so about one write in six split an index page:
    // a new page, its log record and its version copy under the write's
    // transaction. 8 KiB pages split an eighth as often, and one version copy
    // of an 8 KiB page costs less than the splits it saves (an existing file
    // keeps the size it was created with).
    options.indexPageSize = 8192;
    options.addIndex(OV_DB_INDEX_DSID, L"dsid.db");
    options.addIndex(OV_DB_INDEX_FSID, L"fsid.db");
    options.addIndex(OV_DB_INDEX_RECO_CHID, L"reco_chid.db");
    db->open();
    return db;
}

// The files of a database opened by schemaOpenDb.
std::vector<std::string> schemaDbFiles(const OvDatabase& db)
{
    std::vector<std::string> files{ovToOsString(OvBdbDatabase::kDefaultName)};
    for (const auto& index : db.getOptions().indexFiles)
        files.push_back(ovToOsString(index.second));
    return files;
}

} // namespace

OvFsSyncEngineDbSchema::OvFsSyncEngineDbSchema()
{
    m_migrations.push_back(std::make_unique<OvFsDbNormalizeCaseMigration>());
    m_migrations.push_back(std::make_unique<OvFsDbWindowsNativeStatMigration>());
    m_info = OvFsDbSchemaInfo(static_cast<uint32_t>(m_migrations.size()), ovLibraryVersion());
}

OvFsSyncEngineDbSchema::~OvFsSyncEngineDbSchema() = default;

void OvFsSyncEngineDbSchema::setSwapStepHook(void (*hook)(int step)) { s_swapStepHook = hook; }

OvPath OvFsSyncEngineDbSchema::swapPath(const OvPath& directory)
{
    return OvPath(directory.getPath() + L"_swap", directory.getSeparator());
}

std::unique_ptr<OvDatabase> OvFsSyncEngineDbSchema::initDb(const OvPath& directory)
{
    OV_LOG(s_plog, 6, L"initDb: " << directory);
    try {
        restoreIntermediate(directory);
        const OvPath swap = swapPath(directory);
        if (schemaPathExists(directory) && schemaPathExists(swap)) {
            // Left by a crash after the swap's second move: the database is
            // complete, the old copy is not needed any more.
            OV_LOG(s_plog, 6, L"removing stale swap directory " << swap);
            schemaRemovePath(swap);
        }
        if (!schemaPathExists(directory)) {
            OV_LOG(s_plog, 6, L"creating new DB with current schema");
            std::unique_ptr<OvDatabase> db = openDb(directory);
            OvFsDb::saveSchemaInfo(m_info, *db);
            return db;
        }
        for (;;) {
            OV_LOG(s_plog, 6, L"opening DB");
            std::unique_ptr<OvDatabase> db = openDb(directory);
            const std::unique_ptr<OvFsDbSchemaInfo> stored = OvFsDb::getSchemaInfo(*db);
            if (stored->getRevision() == m_info.getRevision()) {
                OV_LOG(s_plog, 6, L"schema " << *stored << L" up to date");
                return db;
            }
            if (stored->getRevision() > m_info.getRevision()) {
                OV_LOG(s_plog, 5, L"DB schema " << *stored << L" ahead of application schema " << m_info);
                OV_THROW(OvDatabaseException(L"invalid DB schema"));
            }
            OvFsDbMigration& migration = *m_migrations[stored->getRevision()];
            const uint32_t revision = stored->getRevision() + 1;
            OV_LOG(s_plog, 6, L"performing migration to revision " << revision << L" with migrator "
                                                                     << migration.getName());
            const OvPath targetDirectory = initMigrationDstPath(directory, revision);
            std::unique_ptr<OvDatabase> target = openMigrationTarget(targetDirectory);
            migration.migrate(*db, *target);
            OvFsDb::saveSchemaInfo(OvFsDbSchemaInfo(revision, m_info.getBuild()), *target);
            swapDb(std::move(db), std::move(target), targetDirectory, directory);
        }
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"initDb failed with exception " << e);
        OvPlatformEventManager::instance()->publish(
            new OvFsDbMigrationProgressEvent(OvFsDbMigrationProgressEvent::kInitFailed, OvString(), 0));
        throw;
    }
}

std::unique_ptr<OvDatabase> OvFsSyncEngineDbSchema::openDb(const OvPath& directory)
{
    return schemaOpenDb(directory, false);
}

std::unique_ptr<OvDatabase> OvFsSyncEngineDbSchema::openMigrationTarget(const OvPath& directory)
{
    return schemaOpenDb(directory, true);
}

void OvFsSyncEngineDbSchema::restoreIntermediate(const OvPath& directory)
{
    const OvPath swap = swapPath(directory);
    if (schemaPathExists(directory) || !schemaPathExists(swap))
        return;
    OV_LOG(s_plog, 6, L"found intermediate file at " << swap << L" - restoring");
    schemaMovePath(swap, directory);
}

OvPath OvFsSyncEngineDbSchema::initMigrationDstPath(const OvPath& directory, uint32_t revision)
{
    const OvPath target(directory.getPath() + L"_rev_" + std::to_wstring(revision), directory.getSeparator());
    if (schemaPathExists(target)) {
        OV_LOG(s_plog, 6, L"initMigrationDstPath: unlinking files at " << target);
        schemaRemovePath(target);
    }
    return target;
}

void OvFsSyncEngineDbSchema::swapDb(std::unique_ptr<OvDatabase> source, std::unique_ptr<OvDatabase> target,
                                    const OvPath& targetDirectory, const OvPath& directory)
{
    OV_LOG(s_plog, 6, L"swapping db at " << directory << L" with db at " << targetDirectory);
    std::vector<std::string> unlogged;
    if (target && target->getOptions().logInMemory)
        unlogged = schemaDbFiles(*target);
    if (source && source->isOpen())
        source->close();
    if (target && target->isOpen())
        target->close();
    source.reset();
    target.reset();
    for (const OvPath* path : {&directory, &targetDirectory}) {
        if (OvBdbEnvManager::instance().find(schemaEnvKey(*path))) {
            OV_LOG(s_plog, 5, L"environment still open at " << *path << L"; not swapping");
            OV_THROW(OvDatabaseException(L"environment still open at " + path->getPath()));
        }
    }
    // Before any move: a crash from here on finds either the old database
    // or a target whose files no longer point into a log that is gone.
    if (!unlogged.empty())
        OvBdbEnvManager::instance().resetLogPositions(schemaEnvKey(targetDirectory), unlogged);
    const OvPath swap = swapPath(directory);
    if (schemaPathExists(swap))
        schemaRemovePath(swap);
    schemaMovePath(directory, swap);
    if (s_swapStepHook)
        s_swapStepHook(1);
    schemaMovePath(targetDirectory, directory);
    if (s_swapStepHook)
        s_swapStepHook(2);
    schemaRemovePath(swap);
}
