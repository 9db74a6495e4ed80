/*
 * Checks how a sync manager turns groups of wanted file versions into requests on download
 * channels, using a test runtime whose channels record what they are asked for.
 * handleDownloadRequest adds new versions to a pending set and sends one request for each;
 * cancelDownload takes versions out of that set, whether they have arrived or are no longer
 * wanted. The tests compare the two sides, the keys recorded by the channels and the pending
 * count, and look at which channels were closed or scheduled to close. The runtime must be
 * attached to the manager before the first request and detached before it is destroyed.
 */
#include <memory>

#include <gtest/gtest.h>

#include "OvSyncTransferTestUtil.h"
#include "OvTestLogCapture.h"

namespace {

using Slot = OvSyncTransferRuntime;

// A group at path whose versions are wanted here.
std::unique_ptr<OvFileGroup> wantedGroup(const wchar_t* path, std::initializer_list<const wchar_t*> keys)
{
    auto group = std::make_unique<OvFileGroup>();
    group->setPath(OvPath(path));
    for (const wchar_t* key : keys) {
        OvFileInfo info;
        // Present on the server and requested here: the tests rely on both flags together to make
        // a version count as wanted.
        info.setPresentOnServer(true);
        info.setDownloadRequested(true);
        group->getGlobalMap()[key] = info;
    }
    return group;
}

class OvSyncDownloadTest : public ::testing::Test {
protected:
    OvSyncDownloadTest() : runtime(manager) { manager.setTransferRuntime(&runtime); }
    ~OvSyncDownloadTest() override { manager.setTransferRuntime(nullptr); }

    OvTestFileChannel* download() { return runtime.channel(Slot::DOWNLOAD); }

