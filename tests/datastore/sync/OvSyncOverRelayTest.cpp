// The sync manager of this process against ovserver over the volume relay:
// how many connections one client holds, a stop while the service does not
// answer, and a download pass while the service's records change under it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <signal.h>

#include "OvCompOp.h"
#include "OvDatastoreSession.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvPath.h"
#include "OvRelaySyncServerLink.h"
#include "OvRemoteVolume.h"
#include "OvSyncManager.h"
#include "OvSyncSet.h"
#include "OvSyncTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvTestOpenWatch.h"
#include "OvTestRelayConnector.h"
#include "OvTestServer.h"
#include "OvUtf8.h"
#include "OvVolumeRelayClient.h"
#include "OvVolumeSyncer.h"

namespace {

// The demo account as user 7, the bucket of this process's login. The
// service keeps its records in memory: thousands of single saves to a file
// database, each made durable, take longer than a test may.
OvTestServer::Options userService()
{
    OvTestServer::Options options = OvTestServer::clientService();
    options.extraConfig += "  <volume_manager server_type=\"volume\">\n"
                           "    <local_volume mount_point=\"/\" id=\"1\" server=\"true\">\n"
                           "      <database type=\"MemDb\"/>\n"
                           "    </local_volume>\n"
                           "  </volume_manager>\n";
    OvTestServer::Account user;
    user.userName = OvTestServer::kUserName;
    user.password = OvTestServer::kPassword;
    user.displayName = OvTestServer::kDisplayName;
    user.userId = 7;
    options.accounts = {user};
    return options;
}

OvString name(int i)
{
    OvString digits = std::to_wstring(i);
    return L"/ov/7/r" + OvString(4 - std::min<size_t>(digits.size(), 4), L'0') + digits;
}

} // namespace

class OvSyncOverRelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.output();
        connector = std::make_unique<OvTestRelayConnector>(server, server.login());
        m_client = ovMountSyncClient<OvLocalVolume>(clientDir);
        configure(OvSyncTimings());
        sync().setServerLink(&OvRelaySyncServerLink::instance());
        sync().setSyncServer(server.address());
    }
    void TearDown() override
    {
        OvSyncManager::resetInstance();
        OvVolumeRelayClient::setReplyTimeoutMs(0);
        if (server.isRunning())
            server.thaw();
        for (auto& volume : m_volumes)
            volume->closeChannels();
        OvVolumeManager::instance()->dropVolumes();
    }

    static OvSyncManager& sync() { return OvSyncManager::instance(); }
    OvLocalVolume& client() { return *m_client; }

    // Short delays; the rest as given.
    static void configure(OvSyncTimings timings)
    {
        timings.uploadRetry = OvSyncBackoff(20, 200);
        timings.restart = OvSyncBackoff(100, 400);
        timings.idleCloseMs = 20;
        timings.deallocMs = 20;
        sync().setTimings(timings);
    }

    // Another client's remote volume of one channel, open.
    OvRemoteVolume* connectVolume()
    {
        auto volume = std::make_unique<OvRemoteVolume>(1);
        volume->setServerAddr(server.address());
        OvTestOpenWatch watch;
        volume->getChannel(0).registerStatusListener(&watch);
        volume->connect(true, true, 0);
        const bool opened = watch.wait();
        volume->getChannel(0).removeStatusListener(&watch);
        if (!opened)
            return nullptr;
        m_volumes.push_back(std::move(volume));
        return m_volumes.back().get();
    }

    // Saves count records on the service through volume, all sent before
    // the first answer is awaited.
    static bool seed(OvRemoteVolume& volume, int count)
    {
        OvThreadTaskManager manager(L"seed", nullptr);
        manager.setNumThreads(1);
        manager.start();
        OvContractListener listener(&manager);
        listener.getRequestLatch().countDown();
        for (int i = 0; i < count; ++i)
            volume.saveRecord(ovSyncSuperToken(), ovContractObject(name(i), L"v0"), &listener, 0);
        const bool all = ovEventually([&] { return listener.reports().size() >= static_cast<size_t>(count); }, 120);
        for (const auto& report : listener.reports())
            if (report.status != 0)
                return false;
        return all;
    }

    bool downloadsComplete(OvSyncEventRecorder& events)
    {
        for (const auto& b : events.buckets())
            if (b.downloadsComplete)
                return true;
        return false;
    }

    OvTestServer server{userService()};
    std::unique_ptr<OvTestRelayConnector> connector;
    OvTempDir clientDir;
    std::vector<std::unique_ptr<OvRemoteVolume>> m_volumes;

