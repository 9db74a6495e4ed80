// A client volume's first start without a volume id: the id comes from the
// installed bootstrap, the saved login is stored, and the bootstrap fills the
// volume once it is open; later starts use the stored id and fetch nothing.
#include "OvLocalVolume.h"

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvClientVolumeBootstrap.h"
#include "OvDatastoreLoginInfo.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvLocalVolumeInfo.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvRecord.h"
#include "OvTestException.h"
#include "OvVolumeContract.h"

namespace {

// A service identity, as the client bootstrap uses.
OvAuthToken bootstrapServiceToken()
{
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    return token;
}

// Hands out one id and, when asked to populate, records what it saw and
// saves one record as a sync save.
class FakeBootstrap : public OvClientVolumeBootstrap {
public:
    explicit FakeBootstrap(uint32_t id) : m_id(id) { m_previous = install(this); }
    ~FakeBootstrap() override { install(m_previous); }

    uint32_t obtainVolumeId() override
    {
        ++idRequests;
        return m_id;
    }
    void populate(OvLocalVolume& volume) override
    {
        ++populated;
        openWhilePopulating = volume.isOpen();
        idWhilePopulating = volume.getVolumeId();
        OvRecord record = ovContractObject(L"/ov/7/quota_like", L"from the service");
        record.setIntField("ch", (int64_t(m_id) << 32) + 5);
        saveStatus = volume.saveRecords(bootstrapServiceToken(), {&record}, OvVolume::FLAG_SYNC);
    }

    int idRequests = 0;
    int populated = 0;
    bool openWhilePopulating = false;
    uint32_t idWhilePopulating = 0;
    OvVolumeStatus saveStatus = 99;

private:
    uint32_t m_id;
    OvClientVolumeBootstrap* m_previous;
};

// While the id is on its way, another thread uses the volume (a sync thread,
// a connection's input path on an event-loop thread) and must not be made to
// wait for the answer: the volume holds none of its locks meanwhile.
class ProbingBootstrap : public FakeBootstrap {
public:
    explicit ProbingBootstrap(uint32_t id) : FakeBootstrap(id) {}

    uint32_t obtainVolumeId() override
    {
        probe = std::async(std::launch::async, [this] {
            std::unique_ptr<OvRecord> out;
            const OvVolumeStatus status = volume->getRecord(bootstrapServiceToken(), OvDsId(L"/ov/7/quota_like"), out);
            persistent = volume->isPersistent();
            return status;
        });
        // Generous: only a probe held up behind the volume's lock takes long.
        probeAnswered = probe.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        return FakeBootstrap::obtainVolumeId();
    }

    OvLocalVolume* volume = nullptr;
    std::future<OvVolumeStatus> probe;
    bool probeAnswered = false;
    bool persistent = false;
};

OvDsId volInfoId()
{
    OvDsId id;
    OvDsIdManager::instance().getVolInfoDsId(id);
    return id;
}

std::unique_ptr<OvDatastoreObject> readObject(OvVolume& volume, const OvDsId& path)
{
    std::unique_ptr<OvRecord> record;
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.getRecord(bootstrapServiceToken(), path, record)) << path.getPath();
    return record ? OvDatastoreObject::createFromRecord(std::move(record)) : nullptr;
}

} // namespace

