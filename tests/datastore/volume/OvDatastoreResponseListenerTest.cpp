#include "OvDatastoreResponseListener.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreObject.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvRecord.h"
#include "OvSessionTestUtil.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"

namespace {

class OvDatastoreResponseListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = std::make_unique<OvThreadTaskManager>(L"response_test", nullptr);
        m_manager->setNumThreads(2);
        m_manager->start();
    }
    void TearDown() override { m_manager.reset(); }

    std::unique_ptr<OvRecord> note(const wchar_t* path)
    {
        OvTestNote n;
        n.setPath(OvPath(path));
        return std::make_unique<OvRecord>(n.getRecord());
    }

    std::unique_ptr<OvThreadTaskManager> m_manager;
};

TEST_F(OvDatastoreResponseListenerTest, RecordResultsBecomeObjectsOnlyOnSuccess)
{
    OvRecordingResponseListener listener(m_manager.get(), 4);
    listener.getRequestLatch().countDown();
    listener.postGetResponse(nullptr, 1);               // nothing found
    listener.postSaveResponse(note(L"/ov/7/a"), 3);     // failed save with a record: no object
    listener.postRemoveResponse(note(L"/ov/7/b"), 0);   // success: the object
    listener.postGetResponse(note(L"/ov/7/c"), 0);
    ASSERT_TRUE(ovWaitLatch(listener.done()));
    const auto r = listener.responses();
    ASSERT_EQ(4u, r.size());
    EXPECT_EQ("get", r[0].kind);
    EXPECT_EQ(1u, r[0].status);
    EXPECT_TRUE(r[0].path.empty());
    EXPECT_EQ("save", r[1].kind);
    EXPECT_EQ(3u, r[1].status);
    EXPECT_TRUE(r[1].path.empty());
    EXPECT_EQ(OvString(L"/ov/7/b"), r[2].path);
    EXPECT_EQ(OvString(L"/ov/7/c"), r[3].path);
}

TEST_F(OvDatastoreResponseListenerTest, ResultsWaitUntilTheirRequestIsIssuedEveryTime)
{
    // Used for two requests in turn: each request's result stays held while
    // that request is still being issued.
    OvRecordingResponseListener listener(m_manager.get());
    for (size_t request = 1; request <= 2; ++request) {
        listener.done().setCount(1);
        std::unique_ptr<OvCountdownGuard> issuing = listener.beginRequest();
        listener.postGetResponse(note(L"/ov/7/a"), 0);
        EXPECT_FALSE(listener.done().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(0, 200000))) << request;
        EXPECT_EQ(request - 1, listener.responses().size());
        issuing.reset();
        ASSERT_TRUE(ovWaitLatch(listener.done())) << request;
        EXPECT_EQ(request, listener.responses().size());
    }
}

// While a thread holds the listener's results, the first result it posts
// itself waits for that thread to hand it over; one from another thread, or a
// second one, is queued as usual. Nothing is held once the hold has ended.
TEST_F(OvDatastoreResponseListenerTest, OnlyTheHoldingThreadsFirstResultIsHeldForIt)
{
    OvRecordingResponseListener listener(m_manager.get(), 2);
    listener.getRequestLatch().countDown();
    {
        OvDatastoreResponseListener::HoldResultsOnThisThread hold(listener);
        listener.postGetResponse(note(L"/ov/7/held"), 0);
        std::thread other([&] { listener.postSaveResponse(note(L"/ov/7/other"), 0); });
        other.join();
        listener.postRemoveResponse(note(L"/ov/7/second"), 0);
        ASSERT_TRUE(ovWaitLatch(listener.done()));
        EXPECT_TRUE(listener.hasHeldResult());
    }
    const auto queued = listener.responses();
    ASSERT_EQ(2u, queued.size());
    EXPECT_EQ(OvString(L"/ov/7/other"), queued[0].path);
    EXPECT_EQ(OvString(L"/ov/7/second"), queued[1].path);

    // Handed over on this thread, within the call.
    listener.done().setCount(1);
    EXPECT_TRUE(listener.deliverHeldResult());
    const auto all = listener.responses();
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ("get", all[2].kind);
    EXPECT_EQ(OvString(L"/ov/7/held"), all[2].path);
    EXPECT_FALSE(listener.deliverHeldResult());

    listener.postGetResponse(note(L"/ov/7/after"), 0);
    ASSERT_TRUE(ovWaitLatch(listener.done()));
    EXPECT_FALSE(listener.hasHeldResult());
}

