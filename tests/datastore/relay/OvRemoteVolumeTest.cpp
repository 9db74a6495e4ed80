// The remote volume on its own: which channel carries a session's requests,
// what the monitor agent hears as channels come and go, and the blocking
// forms' refusal on an event-loop thread.
#include "OvRemoteVolume.h"

#include <memory>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvBlockingWait.h"
#include "OvChannelConnector.h"
#include "OvChannelStatusListener.h"
#include "OvConnection.h"
#include "OvCountdown.h"
#include "OvDsId.h"
#include "OvLog.h"
#include "OvMessageHeader.h"
#include "OvPlatformMonitorAgent.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRelayProtocol.h"
#include "OvSchemaMsg.h"
#include "OvTestOpenWatch.h"
#include "OvTestProtoChannel.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeContract.h"
#include "OvRelayVolumeFactory.h"
#include "OvTestMemVolume.h"
#include "OvTestLogCapture.h"
#include "OvTestLoopback.h"
#include "OvTestOnEventLoop.h"
#include "OvVolumeRelayClient.h"

namespace {

// Checks the remote volume without a running service: requests pile up as handlers on channels
// that never open, or travel over loopback connections to test channels at the other end. A
// token's session number picks the channel a request uses, and the tests judge the outcome by
// returned statuses, handler counts, captured log lines and what the peer's inbox received.
// Channel status arrives asynchronously, so listeners are registered before the event that they
// wait for and removed before they go out of scope. Where a case ends by checking the loop's
// closeAll, the volume lives in an inner block and is gone by then.
OvAuthToken sessionToken(int32_t sessionNumber)
{
    OvAuthToken token;
    token.setUserId(7);
    token.setSessionNumber(sessionNumber);
    return token;
}

// Counts a latch down when the channels it hears of close.
class ClosedWatch : public OvChannelStatusListener {
public:
    // The latch starts at the number of closes to wait for, so a watch made with 1 is released by
    // the first closed channel.
    explicit ClosedWatch(int32_t channels) : OvChannelStatusListener(static_cast<OvTaskManager*>(nullptr)), closed(channels) {}
    // Delivery has to stop here and not in a base destructor, which would run only after the latch
    // is gone and this class's override is no longer in place.
    ~ClosedWatch() override { stopStatusDelivery(); }
    void handleChannelStatus(int state) override
    {
        // Other states, such as a channel opening, leave the latch alone.
        if (state == OvMessageChannel::CHANSTATE_CLOSED)
            closed.countDown();
    }
    OvCountdown closed;
};

TEST(OvRemoteVolumeTest, SessionNumberModuloChannelCountPicksTheChannel)
{
    struct Case {
        uint32_t channels;
        int32_t session;
        uint32_t channel;
    };
    // 5 % 4 and 9 % 4 are both 1, so those two sessions share a channel. Session -1 must still
    // give a valid index: read as unsigned it is 4294967295, and modulo 4 that is 3, where a
    // signed remainder would give -1.
    const std::vector<Case> cases = {{4, 5, 1}, {4, 9, 1}, {4, 6, 2}, {4, 0, 0}, {1, 12345, 0}, {4, -1, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(c.channel, OvRemoteVolume::channelIndex(c.session, c.channels)) << c.session << " of " << c.channels;

    // The requests themselves wait, with their handlers, on the chosen
    // channel until it opens.
    OvRemoteVolume volume(4);
    // The volume is never connected, so nothing can be answered and each handler stays countable.
    // Sessions 5 and 9 land on channel 1 and session 6 on channel 2, which gives the counts 0, 2,
    // 1, 0.
    for (int32_t session : {5, 9, 6})
        volume.getRecord(sessionToken(session), OvDsId(L"/ov/7/a"), nullptr);
    std::vector<size_t> pending;
    for (uint32_t i = 0; i < volume.getChannelCount(); ++i)
        pending.push_back(volume.getChannel(i).getResponseHandlerCount());
    EXPECT_EQ((std::vector<size_t>{0, 2, 1, 0}), pending);
}

TEST(OvRemoteVolumeTest, TheVolumeManagersFactoryAppliesEverySetting)
{
    OvRemoteVolumeSettings settings;
    settings.address = OvServerAddr(L"relay.test", 4242, true);
    settings.volumeId = 3;
    settings.channelCount = 5;
    settings.assignNewUsers = false;
    std::unique_ptr<OvVolume> volume = OvRelayVolumeFactory::instance().createRemoteVolume(settings);
    // The factory hands back the base type. The cast proves which class was built and gives access
    // to the channel count and the server address, and the assertion keeps a null from being used
    // below.
    auto* remote = dynamic_cast<OvRemoteVolume*>(volume.get());
    ASSERT_TRUE(remote);
    EXPECT_FALSE(remote->isLocal());
    EXPECT_EQ(3u, remote->getVolumeId());
    EXPECT_EQ(5u, remote->getChannelCount());
    EXPECT_FALSE(remote->getAssignNewUsers());
    EXPECT_EQ(settings.address.getText(), remote->getServerAddr().getText());
    // Checked apart from the address text, so a lost SSL flag shows up whether or not the text
    // mentions it.
    EXPECT_TRUE(remote->getServerAddr().useSsl());

    // Only its own volumes can be connected.
    OvTestMemVolume other(4);
    EXPECT_THROW(OvRelayVolumeFactory::instance().connectRemoteVolume(other), OvVolumeException);
}

TEST(OvRemoteVolumeTest, ReserveDsIdIsNotSupportedAndSendsNothing)
{
    OvRemoteVolume volume(1);
    OvDsId out;
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume.reserveDsId(sessionToken(1), 7, out));
    // A request sent on this unopened channel would have left a handler behind, so a count of zero
    // shows that none was made.
    EXPECT_EQ(0u, volume.getChannel(0).getResponseHandlerCount());
}

TEST(OvRemoteVolumeTest, AgentHearsUpWhenTheLastChannelOpensAndDownWhenTheFirstIsLost)
{
    OvTestLoopback loop(false);
    {
        OvRemoteVolume volume(2);
        volume.setServerAddr(OvServerAddr(L"relay.test", 4242, false));
        OvTestLogCapture capture(ovGetLogger(L"framework.platform_monitor"), 6);
        // With false as the first argument a channel that loses its connection closes; the
        // waiting-requests test below passes true and sees its channel reconnect.
        volume.connect(false, false, 0);
        std::vector<OvConnectionRef> clients;
        for (uint32_t i = 0; i < 2; ++i) {
            auto [client, server] = loop.connectPair();
            ASSERT_TRUE(client);
            OvVolumeRelayClient& channel = volume.getChannel(i);
            // Each channel gets a connection of its own, so that one can be lost while the other
            // stays up. The link is made in both directions: the connection learns of the channel,
            // and the channel of the connection.
            channel.setChannelID(4 + i);
            client->addChannel(&channel);
            channel.setConnection(client.get());
            clients.push_back(client);
        }
        const OvString up = L"remote vol status: relay.test:4242 - connected=1";
        const OvString down = L"remote vol status: relay.test:4242 - connected=0";
        // Counts matching lines instead of looking for one, so that a report made twice fails the
        // test as well.
        auto heard = [&](const OvString& line) {
            size_t n = 0;
            for (const OvString& message : capture.messages())
                n += message.find(line) != OvString::npos ? 1 : 0;
            return n;
        };
        volume.getChannel(0).handleOpened(*clients[0]);
        volume.getChannel(1).handleOpened(*clients[1]);
        // Status reaches the agent through queued tasks, so the log may be read only after they
        // have run. Two channels have opened by now, yet just one "connected=1" line is expected.
        volume.waitForChannelStatus();
        EXPECT_EQ(1u, heard(up));
        EXPECT_EQ(0u, heard(down));

        // A lost connection closes a channel that does not reconnect; its
        // status task is queued before.
        auto lose = [&](uint32_t i) {
            ClosedWatch watch(1);
            // Registered before the connection is closed, or the close could pass unseen and the
            // wait would run its full 60 seconds.
            volume.getChannel(i).registerStatusListener(&watch);
            clients[i]->close(0);
            const bool closed = watch.closed.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60));
            // The watch is a local of this lambda and must be off the channel before the lambda
            // returns.
            volume.getChannel(i).removeStatusListener(&watch);
            volume.waitForChannelStatus();
            return closed;
        };
        ASSERT_TRUE(lose(0));
        EXPECT_EQ(1u, heard(down));
        // The volume already counts as down after the first loss, so losing the second channel
        // adds no line: the totals stay at one up and one down.
        ASSERT_TRUE(lose(1));
        EXPECT_EQ(1u, heard(up));
        EXPECT_EQ(1u, heard(down));
        volume.closeChannels();
    }
    EXPECT_TRUE(loop.closeAll());
}

