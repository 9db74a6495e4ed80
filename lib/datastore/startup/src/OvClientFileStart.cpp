/*
 * Prepares what a client needs to hold files locally: a file cache database, the callbacks for
 * file groups and a storage provider for the data directory. start does this for a volume the
 * caller already has, while setupLocalVolume builds a volume with its own database and hands it to
 * the volume manager. Both choose the database class by start mode and report through a status,
 * where 0 is success. The shared state lives in the process-wide managers, not here.
 */
#include "OvClientFileStart.h"

#include <memory>

#include "OvBdbDatabase.h"
#include "OvDatabaseOptions.h"
#include "OvDatabaseManager.h"
#include "OvFileCacheManager.h"
#include "OvFileGroup.h"
#include "OvFileGroupSaveCallbacks.h"
#include "OvLocalStorageProvider.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvMemDatabase.h"
#include "OvStorageManager.h"
#include "OvVolumeManager.h"

namespace {

OvLogger* clientFileStartLog()
{
    static OvLogger* const log = ovGetLogger(L"datastore.client_start");
    return log;
}

// Berkeley DB takes page sizes that are powers of two from 512 to 65536, so the volume's pages are
// at the upper limit. The file cache's 0x8000 is 32768, half of that.
constexpr int64_t kVolumeCacheSize = 16000000;
constexpr int64_t kVolumePageSize = 65536;
constexpr int32_t kVolumeLocks = 4000;
constexpr int64_t kFileCacheDbCacheSize = 4000000;
constexpr int64_t kFileCacheDbPageSize = 0x8000;
constexpr int32_t kStatusNoFileServer = 4;

} // namespace

// The cache comes first because it is the step that refuses an unknown mode: a bad mode returns
// before the volume or the storage manager is touched. If the last step fails, the first two stay
// in effect.
int32_t OvClientFileStart::start(const OvPath& dataDirectory, int32_t startMode, OvLocalVolume& volume)
{
    const int32_t status = enableFileCache(dataDirectory, startMode);
    if (status != 0)
        return status;
    registerFileGroupCallbacks(volume);
    return registerLocalStorage(dataDirectory);
}

int32_t OvClientFileStart::setupLocalVolume(const OvPath& dataDirectory, int32_t startMode)
{
    std::unique_ptr<OvDatabase> database;
    if (startMode == kStartModeBerkeleyDb) {
        OvPath env(dataDirectory);
        env.append(OvPath(L"lvol.db"));
        database = std::make_unique<OvBdbDatabase>(env, OvString(L"default_db.bdb"), false);
    } else if (startMode == kStartModeMemory) {
        database = std::make_unique<OvMemDatabase>();
    } else {
        OV_LOG(clientFileStartLog(), 5, L"unknown start mode " << startMode);
        return kStatusBadStartMode;
    }
    // The defaults go in before the volume's own values, so that those set below have the last
    // word.
    OvDatabaseManager::instance().applyDefaultOptions(*database);
    OvDatabaseOptions& options = database->getOptions();
    options.cacheSize = kVolumeCacheSize;
    options.pageSize = kVolumePageSize;
    options.locks = kVolumeLocks;
    // Both modes get the same indexes, since the branch above picks only the database class.
    options.addIndex(OV_DB_INDEX_FS_DN_SINGLE_PARENT, L"index_fs_dn_parent.db");
    options.addIndex(OV_DB_INDEX_FS_SINGLE_PARENT, L"index_fs_parent.db");
    options.addIndex(OV_DB_INDEX_TEMP_MONITORED, L"index_temp_mon.db");
    options.addIndex(OV_DB_INDEX_OVER_QUOTA, L"index_over_quota.db");
    options.addIndex(OV_DB_INDEX_SYNC_CHID, L"index_client_chid.db");
    options.addIndex(OV_DB_INDEX_SYNC, L"index_sync.db");
    options.addIndex(OV_DB_INDEX_DOWNLOAD, L"index_download.db");
    options.addIndex(OV_DB_INDEX_OBJECT_TYPE, L"index_otype.db");

    auto volume = std::make_unique<OvLocalVolume>();
    volume->setDatabase(std::move(database));
    volume->setVolumeId(0);
    // The volume is completed before addVolume, because the move leaves the local pointer null.
    registerFileGroupCallbacks(*volume);
    OvVolumeManager& volumes = *OvVolumeManager::instance();
    volumes.setVolumeServerType();
    volumes.addVolume(std::move(volume), OvPath(L"/"));
    return 0;
}

int32_t OvClientFileStart::enableFileCache(const OvPath& dataDirectory, int32_t startMode)
{
    std::unique_ptr<OvDatabase> database;
    if (startMode == kStartModeBerkeleyDb) {
        OvPath env(dataDirectory);
        env.append(OvPath(L"filecache.db"));
        auto bdb = std::make_unique<OvBdbDatabase>(env, OvString(L"default_db.bdb"), false);
        OvDatabaseManager::instance().applyDefaultOptions(*bdb);
        bdb->getOptions().cacheSize = kFileCacheDbCacheSize;
        bdb->getOptions().pageSize = kFileCacheDbPageSize;
        database = std::move(bdb);
    } else if (startMode == kStartModeMemory) {
        database = std::make_unique<OvMemDatabase>();
    } else {
        OV_LOG(clientFileStartLog(), 5, L"unknown start mode " << startMode);
        return kStatusBadStartMode;
    }
    // Reached only with an accepted mode, so an unknown one leaves the cache manager as it was.
    OvFileCacheManager& manager = OvFileCacheManager::instance();
    manager.setEnabled(true);
    manager.setDatabase(std::move(database));
    return 0;
}

void OvClientFileStart::registerFileGroupCallbacks(OvLocalVolume& volume)
{
    // Callbacks held for the file group type go first, so that the client set replaces them
    // instead of joining them.
    volume.removeCallbacks(OvFileGroup().getRecord().getObjectType());
    OvStandardFileGroupCallbacks::addClientCallbacks(volume);
}

int32_t OvClientFileStart::registerLocalStorage(const OvPath& dataDirectory)
{
    OvStorageManager& storage = OvStorageManager::instance();
    // A directory already served counts as success, so a repeated call adds no second provider.
    if (OvLocalStorageProvider* local = storage.getLocalProvider())
        if (local->hasFileServerPath(dataDirectory))
            return 0;
    std::unique_ptr<OvLocalStorageProvider> provider = OvLocalStorageProvider::forDirectory(dataDirectory);
    if (!provider) {
        OV_LOG(clientFileStartLog(), 5, L"the data directory " << dataDirectory << L" cannot hold stored files");
        return kStatusNoFileServer;
    }
    storage.addProvider(std::move(provider));
    return 0;
}
