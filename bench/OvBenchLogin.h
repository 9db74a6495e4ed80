// What benchmarks that open volumes in their own process need: a superuser
// token, a login for user 7, which a new client volume stores as the login it
// was made for, and records stamped as a download receives them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvDatabaseManager.h"
#include "OvDatastoreObject.h"
#include "OvLocalVolume.h"
#include "OvMemDatabase.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvQuerySession.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"

inline OvAuthToken ovBenchSuperToken()
{
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    return token;
}

class OvBenchLogin : public OvLoginHandler {
public:
    bool getLogin(OvLoginInfo& login, int32_t, const OvString&) override
    {
        login.setDomain(L"users");
        login.setUsername(L"owner@example.org");
        login.setPasswordHash({1, 2, 3, 4});
        login.setUserId(7);
        return true;
    }
    void loginResult(const OvLoginInfo&, int32_t) override {}
    void versionIncompatible(const OvCapability&) override {}
};

// Runs queries straight on one volume as one caller; their listeners run on
// one thread of its own.
class OvBenchVolumeSession : public OvQuerySession {
public:
    OvBenchVolumeSession(OvLocalVolume& volume, const OvAuthToken& token) : m_volume(volume), m_token(token)
    {
        m_manager.setNumThreads(1);
        m_manager.start();
    }
    ~OvBenchVolumeSession() override { m_manager.stop(); }
    int32_t openQuery(OvQuery& query) override { return static_cast<int32_t>(m_volume.openQuery(m_token, query)); }
    int32_t executeQuery(OvQuery& query) override
    {
        return static_cast<int32_t>(m_volume.executeQuery(m_token, query));
    }
    void closeQuery(OvQuery& query) override { m_volume.closeQuery(m_token, query); }
    int32_t getQueryResultCount(OvQuery&, int32_t& count) override
    {
        count = 0;
        return 3;
    }
    OvTaskManager* getTaskManager() override { return &m_manager; }

private:
    OvLocalVolume& m_volume;
    OvAuthToken m_token;
    OvThreadTaskManager m_manager{L"bench_session", nullptr};
};

// Installs the login and reports it logged in.
inline void ovBenchLogIn()
{
    static OvBenchLogin login;
    OvLoginManager::instance().setLoginHandler(&login);
    OvLoginInfo info;
    OvLoginManager::instance().getLoginInfo(info);
    OvLoginManager::instance().loginResult(info, 0);
}

// An open client volume of id 7 over a memory database, mounted and active
// at "/" (the volume manager owns it until dropVolumes).
inline OvLocalVolume* ovBenchMountMemoryVolume()
{
    auto volume = std::make_unique<OvLocalVolume>();
    volume->setDatabase(std::make_unique<OvMemDatabase>());
    volume->setVolumeId(7);
    volume->open();
    OvLocalVolume* raw = volume.get();
    OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
    OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
    return raw;
}

// An open client volume of id 7 over a Berkeley DB database "lvol.bdb" in
// the folder dir, mounted and active at "/" (the volume manager owns it
// until dropVolumes).
inline OvLocalVolume* ovBenchMountBdbVolume(const std::string& dir)
{
    auto volume = std::make_unique<OvLocalVolume>();
    auto db = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(dir)), OvString(L"lvol.bdb"), false);
    OvDatabaseManager::instance().applyDefaultOptions(*db);
    volume->setDatabase(std::move(db));
    volume->setVolumeId(7);
    volume->open();
    OvLocalVolume* raw = volume.get();
    OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
    OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
    return raw;
}

// Records "/ov/7/r0".. with field "v", each saved once on an in-memory server
// volume of that id so that they carry the stamps a server gives. Returns
// fewer when a save fails.
inline std::vector<OvRecord> ovBenchStampedRecords(int count, uint32_t serverVolumeId)
{
    OvLocalVolume server;
    server.setDatabase(std::make_unique<OvMemDatabase>());
    server.setVolumeId(serverVolumeId);
    server.setServer(true);
    server.open();
    std::vector<OvRecord> records;
    for (int i = 0; i < count; ++i) {
        OvDatastoreObject object;
        object.setPath(OvPath(L"/ov/7/r" + std::to_wstring(i)));
        OvRecord r = object.getRecord();
        r.setStringField("v", OvString(L"v"));
        if (server.saveRecord(ovBenchSuperToken(), r, 0) != OvVolume::VOL_STATUS_OK)
            break;
        records.push_back(r);
    }
    server.close();
    return records;
}
