/*
 * Sets up and takes down the process-wide login and volume managers around one Berkeley DB volume.
 * Datastore access is enabled only once that volume is open and active, and the stop closes the
 * login session before the volumes are dropped.
 */
#include "OvTestSavedLoginClient.h"

#include <memory>

#include "OvBdbDatabase.h"
#include "OvDatabaseManager.h"
#include "OvLocalSavedLoginStore.h"
#include "OvLocalVolume.h"
#include "OvLoginManager.h"
#include "OvVolumeManager.h"

OvLocalVolume* ovTestStartSavedLoginClient(const std::string& envDir, OvLoginHandler& handler)
{
    OvLoginManager& logins = OvLoginManager::instance();
    logins.setSavedLoginStore(std::make_shared<OvLocalSavedLoginStore>());
    logins.setLoginHandler(&handler);
    auto volume = std::make_unique<OvLocalVolume>();
    auto db = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(envDir)), OvString(L"lvol.bdb"), false);
    OvDatabaseManager::instance().applyDefaultOptions(*db);
    volume->setDatabase(std::move(db));
    volume->setVolumeId(7);
    volume->open();
    // Taken before the move below empties the unique_ptr, since activation and the caller still
    // need the address.
    OvLocalVolume* raw = volume.get();
    OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
    OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
    logins.enableDatastoreAccess();
    return raw;
}

void ovTestStopSavedLoginClient()
{
    OvLoginManager::instance().closeLocalSession();
    OvLoginManager::instance().removeLoginHandler();
    OvVolumeManager::instance()->dropVolumes();
}