TEST(OvRemoteVolumeTest, AServerOfAnotherSchemaClosesThatChannelAndTheProcessCarriesOn)
{
    OvTestLoopback loop(false);
    {
        OvRemoteVolume volume(1);
        OvVolumeRelayClient& channel = volume.getChannel(0);
        auto [client, server] = loop.connectPair();
        ASSERT_TRUE(client);
        channel.setChannelID(4);
        channel.setInitiator(true);
        client->addChannel(&channel);
        channel.setConnection(client.get());
        channel.handleOpened(*client);
        // The server end announces its schema, as a relay server does.
        OvTestChannel peer(4);
        // The peer uses id 4 like the channel under test, which pairs the two ends over this
        // connection.
        server->addChannel(&peer);
        peer.setConnection(server.get());
        OvTestLogCapture capture(OvVolumeRelayClient::s_plog, 5);
        ClosedWatch closed(1);
        channel.registerStatusListener(&closed);
        // The matching schema 32 goes first and 31 second. The channel must survive the first, and
        // the single report expected below must then come from the second.
        peer.sendMessage(peer.makeMessage(OvSchemaMsg(32), OvRelayProtocol::kDevSchema, 0, 0), nullptr, true);
        peer.sendMessage(peer.makeMessage(OvSchemaMsg(31), OvRelayProtocol::kDevSchema, 0, 0), nullptr, true);
        ASSERT_TRUE(closed.closed.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
        channel.removeStatusListener(&closed);

        EXPECT_TRUE(channel.isSchemaRejected());
        // Only the other schema is reported; ours is taken without a word.
        std::vector<OvString> reported;
        for (const OvString& line : capture.messages())
            if (line.find(L"remote volume schema") != OvString::npos)
                reported.push_back(line);
        ASSERT_EQ(1u, reported.size());
        EXPECT_NE(OvString::npos, reported[0].find(L"remote volume schema 31 not compatible with app schema 32"));
        // The agent is one instance for the whole process, so other tests may have raised the
        // metric already; only a lower bound can be checked.
        EXPECT_GE(OvPlatformMonitorAgent::instance().getMetricValue(L"/fatal/remote volume"), 1);
        // The server hears only that the channel closes.
        ASSERT_TRUE(peer.inbox().waitForMessages(1));
        // The wait returns once a message is there; the exact count then shows that the close
        // request is all that the server was sent.
        const std::vector<OvMessageHeader> told = peer.inbox().headers();
        ASSERT_EQ(1u, told.size());
        EXPECT_EQ(OvString(OvMessageChannel::kCloseRequestType), told[0].m_strType);

        // What is asked of the channel now fails at once.
        std::unique_ptr<OvRecord> out;
        EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume.getRecord(sessionToken(1), OvDsId(L"/ov/7/a"), out));
        OvRecord record;
        record.setStringField("v", OvString(L"kept"));
        // The copy is taken before the call so that the comparison shows a failed save leaving the
        // caller's record unchanged.
        const OvRecord before = record;
        EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, volume.saveRecord(sessionToken(1), record, 0));
        EXPECT_TRUE(record.isEqual(before));
        peer.close(nullptr, false);
    }
    EXPECT_TRUE(loop.closeAll());
}

