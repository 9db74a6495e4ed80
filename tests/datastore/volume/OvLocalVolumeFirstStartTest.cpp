// A client's first start against the service: a fresh data directory gets
// its volume id over the volume bootstrap channel, stores the saved login,
// fetches the user's quota record from the service, and only then opens; a
// restart asks the service for nothing.
#include "OvRelayClientBootstrap.h"

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvDatastoreLoginInfo.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvRecord.h"
#include "OvRemoteVolume.h"
#include "OvTempDir.h"
#include "OvTestRelayConnector.h"
#include "OvTestServer.h"
#include "OvVolumeContract.h"
#include "OvVolumeManager.h"

namespace {

constexpr uint32_t kFirstUserId = kTestUserId;
constexpr uint32_t kServiceId = OvTestRelayConnector::kServiceUserId;

// The relay service, its superuser second: the user's account first.
OvTestServer::Options firstStartServer()
{
    OvTestServer::Options options = OvTestRelayConnector::relayServer({"OvVolumeBootstrapChannel"});
    OvTestServer::Account user;
    user.userName = "owner@orvantide.com";
    user.password = "owner-password";
    user.displayName = "Owner";
    user.userId = kFirstUserId;
    options.accounts.insert(options.accounts.begin(), user);
    return options;
}

OvLoginInfo accountCredentials(const OvTestServer::Account& account)
{
    OvLoginInfo login;
    login.setDomain(ovFromOsString(OvTestServer::kDomain));
    login.setUsername(ovFromOsString(account.userName));
    login.setPassword(ovFromOsString(account.password));
    return login;
}

std::unique_ptr<OvRecord> localRecord(OvLocalVolume& volume, const OvDsId& path)
{
    OvAuthToken superuser;
    superuser.setRoles(OvAuthToken::ROLE_SUPERUSER);
    std::unique_ptr<OvRecord> out;
    if (volume.getRecord(superuser, path, out) != OvVolume::VOL_STATUS_OK)
        return nullptr;
    return out;
}

// The service, and this process set up as a client of it whose first start
// goes through the relay bootstrap (its waits recorded, not slept).
class OvLocalVolumeFirstStartTest : public ::testing::Test {
protected:
    OvLocalVolumeFirstStartTest() : server(firstStartServer()) {}
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.output();
        OvDsIdManager::instance().getQuotaDsId(kFirstUserId, quotaPath);
        OvVolumeManager::instance()->setServerAddr(server.address());
        m_previous = OvClientVolumeBootstrap::install(&bootstrap);
        bootstrap.setBackOff([this](int seconds) {
            waits.push_back(seconds);
            if (onWait)
                onWait();
        });
    }
    void TearDown() override
    {
        bootstrap.setBackOff(nullptr);
        OvClientVolumeBootstrap::install(m_previous);
        OvVolumeManager::instance()->clearServerAddr();
    }

    // Runs work on a remote volume connected through the installed
    // connector, acting as the given account.
    template <class F>
    void atService(uint32_t userId, uint32_t roles, F work)
    {
        OvRemoteVolume volume(1);
        volume.setServerAddr(server.address());
        volume.connect(true, true, 0);
        OvAuthToken token;
        token.setUserId(userId);
        token.setRoles(roles);
        work(volume, token);
        volume.closeChannels();
    }

    OvTestServer server;
    OvDsId quotaPath;
    OvRelayClientBootstrap& bootstrap = OvRelayClientBootstrap::instance();
    std::vector<int> waits;
    std::function<void()> onWait;

private:
    OvClientVolumeBootstrap* m_previous = nullptr;
};

} // namespace

TEST_F(OvLocalVolumeFirstStartTest, FreshClientObtainsItsIdLoginAndQuotaFromTheServiceBeforeItOpens)
{
    OvTestRelayConnector client(server, accountCredentials(server.accounts()[0]));
    OvTempDir dir;
    {
        auto volume = ovTestVolume(OvTestDbKind::BerkeleyDb, dir, 0);
        volume->open();
        ASSERT_TRUE(volume->isOpen());
        // The first id a fresh service hands out.
        EXPECT_EQ(10001u, volume->getVolumeId());
        EXPECT_TRUE(waits.empty());

        // The service made the user's quota record when it created the user;
        // the client now holds the same.
        std::unique_ptr<OvRecord> quota = localRecord(*volume, quotaPath);
        ASSERT_TRUE(quota);
        std::unique_ptr<OvRecord> atServer;
        atService(kFirstUserId, 0, [&](OvRemoteVolume& remote, const OvAuthToken& token) {
            EXPECT_EQ(OvVolume::VOL_STATUS_OK, remote.getRecord(token, quotaPath, atServer));
        });
        ASSERT_TRUE(atServer);
        EXPECT_EQ(atServer->getObjectType(), quota->getObjectType());
        EXPECT_EQ(OvDatastoreObject::getRecordChid(*atServer), OvDatastoreObject::getRecordChid(*quota));
        OvDsId loginPath;
        OvDsIdManager::instance().getLoginInfoDsId(loginPath);
        std::unique_ptr<OvDatastoreObject> login =
            OvDatastoreObject::createFromRecord(localRecord(*volume, loginPath));
        ASSERT_TRUE(dynamic_cast<OvDatastoreLoginInfo*>(login.get()));
    }
    // A restart: the stored id, nothing asked of the service.
    const size_t connections = client.connectionCount();
    auto volume = ovTestVolume(OvTestDbKind::BerkeleyDb, dir, 0);
    volume->open();
    EXPECT_EQ(10001u, volume->getVolumeId());
    EXPECT_EQ(connections, client.connectionCount());
}

TEST_F(OvLocalVolumeFirstStartTest, MissingStartRecordsAreFetchedAgainAfterTwoSecondsDoublingToSixtyFour)
{
    std::unique_ptr<OvRecord> made;
    {
        // The service loses the user's quota record ...
        OvTestRelayConnector service(server, accountCredentials(server.accounts()[1]));
        atService(kServiceId, OvAuthToken::ROLE_SUPERUSER, [&](OvRemoteVolume& remote, const OvAuthToken& token) {
            ASSERT_EQ(OvVolume::VOL_STATUS_OK, remote.getRecord(token, quotaPath, made));
            ASSERT_EQ(OvVolume::VOL_STATUS_OK, remote.removeRecord(token, quotaPath, OvVolume::FLAG_PURGE, 0));
        });
    }
    ASSERT_TRUE(made);
    // ... and has it back only at the seventh wait.
    OvTestRelayConnector client(server, accountCredentials(server.accounts()[1]));
    onWait = [&] {
        if (waits.size() != 7)
            return;
        atService(kServiceId, OvAuthToken::ROLE_SUPERUSER, [&](OvRemoteVolume& remote, const OvAuthToken& token) {
            OvRecord quota = ovContractObject(quotaPath.getPath(), L"late quota");
            EXPECT_EQ(OvVolume::VOL_STATUS_OK, remote.saveRecord(token, quota, 0));
        });
    };
    OvTempDir dir;
    auto volume = ovTestVolume(OvTestDbKind::BerkeleyDb, dir, 0);
    volume->open();
    ASSERT_TRUE(volume->isOpen());
    EXPECT_EQ((std::vector<int>{2, 4, 8, 16, 32, 64, 64}), waits);
    std::unique_ptr<OvRecord> quota = localRecord(*volume, quotaPath);
    ASSERT_TRUE(quota);
    EXPECT_EQ(OvString(L"late quota"), ovContractPayload(*quota));
}