TEST(OvLocalVolumeBootstrapTest, FirstStartTakesItsIdFromTheServiceThenFillsTheOpenVolume)
{
    OvTempDir dir;
    {
        FakeBootstrap bootstrap(10001);
        auto volume = ovTestVolume(OvTestDbKind::BerkeleyDb, dir, 0);
        volume->open();
        ASSERT_TRUE(volume->isOpen());
        EXPECT_EQ(10001u, volume->getVolumeId());
        EXPECT_EQ(1, bootstrap.idRequests);
        EXPECT_EQ(1, bootstrap.populated);
        EXPECT_TRUE(bootstrap.openWhilePopulating);
        EXPECT_EQ(10001u, bootstrap.idWhilePopulating);
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, bootstrap.saveStatus);

        std::unique_ptr<OvDatastoreObject> info = readObject(*volume, volInfoId());
        auto* volInfo = dynamic_cast<OvLocalVolumeInfo*>(info.get());
        ASSERT_TRUE(volInfo);
        EXPECT_EQ(10001u, volInfo->getVolumeId());
        // Change ids of this volume start above its id in the high half.
        EXPECT_GT(volInfo->getChidSaved(), int64_t(10001) << 32);
        EXPECT_LT(volInfo->getChidSaved(), int64_t(10002) << 32);

        OvDsId loginId;
        OvDsIdManager::instance().getLoginInfoDsId(loginId);
        std::unique_ptr<OvDatastoreObject> login = readObject(*volume, loginId);
        ASSERT_TRUE(dynamic_cast<OvDatastoreLoginInfo*>(login.get()));
        EXPECT_TRUE(readObject(*volume, OvDsId(L"/ov/7/quota_like")));
    }
    // A restart finds its id stored: nothing is asked of the service.
    FakeBootstrap later(20002);
    auto volume = ovTestVolume(OvTestDbKind::BerkeleyDb, dir, 0);
    volume->open();
    EXPECT_EQ(10001u, volume->getVolumeId());
    EXPECT_EQ(0, later.idRequests);
    EXPECT_EQ(0, later.populated);
}

TEST(OvLocalVolumeBootstrapTest, VolumesThatCannotObtainAnIdDoNotOpen)
{
    OvTempDir dir;
    {
        // The service handed out nothing: the client cannot run.
        FakeBootstrap bootstrap(0);
        OvTestFatalHook hook;
        auto client = ovTestVolume(OvTestDbKind::Memory, dir, 0);
        EXPECT_THROW(client->open(), OvTestFatalCalled);
        EXPECT_FALSE(client->isOpen());
        EXPECT_EQ(0, bootstrap.populated);

        // A server volume never asks: its id is configured.
        auto server = ovTestVolume(OvTestDbKind::Memory, dir, 0, true);
        EXPECT_EQ(OvString(L"volume id not set"), ovTestMessageOf<OvVolumeException>([&] { server->open(); }));
        EXPECT_EQ(1, bootstrap.idRequests);
    }
    // Without a bootstrap installed a client cannot get an id either.
    OvClientVolumeBootstrap* installed = OvClientVolumeBootstrap::install(nullptr);
    OvTestFatalHook hook;
    auto client = ovTestVolume(OvTestDbKind::Memory, dir, 0);
    EXPECT_THROW(client->open(), OvTestFatalCalled);
    EXPECT_FALSE(client->isOpen());
    OvClientVolumeBootstrap::install(installed);
}

TEST(OvLocalVolumeBootstrapTest, ConfiguredIdsNeverBootstrap)
{
    OvTempDir dir;
    FakeBootstrap bootstrap(10001);
    auto volume = ovOpenTestVolume(OvTestDbKind::Memory, dir, 7);
    EXPECT_EQ(7u, volume->getVolumeId());
    EXPECT_EQ(0, bootstrap.idRequests);
    EXPECT_EQ(0, bootstrap.populated);
}

TEST(OvLocalVolumeBootstrapTest, TheVolumeIsNotLockedWhileItsIdIsObtained)
{
    OvTempDir dir;
    ProbingBootstrap bootstrap(10001);
    auto volume = ovTestVolume(OvTestDbKind::BerkeleyDb, dir, 0);
    bootstrap.volume = volume.get();
    volume->open();
    EXPECT_TRUE(bootstrap.probeAnswered) << "a call on another thread waited for the service's answer";
    // Not open yet when the probe came: refused, not served from a volume
    // without its information.
    EXPECT_NE(OvVolume::VOL_STATUS_OK, bootstrap.probe.get());
    EXPECT_TRUE(bootstrap.persistent);
    ASSERT_TRUE(volume->isOpen());
    EXPECT_EQ(10001u, volume->getVolumeId());
    EXPECT_EQ(1, bootstrap.populated);
    OvDsId loginId;
    OvDsIdManager::instance().getLoginInfoDsId(loginId);
    EXPECT_TRUE(dynamic_cast<OvDatastoreLoginInfo*>(readObject(*volume, loginId).get()));
}