TEST_F(OvDatastoreResponseListenerTest, DestructionCancelsAtTheSourceAndLeavesASharedGroup)
{
    struct CancelCounter : OvTestMemVolume {
        CancelCounter() : OvTestMemVolume(1) {}
        void cancelRequest(OvDatastoreResponseListener*) override { ++cancelled; }
        int cancelled = 0;
    } volume;
    OvTaskGroup shared(m_manager.get(), true, true);
    shared.start();
    {
        OvDatastoreResponseListener listener(&shared);
        listener.setRequestSource(&volume);
    }
    EXPECT_EQ(1, volume.cancelled);
    EXPECT_TRUE(shared.isStarted());
    shared.stop();

    // A result still held by a latch nobody counts down does not hang the
    // destruction of a listener that owns its group.
    {
        OvDatastoreResponseListener listener(m_manager.get());
        listener.postGetResponse(note(L"/ov/7/a"), 0);
    }
}

TEST_F(OvDatastoreResponseListenerTest, AListenerThatOutlivesItsVolumeLeavesTheVolumeAlone)
{
    // The volumes go at stop while listeners of their requests may still
    // wait: a listener going later neither cancels at nor reports the
    // freed volume.
    struct CancelCounter : OvTestMemVolume {
        explicit CancelCounter(int& count) : OvTestMemVolume(1), cancelled(count) {}
        void cancelRequest(OvDatastoreResponseListener*) override { ++cancelled; }
        int& cancelled;
    };
    int cancelled = 0;
    {
        auto volume = std::make_unique<CancelCounter>(cancelled);
        OvDatastoreResponseListener listener(m_manager.get());
        listener.setRequestSource(volume.get());
        EXPECT_EQ(volume.get(), listener.getRequestSource());
        volume.reset();
        EXPECT_EQ(nullptr, listener.getRequestSource());
    }
    EXPECT_EQ(0, cancelled);

    // A local volume, which retires before its members go.
    OvTempDir dir;
    auto local = ovOpenTestVolume(OvTestDbKind::Memory, dir);
    OvRecordingResponseListener listener(m_manager.get());
    listener.setRequestSource(local.get());
    local.reset();
    EXPECT_EQ(nullptr, listener.getRequestSource());
}

TEST_F(OvDatastoreResponseListenerTest, CancelDeliversEveryResultQueuedBeforeIt)
{
    // Three results wait for a request that is still being issued; the owner
    // cancels: each of them is delivered before cancel returns, none is lost.
    OvRecordingResponseListener listener(m_manager.get(), 3);
    listener.postGetResponse(note(L"/ov/7/a"), 0);
    listener.postSaveResponse(note(L"/ov/7/b"), 0);
    listener.postRemoveResponse(nullptr, 1);
    listener.cancel();
    const auto r = listener.responses();
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(OvString(L"/ov/7/a"), r[0].path);
    EXPECT_EQ(OvString(L"/ov/7/b"), r[1].path);
    EXPECT_EQ("remove", r[2].kind);
    // Nothing is delivered after cancel.
    listener.done().setCount(1);
    listener.postGetResponse(note(L"/ov/7/late"), 0);
    EXPECT_FALSE(listener.done().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(0, 200000)));
    EXPECT_EQ(3u, listener.responses().size());
}

TEST_F(OvDatastoreResponseListenerTest, RecordThatCannotBecomeItsObjectIsReportedAsAFailure)
{
    // A user record without its required address map cannot be loaded; a
    // login record is an object but no datastore object. Neither ends the
    // process: the object form hears of a system error.
    OvRecord user;
    user.setObjectType(OvObjectType(L"OvUser.OvDatastoreObject"));
    user.setPathField("p", OvPath(L"/ov/7/broken"));
    OvRecord login;
    login.setObjectType(OvObjectType(L"OvLoginInfo"));
    OvRecordingResponseListener listener(m_manager.get(), 2);
    listener.getRequestLatch().countDown();
    listener.postGetResponse(std::make_unique<OvRecord>(user), 0);
    listener.postSaveResponse(std::make_unique<OvRecord>(login), 0);
    ASSERT_TRUE(ovWaitLatch(listener.done()));
    const auto r = listener.responses();
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, r[0].status);
    EXPECT_TRUE(r[0].path.empty());
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, r[1].status);
}

TEST_F(OvDatastoreResponseListenerTest, LocalVolumeAnswerWaitsForTheDeliveryGate)
{
    // The local volume posts its result before the call returns; the result
    // reaches the listener only once the issuing code opens the gate.
    OvTempDir dir;
    auto volume = ovOpenTestVolume(OvTestDbKind::Memory, dir);
    OvRecordingResponseListener listener(m_manager.get());
    std::unique_ptr<OvCountdownGuard> issuing = listener.beginRequest();
    listener.setRequestSource(volume.get());
    volume->saveRecord(ovVolumeTestToken(), *note(L"/ov/7/early"), &listener, 0);
    EXPECT_FALSE(listener.done().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(0, 200000)));
    EXPECT_TRUE(listener.responses().empty());
    issuing.reset();
    ASSERT_TRUE(ovWaitLatch(listener.done()));
    ASSERT_EQ(1u, listener.responses().size());
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, listener.responses()[0].status);
    EXPECT_EQ(OvString(L"/ov/7/early"), listener.responses()[0].path);
    listener.setRequestSource(nullptr);
}

} // namespace
