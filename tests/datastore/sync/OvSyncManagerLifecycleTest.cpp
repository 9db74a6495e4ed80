// The sync manager's configuration, start, channel handling and restarts,
// with a client volume, a server stand-in and channels the test drives.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "OvException.h"
#include "OvSyncSet.h"
#include "OvSyncTestUtil.h"
#include "OvTestConfigElement.h"
#include "OvTestLogCapture.h"

namespace {

// Builds config > sync_manager > sync_server. Without the server the sync_manager element is still
// there but empty, which is a different case from a configuration with no sync_manager at all.
std::unique_ptr<OvConfigElement> syncSection(const OvTestAttributes& server, bool withServer = true)
{
    auto root = ovTestConfigElement(L"config", {});
    auto section = ovTestConfigElement(L"sync_manager", {});
    if (withServer)
        section->addChild(ovTestConfigElement(L"sync_server", server));
    root->addChild(std::move(section));
    return root;
}

} // namespace

TEST(OvSyncManagerConfigTest, SyncServerSection)
{
    // The host, port and ssl fields are compared only when throws is false; the failing cases
    // leave them blank.
    struct Case {
        const char* name;
        OvTestAttributes attributes;
        bool withServer;
        bool throws;
        const wchar_t* host;
        uint16_t port;
        bool ssl;
    };
    // A port has to fit in 16 bits: 70000 is above 65535 and would turn into 4464 if it were
    // merely cut down, so it must be refused. The ssl attribute may be left out, which means
    // false, but a value such as "yes" is an error.
    const Case cases[] = {
        {"PlainServer", {{L"hostname", L"sync.example.org"}, {L"port", L"443"}}, true, false, L"sync.example.org", 443,
         false},
        {"SslServer", {{L"hostname", L"h"}, {L"port", L"8443"}, {L"ssl", L"true"}}, true, false, L"h", 8443, true},
        {"NoServerElement", {}, false, true, L"", 0, false},
        {"NoHostname", {{L"port", L"443"}}, true, true, L"", 0, false},
        {"NoPort", {{L"hostname", L"h"}}, true, true, L"", 0, false},
        {"PortBeyond16Bits", {{L"hostname", L"h"}, {L"port", L"70000"}}, true, true, L"", 0, false},
        {"BadSslFlag", {{L"hostname", L"h"}, {L"port", L"1"}, {L"ssl", L"yes"}}, true, true, L"", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = syncSection(c.attributes, c.withServer);
        if (c.throws) {
            EXPECT_THROW(OvSyncManager::instance().configure(*root), OvException);
            continue;
        }
        OvSyncManager::instance().configure(*root);
        const OvServerAddr server = OvSyncManager::instance().getSyncServer();
        EXPECT_EQ(OvString(c.host), server.getHost());
        EXPECT_EQ(c.port, server.getPort());
        EXPECT_EQ(c.ssl, server.useSsl());
        EXPECT_TRUE(OvSyncManager::instance().isConfigured());
    }
}

TEST(OvSyncManagerConfigTest, UnconfiguredStartOnlyLogs)
{
    // A configuration without a sync_manager element is accepted and leaves the manager
    // unconfigured, even if an earlier test had configured this shared instance. An element that
    // lacks its server throws instead.
    OvSyncManager::instance().configure(*ovTestConfigElement(L"config", {}));
    EXPECT_FALSE(OvSyncManager::instance().isConfigured());
    OvTestLogCapture log(OvSyncManager::s_plog, 8);
    OvSyncManager::instance().start();
    EXPECT_TRUE(log.contains(L"start() - not configured"));
    EXPECT_FALSE(OvSyncManager::instance().isRunning());
}

TEST(OvSyncManagerConfigTest, StartWithoutLocalVolumeAtRootThrows)
{
    // Setting a server address gets start() past its check for being configured, so that the
    // missing volume is what stops it.
    OvSyncManager::instance().setSyncServer(OvServerAddr(L"127.0.0.1", 1, false));
    // The exception is caught by hand because its message is examined as well as its type.
    try {
        OvSyncManager::instance().start();
        FAIL() << "started without a local volume";
    } catch (const OvInvalidConfigException& e) {
        EXPECT_NE(OvString::npos, e.getMessage().find(L"no local volume at root"));
        EXPECT_NE(OvString::npos, e.getMessage().find(L"default"));
    }
    EXPECT_FALSE(OvSyncManager::instance().isRunning());
}

// Adds nothing to OvSyncFixture; it only gives these tests a suite name of their own.
class OvSyncManagerLifecycleTest : public OvSyncFixture {};

TEST_F(OvSyncManagerLifecycleTest, FirstOpenChannelConnectsAndStartsTheSetsOnce)
{
    serverSave(L"/ov/7/seed");
    // The recorder and the log capture exist before start(), so that the very first status events
    // and log lines are caught.
    OvSyncEventRecorder events;
    OvTestLogCapture log(OvSyncManager::s_plog, 8);
    sync().start();
    ASSERT_EQ(1u, sync().getSyncSetCount());
    EXPECT_TRUE(sync().isRunning());
    EXPECT_FALSE(sync().isConnected());
    EXPECT_FALSE(sync().getSyncSet(0)->isRunning()) << "nothing syncs before a channel opens";

    // Two channels report that they are open. Only the first may connect the manager and start its
    // set; the second must cause neither another status event nor another start, which the exact
    // counts below would show.
    link->report(OvSyncManager::kChannelOpen, 2);
    ASSERT_TRUE(ovEventually([&] { return log.contains(L"File channel connected"); }));
    ASSERT_TRUE(ovEventually([&] { return sync().getSyncSet(0)->isFileSyncStarted(); }));
    ASSERT_TRUE(ovEventually([&] { return events.syncs().size() >= 2 && !events.buckets().empty(); }));

    const std::vector<OvSyncStatus> syncs = events.syncs();
    // One event comes from start(), with the sync started but not connected, and one from the
    // first open channel. The second carries mask 64 along with the change of connected to true.
    ASSERT_EQ(2u, syncs.size());
    EXPECT_EQ(0u, syncs[0].changeMask);
    EXPECT_TRUE(syncs[0].syncStarted);
    EXPECT_FALSE(syncs[0].connected);
    EXPECT_EQ(64u, syncs[1].changeMask);
    EXPECT_TRUE(syncs[1].connected);
    EXPECT_EQ(0u, sync().getSyncStatus().changeMask) << "the mask is set only while publishing";

    // One start of the set: one event with nothing complete yet.
    ASSERT_TRUE(ovEventually([&] {
        const auto b = events.buckets();
        return !b.empty() && !b.back().inProgress;
    }));
    // Started, one syncer done, both done and file sync started, then the
    // file syncer's own first results (which change no flag).
    ASSERT_TRUE(ovEventually([&] { return events.buckets().size() >= 4; }));
    const auto buckets = events.buckets();
    // Exactly four events are allowed: a second start of the set would add more.
    ASSERT_EQ(4u, buckets.size());
    EXPECT_TRUE(!buckets[3].inProgress && buckets[3].uploadsComplete && buckets[3].downloadsComplete);
    EXPECT_TRUE(buckets[0].inProgress && !buckets[0].uploadsComplete && !buckets[0].downloadsComplete);
    // The uploads and the downloads may finish in either order, so the test asks only that exactly
    // one of them is complete here.
    EXPECT_TRUE(buckets[1].inProgress && buckets[1].uploadsComplete != buckets[1].downloadsComplete);
    EXPECT_TRUE(!buckets[2].inProgress && buckets[2].uploadsComplete && buckets[2].downloadsComplete);
    EXPECT_FALSE(log.contains(L"attempt to start already running syncer"));
}

TEST_F(OvSyncManagerLifecycleTest, LossesRestartOnceEachWithAGrowingDelayThatResetsAfterAMinuteConnected)
{
    serverSave(L"/ov/7/seed");
    OvTestLogCapture log(OvSyncManager::s_plog, 8);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }));

    // Runs one full round of loss, restart and new connection. The argument is the total number of
    // restarts expected by then, not the number in this round.
    auto loseAndReconnect = [&](uint32_t restarts) {
        // Every relay channel reports the loss; one restart follows.
        link->report(OvSyncManager::kChannelClosed, 2);
        ASSERT_TRUE(restarted(restarts));
        // The new channel has to open before the next round, because the delay grows only after
        // losses of a connection that had been established.
        link->report(OvSyncManager::kChannelOpen);
        ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }));
    };
    loseAndReconnect(1);
    loseAndReconnect(2);
    // Only the fixture's clock moves, so the test does not wait. The reset time defaults to 60000
    // ms, and a connection that lasted just that long already counts as lasting.
    clockMs += 60000; // this connection lasted a minute
    loseAndReconnect(3);
    loseAndReconnect(4);

    // In seconds: the start connects at once, the first two losses wait 10 and 20, and after the
    // minute the third is treated as a first loss again, with 10, and the fourth waits 20.
    EXPECT_EQ((std::vector<int>{0, 10, 20, 10, 20}), link->connectDelays());
    // The restart count is not set back along with the delay: it covers all four losses.
    EXPECT_EQ(4u, sync().getRestartCount());
    // The second of the two reports of a loss finds a restart already scheduled, and this line
    // shows that it was ignored.
    EXPECT_TRUE(log.contains(L"restartWithDelay: restart already scheduled.  ignoring."));
}