private:
    OvLocalVolume* m_client = nullptr;
};

TEST_F(OvSyncOverRelayTest, OneClientHoldsOneRelayConnection)
{
    OvSyncEventRecorder events;
    sync().start();
    ASSERT_TRUE(ovEventually([&] { return sync().isConnected() && downloadsComplete(events); }, 60))
        << server.output();
    EXPECT_EQ(1u, connector->connectionCount()) << "one login for the sync manager's relay";
    EXPECT_TRUE(ovEventually([&] { return server.connectionCount() == 1; }))
        << server.connectionCount() << " connections at the service";
}

TEST_F(OvSyncOverRelayTest, AManualStartWhileSyncingLeavesTheRunningSyncAlone)
{
    // The local folder engine asks for a manual start each time it comes
    // up; one that finds the sync running must neither add a set nor
    // restart or reconnect anything.
    OvSyncEventRecorder events;
    sync().requestManualSync();
    sync().start();
    ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }, 60)) << server.output();
    sync().manualStart();
    ASSERT_TRUE(ovEventually([&] { return downloadsComplete(events); }, 60)) << server.output();
    ASSERT_EQ(1u, sync().getSyncSetCount());
    const OvPath path = sync().getSyncSet(0)->getPath();
    const uint32_t restarts = sync().getRestartCount();

    OvTestLogCapture log(OvSyncManager::s_plog, 8);
    sync().manualStart();
    EXPECT_EQ(1u, sync().getSyncSetCount());
    EXPECT_TRUE(log.contains(L"addSyncPath - path already being synced: " + path.getPath()));
    EXPECT_FALSE(log.contains(L"Adding syncer"));
    EXPECT_EQ(restarts, sync().getRestartCount());
    EXPECT_TRUE(sync().isConnected());
    EXPECT_EQ(1u, connector->connectionCount());
}

TEST_F(OvSyncOverRelayTest, StopWhileTheServiceDoesNotAnswerTheBucketChangeIdEndsAtOnce)
{
    // Connected without a sync set; the set comes once the service has
    // stopped answering, so its first request waits.
    sync().requestManualSync();
    sync().start();
    ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }, 60)) << server.output();
    OvTestLogCapture capture(OvRemoteVolume::s_pperf, 7);
    ASSERT_TRUE(server.freeze());
    auto started = std::async(std::launch::async, [] { sync().manualStart(); });
    ASSERT_TRUE(ovEventually([&] { return capture.contains(L"getBucketChangeId 7"); }));
    EXPECT_EQ(std::future_status::ready, started.wait_for(std::chrono::seconds(5)))
        << "adding the path does not wait for the service";

    auto stopped = std::async(std::launch::async, [] { sync().stopSync(); });
    const bool ended = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    server.thaw();
    EXPECT_TRUE(ended) << "the stop waited for the service's answer";
    stopped.wait();
    started.wait();
    EXPECT_FALSE(sync().isRunning());
}