// Stands in for the connection manager: a channel that connects gets a fresh
// loopback connection and opens at once; at the other end a peer channel of
// the same id takes every request and answers none.
class SilentPeerConnector : public OvChannelConnector {
public:
    // Installing returns the connector that was in place, which the destructor puts back so that
    // later tests are not left with a dangling one.
    explicit SilentPeerConnector(OvTestLoopback& loop) : m_loop(loop) { m_previous = install(this); }
    ~SilentPeerConnector() override
    {
        install(m_previous);
        for (auto& peer : peers)
            peer->close(nullptr, false);
    }

    void connectChannel(const OvServerAddr&, OvMessageChannel& channel, bool, int, OvLoginHandler*) override
    {
        OvConnectionRef client = m_loop.connect();
        OvConnectionRef server = m_loop.accept();
        // Without a full pair the channel is left unopened and neither list grows, which the tests
        // notice through the list sizes.
        if (!client || !server)
            return;
        // The peer is attached to the server end before the client channel opens, so that requests
        // sent as soon as it opens find a receiver.
        peers.push_back(std::make_unique<OvTestChannel>(4));
        server->addChannel(peers.back().get());
        peers.back()->setConnection(server.get());
        channel.setChannelID(4);
        channel.setConnection(client.get());
        client->addChannel(&channel);
        clients.push_back(client);
        // Opening comes last, when the id, the connection and both lists are already set.
        channel.handleOpened(*client);
    }

    // Entry i here and in clients belongs to the same connect: 0 is the first connection, 1 the
    // one made by the reconnect. The peers are held by pointer because their connections keep
    // their addresses while the vector grows.
    std::vector<std::unique_ptr<OvTestChannel>> peers;
    std::vector<OvConnectionRef> clients;

private:
    OvTestLoopback& m_loop;
    OvChannelConnector* m_previous;
};

