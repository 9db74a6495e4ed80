// Pieces shared by the service tests: a server volume over SQLite in a
// temporary directory mounted at "/" (it also holds the root bucket and, with
// no user volumes, every user's bucket), the shared task manager running, the
// authentication handler started on it, and users with known passwords and
// the hash answers a client would send.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "OvAuthCredentials.h"
#include "OvBinary.h"
#include "OvConfigElement.h"
#include "OvDatastoreAuthHandler.h"
#include "OvDatastoreSession.h"
#include "OvHash.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvTempDir.h"
#include "OvThreadTaskManager.h"
#include "OvUser.h"
#include "OvValue.h"
#include "OvVolumeManager.h"

constexpr uint32_t kTestRootVolumeId = 1;

class OvServiceTestVolume {
public:
    explicit OvServiceTestVolume(uint32_t volumeId = kTestRootVolumeId)
    {
        OvThreadTaskManager::instance()->start();
        auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, m_dir, volumeId, true);
        m_volume = volume.get();
        OvVolumeManager* manager = OvVolumeManager::instance();
        manager->dropVolumes();
        manager->addVolume(std::move(volume), OvPath(L"/"));
        manager->mountVolume(OvPath(L"/"), m_volume);
    }
    ~OvServiceTestVolume()
    {
        OvVolumeManager::instance()->dropVolumes();
        OvThreadTaskManager::instance()->stop();
    }

    OvLocalVolume* volume() const { return m_volume; }

private:
    OvTempDir m_dir;
    OvLocalVolume* m_volume;
};

// The service's own view of the datastore, for checking what was written.
inline std::unique_ptr<OvDatastoreSession> ovServiceTestSession()
{
    auto session = std::make_unique<OvDatastoreSession>(nullptr);
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"service test");
    session->open(token);
    return session;
}

// A user as the configuration would describe it; id -1 asks for the next one.
inline std::unique_ptr<OvUser> ovTestUser(const OvString& userName, const OvString& password,
                                          uint32_t roles = OvAuthToken::ROLE_REGISTERED, int32_t id = -1,
                                          const OvString& displayName = OvString())
{
    auto user = std::make_unique<OvUser>();
    user->setUserId(id);
    user->setUsername(userName);
    user->setDisplayName((displayName.empty() ? userName : displayName).c_str());
    user->setRoles(roles);
    const uint8_t salt[4] = {0x11, 0x22, 0x33, 0x44};
    uint8_t hash[16];
    OvHash::instance().hashString(password, OvBinary(salt, sizeof salt), OvHash::HASH_MD5, hash);
    user->setPasswordSalt(OvValue(OvBinary(salt, sizeof salt)));
    user->setPasswordHash(OvValue(OvBinary(hash, sizeof hash)));
    return user;
}

// What a client that knows the password answers to the nonce, given the
// user's salt (that of ovTestUser unless told).
inline OvAuthCredentials ovTestCredentials(const OvString& userName, const OvString& password,
                                           int32_t algorithm = OvHash::HASH_MD5,
                                           std::vector<uint8_t> salt = {0x11, 0x22, 0x33, 0x44})
{
    uint8_t stored[16];
    OvHash::instance().hashString(password, OvBinary(salt.data(), static_cast<uint32_t>(salt.size())),
                                  OvHash::HASH_MD5, stored);
    auto nonce = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{5, 6, 7, 8, 9});
    auto answer = std::make_shared<std::vector<uint8_t>>(16);
    OvHash::instance().computeHash(OvHash::HASH_MD5, nonce->data(), 5, stored, 16, answer->data());
    OvAuthCredentials credentials;
    credentials.userName = userName;
    credentials.domain = OvDatastoreAuthHandler::kDefaultUserDomain;
    credentials.nonce = nonce;
    credentials.hash = answer;
    credentials.hashAlgorithm = algorithm;
    return credentials;
}

// A configuration root holding one element with attributes and children.
struct OvTestElement {
    OvString name;
    std::vector<std::pair<OvString, OvString>> attributes;
    std::vector<OvTestElement> children;

    std::unique_ptr<OvConfigElement> build() const
    {
        auto element = std::make_unique<OvConfigElement>();
        element->setName(name);
        for (const auto& a : attributes)
            element->addAttribute(a.first, a.second);
        for (const OvTestElement& child : children)
            element->addChild(child.build());
        return element;
    }
};

inline std::unique_ptr<OvConfigElement> ovTestConfigRoot(const OvTestElement& section)
{
    auto root = std::make_unique<OvConfigElement>();
    root->addChild(section.build());
    return root;
}

// The process's server role, as the volume manager's configuration sets it.
inline void ovTestServerType(const OvString& serverType)
{
    OvVolumeManager::instance()->configure(*ovTestConfigRoot({L"volume_manager", {{L"server_type", serverType}}, {}}));
}