TEST_F(OvSyncManagerLifecycleTest, RestartsThatFindTheServerAwayKeepTheFirstDelay)
{
    serverSave(L"/ov/7/seed");
    OvTestLogCapture log(OvSyncManager::s_plog, 6);
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }));

    // The server goes away: its loss, then restarts whose channel never
    // opens, each still counted as one more loss in a row.
    link->report(OvSyncManager::kChannelClosed, 2);
    ASSERT_TRUE(restarted(1));
    for (uint32_t n = 2; n <= 4; ++n) {
        // No channel was reported open since the last restart, so this loss means that the server
        // was not reached.
        link->report(OvSyncManager::kChannelClosed);
        ASSERT_TRUE(restarted(n));
    }
    // Back, and lost again soon after it took the connection: that grows it.
    link->report(OvSyncManager::kChannelOpen);
    ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }));
    link->report(OvSyncManager::kChannelClosed);
    ASSERT_TRUE(restarted(5));

    // After the immediate first connect, the loss and the three failed restarts each wait 10
    // seconds. The last loss is the fifth in a row, yet it waits 20 and not 160, since only one
    // further connection was made and lost.
    EXPECT_EQ((std::vector<int>{0, 10, 10, 10, 10, 20}), link->connectDelays());
    // The number of losses in the log runs on with each failed restart while the delay stands
    // still, so the two are counted separately.
    EXPECT_TRUE(log.contains(L"lost 4 times in a row; reconnecting in 10 s"));
    EXPECT_TRUE(log.contains(L"lost 5 times in a row; reconnecting in 20 s"));
}