TEST_F(OvSyncOverRelayTest, AnUnansweredBucketChangeIdIsLoggedAndSyncStartsAgainOnceTheServiceAnswers)
{
    OvVolumeRelayClient::setReplyTimeoutMs(300);
    sync().requestManualSync();
    sync().start();
    ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }, 60)) << server.output();
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    ASSERT_TRUE(server.freeze());
    sync().manualStart();
    ASSERT_TRUE(ovEventually([&] { return log.contains(L"7_downloader - getBucketChid failed"); }));
    EXPECT_TRUE(ovEventually([&] { return sync().getRestartCount() >= 1; }));
    server.thaw();

    // Back: a restart connects again and the pass completes.
    ASSERT_TRUE(ovEventually([&] { return log.contains(L"exec complete"); }, 60)) << server.output();
}

TEST_F(OvSyncOverRelayTest, APassWhoseRecordsChangeBetweenPagesEndsWithTheServicesRecords)
{
#ifdef OV_SANITIZER_BUILD
    const int count = 300;
    const int pageSize = 50;
#else
    const int count = 2500;
    const int pageSize = 100;
#endif
    OvRemoteVolume* other = connectVolume();
    ASSERT_TRUE(other) << server.output();
    ASSERT_TRUE(seed(*other, count)) << server.output();

    // Between pages the service removes records the pass has fetched,
    // changes one before and one after where it is, and adds one: each page
    // shifts what a position would find.
    std::atomic<int> pages{0};
    std::atomic<int> made{0};
    OvSyncTimings timings;
    timings.downloadPageSize = pageSize;
    timings.beforeDownloadPage = [&](int64_t) {
        const int page = ++pages;
        if (page > 4)
            return;
        const OvAuthToken token = ovSyncSuperToken();
        const int at = page * pageSize;
        bool ok = other->removeRecord(token, OvDsId(name(at - pageSize + page)), 0, 0) == OvVolume::VOL_STATUS_OK;
        ok = ok && other->removeRecord(token, OvDsId(name(at - pageSize / 2)), 0, 0) == OvVolume::VOL_STATUS_OK;
        OvRecord before = ovContractObject(name(at - 10), L"changed");
        OvRecord after = ovContractObject(name(at + 30), L"changed");
        OvRecord added = ovContractObject(L"/ov/7/added" + std::to_wstring(page), L"new");
        ok = ok && other->saveRecord(token, before, 0) == OvVolume::VOL_STATUS_OK;
        ok = ok && other->saveRecord(token, after, 0) == OvVolume::VOL_STATUS_OK;
        ok = ok && other->saveRecord(token, added, 0) == OvVolume::VOL_STATUS_OK;
        if (ok)
            ++made;
    };
    configure(timings);

    OvSyncEventRecorder events;
    OvTestLogCapture log(OvVolumeSyncer::s_plog, 8);
    sync().start();
    ASSERT_TRUE(ovEventually([&] { return downloadsComplete(events); }, 50)) << server.output();
    EXPECT_EQ(4, made.load()) << "every change between pages was made";
    EXPECT_GE(pages.load(), count / pageSize - 1) << "the pass crossed its pages";

    // What a fresh client downloads now.
    OvRemoteVolume* fresh = connectVolume();
    ASSERT_TRUE(fresh);
    const OvSyncRecords expected = ovLiveRecords(*fresh);
    // The service's own records of the user (its bootstrap) come along.
    size_t ours = 0;
    for (const auto& entry : expected)
        ours += entry.first.compare(0, 7, L"/ov/7/r") == 0 || entry.first.compare(0, 11, L"/ov/7/added") == 0;
    EXPECT_EQ(static_cast<size_t>(count - 8 + 4), ours);
    EXPECT_EQ(0u, expected.count(name(1))) << "removed";
    EXPECT_EQ(OvString(L"changed"), expected.at(name(130)));
    const OvSyncRecords local = ovLiveRecords(client());
    EXPECT_EQ(expected.size(), local.size());
    EXPECT_TRUE(expected == local) << "records differ";
    for (const auto& entry : expected) {
        auto found = local.find(entry.first);
        if (found == local.end())
            ADD_FAILURE() << "missing " << wideStringToUtf8(entry.first);
        else if (found->second != entry.second)
            ADD_FAILURE() << "stale " << wideStringToUtf8(entry.first);
    }
}
