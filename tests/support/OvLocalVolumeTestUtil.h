// Pieces shared by the local volume tests: the caller's token, the process's
// login (user 7, whose bucket is 7), databases of each kind in a temporary
// directory, an opened volume, and a fatal hook that records and throws.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvDatabaseManager.h"
#include "OvFatal.h"
#include "OvLocalVolume.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvMemDatabase.h"
#include "OvSqliteDatabase.h"
#include "OvTempDir.h"

enum class OvTestDbKind { Memory, BerkeleyDb, Sqlite };

inline const char* ovTestDbName(OvTestDbKind kind)
{
    switch (kind) {
    case OvTestDbKind::Memory: return "memory";
    case OvTestDbKind::BerkeleyDb: return "Berkeley DB";
    default: return "SQLite";
    }
}

// The logged-in user of the test. A known user id is never replaced while
// the process lives; the test programs put the login manager back as a new
// process has it after every test.
constexpr int32_t kTestUserId = 7;

// Answers every login request with the test user's credentials.
class OvVolumeTestLoginHandler : public OvLoginHandler {
public:
    static void fill(OvLoginInfo& login)
    {
        login.setDomain(L"users");
        login.setUsername(L"owner@example.org");
        login.setDisplayName(L"Owner");
        login.setPasswordSalt({9, 8, 7});
        login.setPasswordHash({1, 2, 3, 4});
        login.setUserId(kTestUserId);
    }
    bool getLogin(OvLoginInfo& login, int32_t, const OvString&) override
    {
        fill(login);
        return true;
    }
    void loginResult(const OvLoginInfo&, int32_t) override {}
    void versionIncompatible(const OvCapability&) override {}
};

inline void ovVolumeTestLogin()
{
    static OvVolumeTestLoginHandler handler;
    OvLoginManager& manager = OvLoginManager::instance();
    if (manager.isLoggedIn())
        return;
    manager.setLoginHandler(&handler);
    OvLoginInfo login;
    manager.getLoginInfo(login);
    manager.loginResult(login, 0);
}

inline OvAuthToken ovVolumeTestToken(uint32_t userId = kTestUserId)
{
    OvAuthToken token;
    token.setUserId(userId);
    token.setRoles(OvAuthToken::ROLE_REGISTERED);
    token.setAgentName(L"volume test");
    return token;
}

// The directory of a Berkeley DB environment under dir.
inline std::string ovTestEnvDir(const OvTempDir& dir) { return dir.file("lvol.db"); }

inline std::unique_ptr<OvDatabase> ovVolumeTestDatabase(OvTestDbKind kind, const OvTempDir& dir)
{
    switch (kind) {
    case OvTestDbKind::Memory:
        return std::make_unique<OvMemDatabase>();
    case OvTestDbKind::BerkeleyDb: {
        auto db = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(ovTestEnvDir(dir))), OvString(L"lvol.bdb"),
                                                  false);
        OvDatabaseManager::instance().applyDefaultOptions(*db);
        return db;
    }
    default:
        return std::make_unique<OvSqliteDatabase>(OvPath(dir.wpath()), OvString(L"lvol.sqlite"));
    }
}

// A configured volume over a new database of the kind, not yet open.
inline std::unique_ptr<OvLocalVolume> ovTestVolume(OvTestDbKind kind, const OvTempDir& dir, uint32_t volumeId = 7,
                                                   bool server = false)
{
    ovVolumeTestLogin();
    auto volume = std::make_unique<OvLocalVolume>();
    volume->setDatabase(ovVolumeTestDatabase(kind, dir));
    volume->setVolumeId(volumeId);
    volume->setServer(server);
    return volume;
}

inline std::unique_ptr<OvLocalVolume> ovOpenTestVolume(OvTestDbKind kind, const OvTempDir& dir,
                                                       uint32_t volumeId = 7, bool server = false)
{
    auto volume = ovTestVolume(kind, dir, volumeId, server);
    volume->open();
    return volume;
}

struct OvTestFatalCalled : std::runtime_error {
    OvTestFatalCalled() : std::runtime_error("fatal") {}
};

// Replaces the process's fatal hook while it lives: the call is recorded and
// OvTestFatalCalled thrown instead of ending the process.
class OvTestFatalHook {
public:
    OvTestFatalHook()
    {
        m_previous = setFatalHandler([this](const OvString& message, int code) {
            ++calls;
            this->message = message;
            this->code = code;
            throw OvTestFatalCalled();
        });
    }
    ~OvTestFatalHook() { setFatalHandler(m_previous); }

    int calls = 0;
    OvString message;
    int code = -1;

private:
    OvFatalHandler m_previous;
};