TEST_F(OvSyncManagerLifecycleTest, NoRestartOnceStopped)
{
    serverSave(L"/ov/7/seed");
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }));
    sync().stop();
    EXPECT_FALSE(sync().isRunning());
    EXPECT_FALSE(sync().isConnected());
    // A report that arrives after the stop must neither count as a restart nor schedule one;
    // otherwise the sync would come back by itself.
    link->report(OvSyncManager::kChannelClosed);
    EXPECT_EQ(0u, sync().getRestartCount());
    EXPECT_FALSE(sync().isRestartScheduled());
    sync().stopSync(); // stopping twice is harmless
}

TEST_F(OvSyncManagerLifecycleTest, AStartAfterAStopRestartsAsTheFirstStartDid)
{
    serverSave(L"/ov/7/seed");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        startConnected();
        ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }));
        link->report(OvSyncManager::kChannelClosed, 2);
        // Both rounds expect restart number one, as the count begins again with each start.
        ASSERT_TRUE(restarted(1));
        sync().stop();
        EXPECT_FALSE(sync().isRunning());
    }
    // Each start connects at once and its first loss waits the shortest delay.
    EXPECT_EQ((std::vector<int>{0, 10, 0, 10}), link->connectDelays());
}

TEST_F(OvSyncManagerLifecycleTest, SyncPathsAndManualStart)
{
    OvTestLogCapture log(OvSyncManager::s_plog, 8);
    // The request has to come before start(), which then runs without creating a sync set;
    // manualStart() creates it later, for the path of user 7.
    sync().requestManualSync();
    sync().start();
    EXPECT_EQ(0u, sync().getSyncSetCount()) << "a manual start was requested";
    sync().manualStart();
    ASSERT_EQ(1u, sync().getSyncSetCount());
    EXPECT_EQ(OvPath(L"/ov/7"), sync().getSyncSet(0)->getPath());
    // Neither a second manual start nor a path below one already synced adds a set, so the count
    // checked after both is still one.
    sync().manualStart();
    sync().addSyncPath(OvPath(L"/ov/7/below"));
    EXPECT_EQ(1u, sync().getSyncSetCount());
    EXPECT_TRUE(log.contains(L"addSyncPath - path already being synced: /ov/7/below"));
    // This path lies beside /ov/7 and not below it, so it gets a set of its own.
    sync().addSyncPath(OvPath(L"/ov/8"));
    EXPECT_EQ(2u, sync().getSyncSetCount());
}

