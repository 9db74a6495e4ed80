// Dropping the volumes while requests are using them: a request that has
// found its volume keeps it whole until it is done with it, and the drop
// waits for that instead of deleting the volume under it.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvRecord.h"
#include "OvSessionTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvTestMemVolume.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"
#include "OvVolumeRef.h"

namespace {

// Tells when it is deleted; a blocking get can be held inside the volume.
class WatchedVolume : public OvTestMemVolume {
public:
    WatchedVolume(uint32_t id, std::atomic<bool>& deleted) : OvTestMemVolume(id), m_deleted(deleted) {}
    ~WatchedVolume() override { m_deleted.store(true); }

    using OvTestMemVolume::getRecord;
    OvVolumeStatus getRecord(const OvAuthToken& token, const OvDsId& path, std::unique_ptr<OvRecord>& out) override
    {
        if (m_park.load()) {
            m_inside.countDown();
            ovWaitLatch(m_release, 60);
        }
        return OvTestMemVolume::getRecord(token, path, out);
    }

    void park() { m_park.store(true); }
    OvCountdown& inside() { return m_inside; }
    void release() { m_release.countDown(); }

private:
    std::atomic<bool>& m_deleted;
    std::atomic<bool> m_park{false};
    OvCountdown m_inside{1};
    OvCountdown m_release{1};
};

class OvVolumeDropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager()->dropVolumes();
        auto volume = std::make_unique<WatchedVolume>(1, m_deleted);
        m_volume = volume.get();
        manager()->addVolume(std::move(volume), OvPath(L"/"));
        manager()->activateVolume(m_volume, OvPath(L"/"));
    }
    void TearDown() override
    {
        if (!m_deleted.load())
            m_volume->release();
        if (m_drop.joinable())
            m_drop.join();
        manager()->dropVolumes();
    }

    static OvVolumeManager* manager() { return OvVolumeManager::instance(); }

    // Starts the drop on a thread of its own; true once it waits for the
    // volume's one use.
    bool dropWhileUsed(OvTestLogCapture& log)
    {
        m_drop = std::thread([] { manager()->dropVolumes(); });
        return log.waitForCount(L"dropVolumes: waiting for 1 request(s) still using volume 1", 1);
    }

    std::atomic<bool> m_deleted{false};
    WatchedVolume* m_volume = nullptr;
    std::thread m_drop;
};

} // namespace

TEST_F(OvVolumeDropTest, AVolumeFoundBeforeTheDropIsDeletedOnlyOnceItsUseEnds)
{
    OvTestLogCapture log(OvVolumeManager::s_plog, 9);
    // The request has found its volume and not entered it yet.
    OvVolumeRef found = manager()->useVolume(OvPath(L"/a"));
    ASSERT_TRUE(found);
    ASSERT_TRUE(dropWhileUsed(log));

    // Out of reach for every later request at once, still whole for this one.
    EXPECT_THROW(manager()->getVolume(OvPath(L"/a")), OvVolumeException);
    EXPECT_FALSE(m_deleted.load());
    std::unique_ptr<OvRecord> out;
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, found->getRecord(OvAuthToken(), OvDsId(L"/a"), out));
    EXPECT_FALSE(m_deleted.load());

    found.reset();
    m_drop.join();
    EXPECT_TRUE(m_deleted.load());
}

TEST_F(OvVolumeDropTest, ASessionRequestInsideItsVolumeFinishesBeforeTheVolumeGoes)
{
    OvThreadTaskManager tasks(L"volume_drop_test", nullptr);
    tasks.setNumThreads(1);
    tasks.start();
    OvDatastoreSession session(&tasks);
    session.open(OvAuthToken());
    OvTestNote note;
    note.setPath(OvPath(L"/kept"));
    note.setDn(L"kept");
    ASSERT_EQ(0, session.saveRecord(note.getRecord(), 0));

    OvTestLogCapture log(OvVolumeManager::s_plog, 9);
    m_volume->park();
    std::atomic<int32_t> status{-1};
    std::thread request([&] {
        std::unique_ptr<OvRecord> out;
        status.store(session.getRecord(out, OvPath(L"/kept")));
    });
    ASSERT_TRUE(ovWaitLatch(m_volume->inside(), 60));
    ASSERT_TRUE(dropWhileUsed(log));
    EXPECT_FALSE(m_deleted.load());

    m_volume->release();
    request.join();
    m_drop.join();
    EXPECT_EQ(0, status.load());
    EXPECT_TRUE(m_deleted.load());
    // The session no longer finds a volume: it fails cleanly.
    std::unique_ptr<OvRecord> out;
    EXPECT_EQ(OvDatastoreSession::kStatusFailure, session.getRecord(out, OvPath(L"/kept")));
    session.close();
}
