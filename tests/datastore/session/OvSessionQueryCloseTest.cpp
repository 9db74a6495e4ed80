// A query opened through a session is closed on the volume it was opened on,
// whatever the mounts are by the time it closes: a closer mount, a volume
// being dropped, a volume already gone. The volume that held the query never
// keeps a registration of a query its owner has deleted.
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvResultAggregator.h"
#include "OvSessionTestUtil.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvTestMemVolume.h"
#include "OvTestTokens.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"
#include "OvVolumeRef.h"

namespace {

class OvSessionQueryCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tasks.setNumThreads(2);
        m_tasks.start();
        manager()->dropVolumes();
    }
    void TearDown() override
    {
        if (m_drop.joinable())
            m_drop.join();
        manager()->dropVolumes();
    }

    static OvVolumeManager* manager() { return OvVolumeManager::instance(); }

    // Mounts the volume at mountPoint, reachable at once.
    template <class V>
    V* mount(std::unique_ptr<V> volume, const wchar_t* mountPoint)
    {
        V* mounted = volume.get();
        manager()->addVolume(std::move(volume), OvPath(mountPoint));
        manager()->activateVolume(mounted, OvPath(mountPoint));
        return mounted;
    }

    // Opens a live query: the volume has registered it once this returns.
    void openQuery(OvQuery& query, OvResultAggregator<OvDatastoreObject>& results)
    {
        query.open(&results, OvQuery::NOTIFY_LIVE, false);
        ASSERT_EQ(OvQuery::STATE_OPEN, query.getState());
    }

    // Starts dropping the volumes on a thread of its own; true once the drop
    // waits for the one use of the volume with that id.
    bool dropWhileUsed(OvTestLogCapture& log, uint32_t volumeId)
    {
        m_drop = std::thread([] { manager()->dropVolumes(); });
        return log.waitForCount(L"dropVolumes: waiting for 1 request(s) still using volume " +
                                    std::to_wstring(volumeId),
                                1);
    }

    // Opens a query on the volume mounted at "/", then closes and deletes it
    // while a request still uses the volume that a drop has already taken out
    // of reach (the query's path resolves to nothing then). The volume loses
    // the registration, and the request's save reaches no deleted query.
    template <class V>
    void closeWhileDropping(V* volume, const OvAuthToken& token)
    {
        OvDatastoreSession session(&m_tasks);
        session.open(token, 1);
        auto query = std::make_unique<OvQuery>(&session, OvPath(L"/ov/7"), 0);
        OvResultAggregator<OvDatastoreObject> results(&session);
        openQuery(*query, results);
        ASSERT_EQ(1u, volume->openQueryCount());

        OvTestLogCapture log(OvVolumeManager::s_plog, 9);
        OvVolumeRef inUse = manager()->useVolume(OvPath(L"/ov/7"));
        ASSERT_TRUE(dropWhileUsed(log, volume->getVolumeId()));
        EXPECT_THROW(manager()->getVolume(OvPath(L"/ov/7")), OvVolumeException);

        query->close();
        EXPECT_EQ(0u, volume->openQueryCount());
        query.reset();
        OvTestNote note;
        note.setPath(OvPath(L"/ov/7/late"));
        note.setDn(L"late");
        OvRecord record = note.getRecord();
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, inUse->saveRecord(token, record, 0));

        inUse.reset();
        m_drop.join();
        session.close();
    }

    OvThreadTaskManager m_tasks{L"session_query_close_test", nullptr};
    std::thread m_drop;
};

} // namespace

TEST_F(OvSessionQueryCloseTest, AQueryClosesOnItsOwnVolumeAfterACloserMountTakesItsPath)
{
    OvTestMemVolume* root = mount(std::make_unique<OvTestMemVolume>(1), L"/");
    OvDatastoreSession session(&m_tasks);
    session.open(ovTestUserToken(7), 1);
    OvQuery query(&session, OvPath(L"/ov/7"), 0);
    OvResultAggregator<OvDatastoreObject> results(&session);
    openQuery(query, results);
    ASSERT_EQ(1u, root->openQueryCount());

    // From now on the query's path resolves to the closer volume.
    OvTestMemVolume* closer = mount(std::make_unique<OvTestMemVolume>(2), L"/ov");
    ASSERT_EQ(closer, manager()->getVolume(OvPath(L"/ov/7")));

    query.close();
    EXPECT_EQ(OvQuery::STATE_CLOSED, query.getState());
    EXPECT_EQ(0u, root->openQueryCount());
    EXPECT_EQ(0u, closer->openQueryCount());
    EXPECT_EQ(0, closer->calls()); // the closer volume was never asked
    // The session has forgotten the query: closing it closes nothing again.
    session.close();
    EXPECT_EQ(0u, root->openQueryCount());
}

TEST_F(OvSessionQueryCloseTest, AQueryClosedWhileItsVolumeIsBeingDroppedLeavesItNoRegistration)
{
    {
        SCOPED_TRACE("test volume");
        closeWhileDropping(mount(std::make_unique<OvTestMemVolume>(1), L"/"), ovTestUserToken(7));
    }
    {
        SCOPED_TRACE("local volume");
        OvTempDir dir;
        closeWhileDropping(mount(ovOpenTestVolume(OvTestDbKind::Memory, dir), L"/"), ovVolumeTestToken());
    }
}

TEST_F(OvSessionQueryCloseTest, ALocalVolumeClosesItsOpenQueriesAndTheirLaterCloseFindsThemGone)
{
    OvTempDir dir;
    OvLocalVolume* local = mount(ovOpenTestVolume(OvTestDbKind::Memory, dir), L"/");
    OvDatastoreSession session(&m_tasks);
    session.open(ovVolumeTestToken(), 1);
    OvQuery closedWithVolume(&session, OvPath(L"/ov/7"), 0);
    OvResultAggregator<OvDatastoreObject> first(&session);
    openQuery(closedWithVolume, first);
    OvQuery droppedWithVolume(&session, OvPath(L"/ov/7/sub"), 0);
    OvResultAggregator<OvDatastoreObject> second(&session);
    openQuery(droppedWithVolume, second);
    ASSERT_EQ(2u, local->openQueryCount());

    // Closing the volume closes its queries; their owners' closes then find
    // nothing to close.
    local->close();
    EXPECT_EQ(0u, local->openQueryCount());
    closedWithVolume.close();
    EXPECT_EQ(OvQuery::STATE_CLOSED, closedWithVolume.getState());

    // Dropped and deleted: the last close does not reach the volume at all.
    manager()->dropVolumes();
    OvTestLogCapture log(OvDatastoreSession::s_plog, 9);
    droppedWithVolume.close();
    EXPECT_EQ(OvQuery::STATE_CLOSED, droppedWithVolume.getState());
    EXPECT_TRUE(log.contains(L"Volume closed before session."));
    session.close();
}