TEST(OvRemoteVolumeTest, ALostConnectionReleasesEveryWaitingRequestWithSystemError)
{
    OvTestLoopback loop(false);
    {
        SilentPeerConnector connector(loop);
        OvRemoteVolume volume(1);
        volume.connect(true, false, 0);
        ASSERT_EQ(1u, connector.clients.size());
        OvThreadTaskManager manager(L"relay_test", nullptr);
        manager.setNumThreads(1);
        manager.start();
        OvContractListener listener(&manager);
        listener.getRequestLatch().countDown();
        volume.getRecord(sessionToken(1), OvDsId(L"/ov/7/a"), &listener);
        uint32_t count = 0;
        // The start values differ from the results expected below, so a call that never stored its
        // answer cannot pass.
        OvVolumeStatus countStatus = 99;
        OvVolumeStatus executed = 99;
        // The count request blocks until it is answered or released, so it needs a thread of its
        // own while this one cuts the connection.
        std::thread blocked([&] {
            OvQuery query;
            query.setPath(OvPath(L"/ov/7"));
            countStatus = volume.getQueryResultCount(sessionToken(1), query, count);
        });
        // Both requests are out and unanswered.
        ASSERT_TRUE(connector.peers[0]->inbox().waitForMessages(2));

        // The connection goes; the channel reconnects by itself.
        OvTestOpenWatch reopened;
        volume.getChannel(0).registerStatusListener(&reopened);
        connector.clients[0]->close(0);
        const auto reports = listener.waitFor(1);
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, reports[0].status);
        // Joining first makes the thread's writes to countStatus and count visible here.
        blocked.join();
        EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, countStatus);
        // A failed count is all ones, which a caller can tell apart from a query that matched
        // nothing.
        EXPECT_EQ(0xFFFFFFFFu, count);

        // The same for an execution and a bucket change id in flight when
        // the channel closes for good.
        ASSERT_TRUE(reopened.wait());
        volume.getChannel(0).removeStatusListener(&reopened);
        ASSERT_EQ(2u, connector.peers.size());
        int64_t chid = 0;
        // The two calls run one after the other: the change id is asked for only when the close
        // has released the execution. That is why the peer is expected to hold one message, not
        // two, before the channels close.
        std::thread closing([&] {
            OvQuery query;
            query.setPath(OvPath(L"/ov/7"));
            executed = volume.executeQuery(sessionToken(1), query);
            chid = volume.getBucketChangeId(sessionToken(1), 7);
        });
        ASSERT_TRUE(connector.peers[1]->inbox().waitForMessages(1));
        volume.closeChannels();
        closing.join();
        EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, executed);
        EXPECT_EQ(OvVolume::kUnknownChangeId, chid) << "a failure, not an empty bucket";
        listener.cancel();
    }
    EXPECT_TRUE(loop.closeAll());
}

TEST(OvRemoteVolumeTest, BlockingCallsOnAnEventLoopThreadFailAtOnceAndSendNothing)
{
    OvTestLoopback loop(false);
    OvRemoteVolume volume(1);
    OvTestLogCapture capture(ovGetLogger(L"datastore.remotevolume"), 5);
    std::vector<OvVolumeStatus> statuses;
    int64_t chid = 0;
    // Starts as true, so the check for false below also proves that the code on the loop thread
    // ran.
    bool mayBlock = true;
    ASSERT_TRUE(OvTestOnEventLoop::run([&] {
        mayBlock = OvBlockingWait::mayBlock();
        const OvAuthToken token = sessionToken(3);
        std::unique_ptr<OvRecord> out;
        OvRecord record;
        statuses.push_back(volume.getRecord(token, OvDsId(L"/ov/7/a"), out));
        statuses.push_back(volume.saveRecord(token, record, 0));
        statuses.push_back(volume.removeRecord(token, OvDsId(L"/ov/7/a"), 0, 0));
        statuses.push_back(volume.incrCounter(token, OvDsId(L"/ov/7/c"), 1, 1, out));
        chid = volume.getBucketChangeId(token, 7);
    }));
    EXPECT_FALSE(mayBlock);
    EXPECT_EQ(std::vector<OvVolumeStatus>(4, OvVolume::VOL_STATUS_SYSTEM_ERROR), statuses);
    EXPECT_EQ(OvVolume::kUnknownChangeId, chid);
    // The channel never opened, so a request that had gone past the refusal would still have its
    // handler here.
    EXPECT_EQ(0u, volume.getChannel(0).getResponseHandlerCount());
    EXPECT_TRUE(capture.contains(L"blocking saveRecord called on an event-loop thread"));
    // The refusal belongs to the event-loop thread; the test's own thread may still block.
    EXPECT_TRUE(OvBlockingWait::mayBlock());
}

} // namespace