    // The manager is declared first because the runtime's constructor takes a reference to it.
    // Members are destroyed in reverse order, so the destructor above detaches the runtime while
    // both still exist.
    OvTestSyncManager manager;
    OvTestSyncRuntime runtime;
};

TEST_F(OvSyncDownloadTest, EachWantedVersionIsRequestedOnceWithAGroupOfItsOwn)
{
    auto group = wantedGroup(L"/ov/7/g", {L"a", L"b", L"c"});
    group->getGlobalMap()[L"held"].setHaveLocalCopy(true); // not wanted: held here
    // Ownership moves away in the next call, so this pointer serves only to recognise the group by
    // its address.
    const OvFileGroup* passed = group.get();
    manager.handleDownloadRequest(std::move(group));

    ASSERT_NE(nullptr, download());
    ASSERT_EQ(3u, download()->downloadCount());
    EXPECT_EQ(L"/ov/7/g:a", download()->downloadKey(0));
    EXPECT_EQ(L"/ov/7/g:b", download()->downloadKey(1));
    EXPECT_EQ(L"/ov/7/g:c", download()->downloadKey(2));
    EXPECT_NE(passed, &download()->downloadGroup(0));
    EXPECT_NE(passed, &download()->downloadGroup(1));
    EXPECT_EQ(passed, &download()->downloadGroup(2)) << "the last request takes the group handed in";
    EXPECT_EQ(3u, manager.pendingDownloadCount());

    OvTestLogCapture log(OvSyncManager::s_plog, 8);
    // This is a new group object with the same path and keys: a repeat is recognised by path and
    // key, not by the object.
    manager.handleDownloadRequest(wantedGroup(L"/ov/7/g", {L"a", L"b", L"c"}));
    EXPECT_EQ(3u, download()->downloadCount()) << "a repeat asks for nothing";
    EXPECT_TRUE(log.contains(L"handleDownloadRequest: /ov/7/g:b already in download set"));
    EXPECT_TRUE(log.contains(L"handleDownloadRequest: no new requested files"));
}

TEST_F(OvSyncDownloadTest, CompletedDownloadsLeaveTheSetAndTheIdleChannelIsScheduledToClose)
{
    manager.handleDownloadRequest(wantedGroup(L"/ov/7/g", {L"a", L"b"}));
    auto done = wantedGroup(L"/ov/7/g", {L"a", L"b"});
    // The local copy marks these versions as finished. cancelDownload then only drops them from
    // the set and leaves the channel open, whereas an outstanding version costs the channel, as
    // the next test shows.
    for (auto& entry : done->getGlobalMap())
        entry.second.setHaveLocalCopy(true);
    manager.cancelDownload(*done);
    EXPECT_EQ(0u, manager.pendingDownloadCount());
    EXPECT_EQ(0u, runtime.closedChannels());
    EXPECT_TRUE(runtime.hasIdleClose(Slot::DOWNLOAD));

    manager.handleDownloadRequest(wantedGroup(L"/ov/7/h", {L"x"}));
    EXPECT_FALSE(runtime.hasIdleClose(Slot::DOWNLOAD)) << "new work cancels the idle close";
}

TEST_F(OvSyncDownloadTest, CancellingAnOutstandingDownloadReplacesTheChannelAndAsksForTheOthersAgain)
{
    manager.handleDownloadRequest(wantedGroup(L"/ov/7/g", {L"a"}));
    manager.handleDownloadRequest(wantedGroup(L"/ov/7/h", {L"x", L"y"}));
    OvTestFileChannel* old = download();
    ASSERT_EQ(3u, old->downloadCount());

    // g is no longer wanted while its version is still on its way.
    manager.cancelDownload(*wantedGroup(L"/ov/7/g", {L"a"}));
    // Version a has no local copy, so its request was still open and the whole channel is given up
    // for it. Of the three pending versions, x and y remain and are requested on the new channel.
    ASSERT_EQ(1u, runtime.closedChannels());
    EXPECT_EQ(old, runtime.closedChannel(0));
    ASSERT_NE(nullptr, download());
    ASSERT_EQ(2u, download()->downloadCount()) << "h's versions went with the old channel";
    EXPECT_EQ(L"/ov/7/h:x", download()->downloadKey(0));
    EXPECT_EQ(L"/ov/7/h:y", download()->downloadKey(1));
    EXPECT_EQ(2u, manager.pendingDownloadCount());
    EXPECT_FALSE(runtime.hasIdleClose(Slot::DOWNLOAD));
}

TEST_F(OvSyncDownloadTest, RequestsSpreadOverTheLanesAndACancelReplacesOnlyItsOwn)
{
    runtime.lanes = kOvTransferLanes;
    // One lane's connection sends one file at a time: the versions go to the
    // lane with the fewest outstanding, so none waits behind another's.
    manager.handleDownloadRequest(wantedGroup(L"/ov/7/g", {L"a", L"b", L"c", L"d", L"e"}));
    // The versions a to d take one lane each in order. All lanes are then level with one
    // outstanding request, and e goes to the lowest, lane 0, which makes it the only lane with
    // two.
    for (int lane = 0; lane < kOvTransferLanes; ++lane) {
        ASSERT_NE(nullptr, runtime.channel(Slot::DOWNLOAD, lane)) << lane;
        EXPECT_EQ(lane == 0 ? 2u : 1u, runtime.channel(Slot::DOWNLOAD, lane)->downloadCount()) << lane;
    }
    EXPECT_EQ(L"/ov/7/g:a", runtime.channel(Slot::DOWNLOAD, 0)->downloadKey(0));
    EXPECT_EQ(L"/ov/7/g:e", runtime.channel(Slot::DOWNLOAD, 0)->downloadKey(1));
    EXPECT_EQ(L"/ov/7/g:b", runtime.channel(Slot::DOWNLOAD, 1)->downloadKey(0));

    // a's download is no longer wanted: lane 0 is replaced and e, its other
    // version, asked for again there; the other lanes go on untouched.
    OvTestFileChannel* lane0 = runtime.channel(Slot::DOWNLOAD, 0);
    OvTestFileChannel* lane1 = runtime.channel(Slot::DOWNLOAD, 1);
    auto cancelled = std::make_unique<OvFileGroup>();
    cancelled->setPath(OvPath(L"/ov/7/g"));
    // The path and the key are enough to name the version to cancel; the entry needs none of the
    // flags of a wanted one.
    cancelled->getGlobalMap()[L"a"] = OvFileInfo();
    manager.cancelDownload(*cancelled);
    ASSERT_EQ(1u, runtime.closedChannels());
    EXPECT_EQ(lane0, runtime.closedChannel(0));
    ASSERT_NE(nullptr, runtime.channel(Slot::DOWNLOAD, 0));
    ASSERT_EQ(1u, runtime.channel(Slot::DOWNLOAD, 0)->downloadCount());
    EXPECT_EQ(L"/ov/7/g:e", runtime.channel(Slot::DOWNLOAD, 0)->downloadKey(0));
    EXPECT_EQ(lane1, runtime.channel(Slot::DOWNLOAD, 1));
    EXPECT_EQ(1u, lane1->downloadCount());
    // Five were requested and one cancelled, so b, c, d and e stay pending; asking for e again
    // does not count it twice.
    EXPECT_EQ(4u, manager.pendingDownloadCount());
}

TEST_F(OvSyncDownloadTest, NothingIsRequestedWhileSyncIsStopped)
{
    runtime.running = false;
    manager.handleDownloadRequest(wantedGroup(L"/ov/7/g", {L"a"}));
    EXPECT_EQ(nullptr, download());
    // The request is dropped rather than kept for a later start, so the set stays empty too.
    EXPECT_EQ(0u, manager.pendingDownloadCount());
}

} // namespace
