/*
 * Puts one open local volume, over either of two stores, into the process-wide volume manager and
 * takes it out again. The constructor reports the login first, then gives the volume its database
 * and id before open().
 */
#include "OvTestClientVolume.h"

#include <memory>

#include "OvBdbDatabase.h"
#include "OvDatabaseManager.h"
#include "OvLocalVolume.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvSqliteDatabase.h"
#include "OvVolumeManager.h"

OvTestClientVolume::OvTestClientVolume(Store store)
{
    logIn();
    auto volume = std::make_unique<OvLocalVolume>();
    if (store == Store::Sqlite) {
        volume->setDatabase(std::make_unique<OvSqliteDatabase>(OvPath(m_dir.wpath()), OvString(L"lvol.sqlite")));
    } else {
        auto db =
            std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(m_dir.file("lvol.db"))), OvString(L"lvol.bdb"), false);
        OvDatabaseManager::instance().applyDefaultOptions(*db);
        volume->setDatabase(std::move(db));
    }
    volume->setVolumeId(7);
    volume->open();
    // Taken before the move below empties the unique_ptr; from then on the manager owns the volume
    // and this pointer only borrows it.
    m_volume = volume.get();
    OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
    OvVolumeManager::instance()->activateVolume(m_volume, OvPath(L"/"));
}

// The body runs before m_dir is destroyed, so the directory still exists while the volumes go.
OvTestClientVolume::~OvTestClientVolume() { OvVolumeManager::instance()->dropVolumes(); }

void OvTestClientVolume::logIn()
{
    OvLoginInfo login;
    login.setDomain(L"users");
    login.setUsername(L"owner@example.org");
    login.setDisplayName(L"Owner");
    login.setUserId(kUserId);
    OvLoginManager::instance().loginResult(login, 0);
}

OvAuthToken OvTestClientVolume::superuserToken()
{
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"client volume test");
    return token;
}