TEST_F(OvSyncManagerLifecycleTest, IdleFileChannelsCloseUnlessReplaced)
{
    OvTestLogCapture log(OvSyncManager::s_plog, 8);
    sync().start();
    sync().connectFileChannel(OvSyncManager::DOWNLOAD_CHANNEL);
    ASSERT_NE(nullptr, sync().getFileChannel(OvSyncManager::DOWNLOAD_CHANNEL));
    sync().scheduleIdleClose(OvSyncManager::DOWNLOAD_CHANNEL);
    // The idle close runs later and not within scheduleIdleClose, so the test waits for the link
    // to count it before it looks at the channel.
    ASSERT_TRUE(ovEventually([&] { return link->fileChannelCloses.load() == 1; }));
    EXPECT_EQ(nullptr, sync().getFileChannel(OvSyncManager::DOWNLOAD_CHANNEL));
    EXPECT_TRUE(log.contains(L"closeIdleFileChannel: disconnecting download channel"));

    // The idle close of a channel that was replaced meanwhile only logs.
    sync().connectFileChannel(OvSyncManager::UPLOAD_CHANNEL);
    sync().scheduleIdleClose(OvSyncManager::UPLOAD_CHANNEL);
    // The close scheduled above is meant for the first upload channel. Connecting again puts
    // another in its place, and the pending close must not take that one down.
    sync().connectFileChannel(OvSyncManager::UPLOAD_CHANNEL);
    ASSERT_TRUE(ovEventually(
        [&] { return log.contains(L"closeIdleFileChannel: channel to be closed does not match any current channels"); }));
    EXPECT_NE(nullptr, sync().getFileChannel(OvSyncManager::UPLOAD_CHANNEL));

    // Stopping closes the channel still open.
    sync().stopSync();
    // Two closes in total: the idle download channel and the upload channel that was open at the
    // stop.
    EXPECT_EQ(2, link->fileChannelCloses.load());
}

TEST_F(OvSyncManagerLifecycleTest, StatusDumpOfAStoppedManager)
{
    serverSave(L"/ov/7/seed");
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }));
    // Stopping clears the running and connected states but keeps the configuration, the server
    // address and the login, and the dump is expected to show exactly that.
    sync().stopSync();
    OvTempDir dumpDir;
    const std::string file = dumpDir.file("audit.xml");
    {
        // The dump lives only in this block, so it is finished before the file is opened for
        // reading.
        OvAuditDump dump;
        ASSERT_TRUE(dump.begin(ovFromOsString(file)));
        sync().dumpStatus(dump);
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    EXPECT_NE(std::string::npos, xml.find("<sync_manager volume=\"7\" configured=\"1\" running=\"0\" connected=\"0\""))
        << xml;
    EXPECT_NE(std::string::npos, xml.find("<server_addr host=\"127.0.0.1\" port=\"4433\" ssl=\"0\"")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<login uid=\"7\"")) << xml;
    // Here npos is the expected result: the dump of a stopped manager must contain no active
    // attribute anywhere.
    EXPECT_EQ(std::string::npos, xml.find("active=")) << xml;
}
