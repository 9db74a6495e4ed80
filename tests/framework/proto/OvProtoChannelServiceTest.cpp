// Agent grading, heartbeats and channel creation between a client end and
// the core's own server end over 127.0.0.1.
#include "OvProtoChannel.h"

#include <memory>

#include <gtest/gtest.h>

#include "OvCreateChanState.h"
#include "OvEmptyMessage.h"
#include "OvHelloResponse.h"
#include "OvLogManager.h"
#include "OvPeerLimits.h"
#include "OvLoginResult.h"
#include "OvProtoTestPeers.h"
#include "OvProtocolManager.h"
#include "OvResponseHandlerT.h"
#include "OvServedChannels.h"
#include "OvTaskGroup.h"
#include "OvTestLogCapture.h"
#include "OvTestPatience.h"
#include "OvTestTimerClock.h"

namespace {

// Used both to prepare the server in SetUp and as the agent name in the hello responses built by
// hand further down.
const wchar_t* const kServiceAgent = L"ProtoTestAgent";

// The one reply to a request sent by hand: its header, and its body when the
// body is a Msg.
template <class Msg>
struct Reply {
    // Counted down as the last step of either handler callback, so once the wait succeeds the
    // header, and the body if there is one, are already in place.
    OvCountdown done{1};
    OvMessageHeader header;
    std::unique_ptr<Msg> body;
};

// Copies whichever answer arrives into a Reply that it does not own. The Reply sits on the test's
// stack and has to outlive the pending request, because only a raw pointer is kept.
template <class Msg>
class ReplyHandler : public OvResponseHandlerT<OvProtoChannel, Msg> {
public:
    ReplyHandler(const wchar_t* type, OvProtoChannel* channel, Reply<Msg>* reply)
        : OvResponseHandlerT<OvProtoChannel, Msg>(type, channel), m_reply(reply)
    {
    }
    void handle(const OvMessageHeader& header, std::unique_ptr<Msg> message, OvConnection&) override
    {
        m_reply->header = header;
        m_reply->body = std::move(message);
        m_reply->done.countDown();
    }
    // A refusal lands here and leaves the body null, so tests tell the two outcomes apart by the
    // header's status and by whether a body exists.
    void handleErrorResponse(const OvMessageHeader& header, OvConnection&) override
    {
        m_reply->header = header;
        m_reply->done.countDown();
    }

private:
    Reply<Msg>* m_reply;
};

// Sends a request on the protocol channel of the end and waits for its reply.
template <class Msg>
void ask(const OvConnectionRef& end, const OvObject& body, const wchar_t* type, Reply<Msg>& reply)
{
    OvProtoChannel& proto = OvProtoTestPeers::proto(end);
    proto.sendRequest(proto.makeMessage(body, type, 0, 0), std::make_unique<ReplyHandler<Msg>>(type, &proto, &reply),
                      end.get(), true);
    // A fatal assertion leaves only this function, not the calling test, so a caller that
    // dereferences the body asserts on it first.
    ASSERT_TRUE(reply.done.timedWait(testDeadline()));
}

// Holds the login handler and both connection ends. Each test makes its own peers as a local, so
// the peers are gone before m_login, whose address they were given, is destroyed.
class ProtoServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ovProtoTestPrepareServer(kServiceAgent, {1, 2, 3, 4});
    }
    // The list of served types is process-wide. Clearing it keeps a type allowed in one test from
    // being accepted in the next.
    void TearDown() override { OvServedChannels::instance().clear(); }

    // A logged-in pair.
    void login(OvProtoTestPeers& peers)
    {
        // The result is awaited only after the server end has been accepted, since the login needs
        // both ends. Exactly one result, a success, must have been reported.
        m_client = peers.connect(&m_login);
        m_server = peers.accept();
        ASSERT_TRUE(m_client && m_server);
        ASSERT_TRUE(m_login.waitForResults(1));
        ASSERT_EQ(std::vector<int32_t>{LOGIN_SUCCESS}, m_login.results());
    }

    // Fills only the id and the type, the two values the creation tests vary to provoke a refusal.
    OvCreateChanState create(uint32_t id, const OvString& type)
    {
        OvCreateChanState request;
        request.channelID = id;
        request.objectType = type;
        return request;
    }

    OvProtoTestLoginHandler m_login{{L"alice", L"secret"}};
    OvConnectionRef m_client;
    OvConnectionRef m_server;
};

// With 1.5 as the known version, the same major with a lower minor (1.4) is OPTIONAL and an equal
// or higher minor (1.5, 1.6) is OK. Another major is MANDATORY whether newer or older (2.0, 0.9),
// and so is an empty or unregistered name.
TEST_F(ProtoServiceTest, AgentVersionsAreGradedAgainstTheLatestKnown)
{
    OvProtocolManager::instance().addCapability(
        OvCapability(OvCapability::kAgentKey, L"GradedAgent", OvVersion(1, 5), OvCapability::OK));
    struct Case {
        const wchar_t* name;
        uint8_t major;
        uint8_t minor;
        uint8_t expected;
    } cases[] = {
        {L"GradedAgent", 1, 4, OvCapability::OPTIONAL}, {L"GradedAgent", 1, 5, OvCapability::OK},
        {L"GradedAgent", 1, 6, OvCapability::OK},       {L"GradedAgent", 2, 0, OvCapability::MANDATORY},
        {L"GradedAgent", 0, 9, OvCapability::MANDATORY}, {L"", 1, 5, OvCapability::MANDATORY},
        {L"UnknownAgent", 1, 5, OvCapability::MANDATORY},
    };
    for (const Case& c : cases) {
        // The input already carries MANDATORY, so an OK or OPTIONAL result can only come from the
        // grading. Key and name must come back unchanged.
        const OvCapability graded = OvProtoChannel::checkAgentVersion(
            OvCapability(OvCapability::kAgentKey, c.name, OvVersion(c.major, c.minor), OvCapability::MANDATORY));
        EXPECT_EQ(c.expected, graded.getUpdateStatus()) << c.name << " " << int(c.major) << "." << int(c.minor);
        EXPECT_EQ(OvString(OvCapability::kAgentKey), graded.getKey());
        EXPECT_EQ(OvString(c.name), graded.getName());
    }
}

TEST_F(ProtoServiceTest, HeartbeatsStartAtSixtySecondsThenTakeTheServersInterval)
{
    OvProtoTestPeers peers;
    // Holding the login stops the handshake part way, which leaves time to read the starting
    // interval before the server's value replaces it.
    m_login.hold();
    m_client = peers.connect(&m_login);
    ASSERT_TRUE(m_login.asked().timedWait(testDeadline()));
    EXPECT_EQ(60, m_client->getHeartbeatInterval().sec());
    m_login.release();
    m_server = peers.accept();
    ASSERT_TRUE(m_login.waitForResults(1));
    EXPECT_EQ(OvProtocolManager::instance().getHeartbeatInterval(), m_client->getHeartbeatInterval().sec());
    // The accepting end sends none; silence for interval + 60 s closes it.
    EXPECT_EQ(ACE_Time_Value::zero, m_server->getHeartbeatInterval());
    EXPECT_EQ(OvProtocolManager::instance().getHeartbeatInterval() + 60, m_server->getIdleTimeout().sec());
    EXPECT_EQ(ACE_Time_Value::zero, m_client->getIdleTimeout());
}

TEST_F(ProtoServiceTest, HeartbeatsKeepALoggedInClientUpAndASilentOneIsDroppedAfterTheIdleTimeout)
{
    const OvString kSent = L"Sending heartbeat request to ";
    const OvString kAnswered = L"received heartbeat response";
    // The clock and the log capture are declared before the peers, so they are in place when the
    // connection opens and are destroyed after it.
    OvTestTimerClock clock;
    OvTestLogCapture capture(ovGetLogger(L"framework.protochannel"), 8);
    OvProtoTestPeers peers(1);
    login(peers);
    const ACE_Time_Value interval(OvProtocolManager::instance().getHeartbeatInterval());

    // The first heartbeat is due 60 s after the open, not before.
    clock.advance(ACE_Time_Value(59));
    // The round trip travels behind anything the client sent during the 59 seconds, so the missing
    // log line means no heartbeat went out rather than that it was still on its way.
    ASSERT_TRUE(OvProtoTestPeers::roundTrip(m_client));
    EXPECT_FALSE(capture.contains(kSent));
    clock.advance(ACE_Time_Value(1));
    ASSERT_TRUE(capture.waitForCount(kAnswered, 1));

    // Then one per server interval; each keeps the accepting end's idle
    // time-out (interval + 60 s) from running out, hours on end.
    for (size_t beat = 2; beat <= 6; ++beat) {
        clock.advance(interval);
        ASSERT_TRUE(capture.waitForCount(kAnswered, beat)) << "heartbeat " << beat;
    }
    EXPECT_EQ(0u, peers.supervisor().teardowns());

    // The client falls silent after the heartbeat already due; the
    // accepting end gives up interval + 60 s after the last one.
    m_client->changeHeartbeatInterval(ACE_Time_Value(24 * 3600));
    clock.advance(interval);
    ASSERT_TRUE(capture.waitForCount(kAnswered, 7));
    // The seventh heartbeat was the last for 24 hours of clock time, so this step uses up the
    // whole idle time-out with nothing arriving. The single pair accounts for two teardowns.
    clock.advance(interval + ACE_Time_Value(60));
    ASSERT_TRUE(peers.supervisor().waitForTeardownsDone(2));
}

TEST_F(ProtoServiceTest, EitherEndAnswersAHeartbeatWithItsMessageId)
{
    OvProtoTestPeers peers;
    login(peers);
    // Iterates over pointers so that the fixture's own references are used rather than copies.
    for (const OvConnectionRef* end : {&m_client, &m_server}) {
        Reply<OvEmptyMessage> reply;
        OvProtoChannel& proto = OvProtoTestPeers::proto(*end);
        // Sent directly instead of through ask(), because the id that sendRequest returns is
        // needed to check that the answer carries the same one.
        const uint32_t id = proto.sendRequest(proto.makeStatusMessage(L"ov.heartbeat", 0, 0, 0, OvString()),
                                              std::make_unique<ReplyHandler<OvEmptyMessage>>(L"ov.heartbeat", &proto, &reply),
                                              end->get(), true);
        ASSERT_TRUE(reply.done.timedWait(testDeadline()));
        EXPECT_TRUE(reply.header.isResponse());
        EXPECT_EQ(id, reply.header.m_msgID);
        EXPECT_EQ(0u, reply.header.m_iStatus);
        EXPECT_TRUE(reply.header.m_strStatus.empty());
    }
}

TEST_F(ProtoServiceTest, CreationRequestsThatCannotBeHonouredAreRefused)
{
    OvProtoTestPeers peers;
    login(peers);
    // The accepted request comes first for a reason: it occupies id 7, which the "id in use" case
    // below relies on.
    Reply<OvCreateChanState> made;
    ask(m_client, create(7, L"OvProtoTestChannel"), L"ov.createchannel", made);
    ASSERT_TRUE(made.body);
    EXPECT_EQ(0u, made.header.m_iStatus);
    EXPECT_EQ(7u, made.body->channelID);
    EXPECT_EQ(L"OvProtoTestChannel", made.body->objectType);
    ASSERT_NE(nullptr, m_server->findChannel(7));
    EXPECT_EQ(OvMessageChannel::CHANSTATE_OPEN, m_server->findChannel(7)->getState());

    // Ids 0 and 0xFFFFFFFF are refused whatever the type. Id 8 is free, so its three cases can
    // fail only on the type, and the lookup after the loop shows that none of those refusals left
    // a channel behind.
    struct Case {
        uint32_t id;
        const wchar_t* type;
        uint32_t status;
        const wchar_t* text;
    } cases[] = {
        {0, L"OvProtoTestChannel", 4, L"bad id"},
        {0xFFFFFFFF, L"OvProtoTestChannel", 4, L"bad id"},
        {7, L"OvProtoTestChannel", 5, L"id in use"},
        {8, L"NoSuchType", 6, L"bad object type"},
        {8, L"OvMessageChannel", 6, L"bad object type"}, // registered, but not served
        {8, L"OvCreateChanState", 6, L"bad object type"},
    };
    for (const Case& c : cases) {
        Reply<OvCreateChanState> reply;
        ask(m_client, create(c.id, c.type), L"ov.createchannel", reply);
        // Narrows the wide type name one character at a time for the failure message, which is
        // enough for the ASCII names in this table.
        EXPECT_EQ(c.status, reply.header.m_iStatus) << c.id << " " << std::string(c.type, c.type + wcslen(c.type));
        EXPECT_EQ(OvString(c.text), reply.header.m_strStatus);
        EXPECT_FALSE(reply.body);
    }
    EXPECT_EQ(nullptr, m_server->findChannel(8));
}

TEST_F(ProtoServiceTest, NoChannelIsCreatedBeforeTheLogin)
{
    OvProtoTestPeers peers;
    // The protocol channel already carries requests while the login is held, so the creation
    // request reaches the server and must be turned down with status 7 instead of being queued.
    m_login.hold();
    m_client = peers.connect(&m_login);
    m_server = peers.accept();
    Reply<OvCreateChanState> reply;
    ask(m_client, create(1, L"OvProtoTestChannel"), L"ov.createchannel", reply);
    EXPECT_EQ(7u, reply.header.m_iStatus);
    EXPECT_EQ(nullptr, m_server->findChannel(1));
    // Lets the login finish before the test ends, so the peers are not taken down with the handler
    // still held.
    m_login.release();
    ASSERT_TRUE(m_login.waitForResults(1));
}

TEST_F(ProtoServiceTest, AClientCreatesOnlyTheTypesItServes)
{
    OvProtoTestPeers peers;
    login(peers);
    // The server asks the client: not on the client's list, refused.
    OvProtoTestChannel refused;
    // The channel is marked as initiator, added to the connection and given that connection before
    // connectChannel runs, which is what assigns its id.
    refused.setInitiator(true);
    m_server->addChannel(&refused);
    refused.setConnection(m_server.get());
    OvProtoTestPeers::proto(m_server).connectChannel(refused);
    // Ids chosen by the accepting end count down from -2, which is 0xFFFFFFFE unsigned, while the
    // connecting end counts up from 1, so the two cannot collide early on. The value -1 is
    // 0xFFFFFFFF, which creation refuses as a bad id.
    EXPECT_EQ(static_cast<uint32_t>(-2), refused.getChannelID());
    // A refusal fails the waiting channel instead of leaving it waiting.
    for (int i = 0; i < 2 && refused.getState() != OvMessageChannel::CHANSTATE_FAILED; ++i) {
        Reply<OvEmptyMessage> sync; // a round trip behind the refusal
        OvProtoChannel& proto = OvProtoTestPeers::proto(m_server);
        proto.sendRequest(proto.makeStatusMessage(L"ov.heartbeat", 0, 0, 0, OvString()),
                          std::make_unique<ReplyHandler<OvEmptyMessage>>(L"ov.heartbeat", &proto, &sync),
                          m_server.get(), true);
        ASSERT_TRUE(sync.done.timedWait(testDeadline()));
    }
    EXPECT_EQ(OvMessageChannel::CHANSTATE_FAILED, refused.getState());
    EXPECT_EQ(nullptr, m_client->findChannel(static_cast<uint32_t>(-2)));

    // Once the client serves the type, the server's next channel gets -3.
    OvServedChannels::instance().allow(true, L"OvProtoTestChannel");
    OvProtoTestChannel accepted;
    accepted.setInitiator(true);
    m_server->addChannel(&accepted);
    accepted.setConnection(m_server.get());
    OvProtoTestPeers::proto(m_server).connectChannel(accepted);
    ASSERT_TRUE(accepted.waitOpened());
    // The next id is -3 and not -2 again: a refused channel's id is not handed out a second time.
    EXPECT_EQ(static_cast<uint32_t>(-3), accepted.getChannelID());
    EXPECT_NE(nullptr, m_client->findChannel(static_cast<uint32_t>(-3)));
    // Both channels are locals declared after the peers and so are destroyed first. They are
    // closed here while the connection that refers to them still exists.
    refused.close(m_server.get(), false);
    accepted.close(m_server.get(), false);
}

TEST_F(ProtoServiceTest, AChannelClosedWhileQueuedIsNeverRequested)
{
    // Declared before the peers so that they outlive the connection, which holds plain pointers to
    // them.
    OvProtoTestChannel dropped, kept;
    OvProtoTestPeers peers;
    m_login.hold();
    m_client = peers.connect(&m_login);
    m_server = peers.accept();
    // With the login held, connectChannel cannot request anything yet, so both channels wait in
    // the queue, the dropped one ahead of the kept one.
    for (OvProtoTestChannel* channel : {&dropped, &kept}) {
        channel->setInitiator(true);
        m_client->addChannel(channel);
        channel->setConnection(m_client.get());
        OvProtoTestPeers::proto(m_client).connectChannel(*channel);
    }
    dropped.close(nullptr, true);
    // Left alone once closed.
    OvProtoTestPeers::proto(m_client).connectChannel(dropped);
    EXPECT_EQ(OvMessageChannel::CHANSTATE_CLOSED, dropped.getState());
    m_login.release();
    ASSERT_TRUE(kept.waitOpened());
    // The kept channel gets the first id although it was queued second, so the closed channel used
    // up neither a request nor an id.
    EXPECT_EQ(1u, kept.getChannelID());
    EXPECT_EQ(OvMessageChannel::CHANSTATE_CLOSED, dropped.getState());
}

// Channels the peer had this end create are freed once closed, and a
// connection holds only so many open at once: the next is refused with the
// reason, the connection stays usable, and a channel closed makes room.
TEST_F(ProtoServiceTest, ClosedPeerChannelsAreReleasedAndOpenOnesAreCapped)
{
    // The limits are process-wide, so the previous values are kept and put back at the end. The
    // lower cap is set before the connection is opened.
    const OvPeerLimits::Values saved = OvPeerLimits::get();
    OvPeerLimits::Values limits = saved;
    limits.maxChannelsPerConnection = 4;
    OvPeerLimits::set(limits);
    OvProtoTestPeers peers;
    login(peers);
    OvProtoChannel& serverProto = OvProtoTestPeers::proto(m_server);
    // Runs the same steps as any initiating channel and returns whether it opened, which lets the
    // caller add the loop index to a failure.
    auto open = [&](OvProtoTestChannel& channel) {
        channel.setInitiator(true);
        m_client->addChannel(&channel);
        channel.setConnection(m_client.get());
        OvProtoTestPeers::proto(m_client).connectChannel(channel);
        return channel.waitOpened();
    };
    // The order matters: the round trip makes sure the server has handled the closes, and only
    // then is there release work in the task group to wait for. Waiting on the group first could
    // find it empty.
    auto settle = [&] {
        // Everything the client sent has been handled, and the releases ran.
        ASSERT_TRUE(OvProtoTestPeers::roundTrip(m_client));
        serverProto.getTaskGroup()->waitForAllTasks();
    };

    // Fifty channels one after another under a cap of four: if closed channels went on counting,
    // the opens would soon be refused.
    for (int i = 0; i < 50; ++i) {
        OvProtoTestChannel channel;
        ASSERT_TRUE(open(channel)) << i;
        channel.close(nullptr, true);
    }
    settle();
    EXPECT_EQ(0u, serverProto.getCreatedChannelCount());

    // Each channel is allocated separately so that its address stays put when the vector grows;
    // the connection keeps the pointer passed to addChannel.
    std::vector<std::unique_ptr<OvProtoTestChannel>> held;
    for (uint32_t i = 0; i < limits.maxChannelsPerConnection; ++i) {
        held.push_back(std::make_unique<OvProtoTestChannel>());
        ASSERT_TRUE(open(*held.back())) << i;
    }
    // Four channels are open, so this request would be the fifth. It is sent by hand with an id
    // far from those the client has reached, and no client channel object is involved.
    Reply<OvCreateChanState> refused;
    ask(m_client, create(1000, L"OvProtoTestChannel"), L"ov.createchannel", refused);
    EXPECT_EQ(8u, refused.header.m_iStatus);
    EXPECT_EQ(OvString(L"too many channels"), refused.header.m_strStatus);
    EXPECT_EQ(nullptr, m_server->findChannel(1000));

    held.front()->close(nullptr, true);
    settle();
    // Closing one of the four leaves three, and the request for id 1001 then takes the freed
    // place.
    EXPECT_EQ(limits.maxChannelsPerConnection - 1, serverProto.getCreatedChannelCount());
    Reply<OvCreateChanState> made;
    ask(m_client, create(1001, L"OvProtoTestChannel"), L"ov.createchannel", made);
    EXPECT_EQ(0u, made.header.m_iStatus);
    EXPECT_NE(nullptr, m_server->findChannel(1001));
    // Closes the channels while the peers still exist, since the vector is destroyed before them.
    // The first was closed earlier and goes through close a second time.
    for (auto& channel : held)
        channel->close(nullptr, true);
    OvPeerLimits::set(saved);
}

// The server chooses the heartbeat interval, but not below the floor: a
// smaller one (0 would keep the client's event loop busy sending) is
// refused with a warning and the floor is used.
TEST_F(ProtoServiceTest, AHeartbeatIntervalBelowTheFloorIsRaisedToIt)
{
    OvTestLogCapture capture(ovGetLogger(L"framework.protochannel"), 5);
    OvProtoTestPeers peers;
    m_login.hold();
    m_client = peers.connect(&m_login);
    m_server = peers.accept();
    ASSERT_TRUE(m_login.asked().timedWait(testDeadline()));
    // The floor itself is allowed: 59 becomes 60, 60 stays as it is, and 300 passes through
    // unchanged.
    struct Case {
        uint32_t offered;
        int used;
    } cases[] = {{0, 60}, {1, 60}, {59, 60}, {60, 60}, {300, 300}};
    for (const Case& c : cases) {
        OvHelloResponse response;
        response.heartbeatInterval = c.offered;
        response.hashAlgorithm = static_cast<uint32_t>(OvProtocolManager::instance().getHashAlgorithm());
        response.nonce = {1, 2, 3, 4};
        response.salt = {5, 6};
        response.agentInfo = OvCapability(OvCapability::kAgentKey, kServiceAgent, OvVersion(1, 5), OvCapability::OK);
        // The response is handed straight to the client's handler, without the network, so the new
        // interval can be read as soon as the call returns. The held login keeps the real
        // handshake from finishing meanwhile.
        OvProtoTestPeers::proto(m_client).handleHelloResponse(response, *m_client);
        EXPECT_EQ(c.used, m_client->getHeartbeatInterval().sec()) << c.offered;
    }
    EXPECT_TRUE(capture.contains(L"Heartbeat interval of 0 seconds"));
    EXPECT_TRUE(capture.contains(L"below the minimum of 60 seconds"));
    m_login.release();
}

// Last: the wildcard stays in the process-wide table.
TEST_F(ProtoServiceTest, WithTheAgentWildcardEveryAgentIsOk)
{
    OvProtocolManager::instance().addCapability(
        OvCapability(OvCapability::kAgentKey, L"*", OvVersion(3, 0), OvCapability::OK));
    for (const wchar_t* name : {L"GradedAgent", L"AnyOther"}) {
        // Version 0.1 would be MANDATORY for GradedAgent under the earlier 1.5 entry, so OK shows
        // that the wildcard takes precedence. The result carries a default version, neither the
        // wildcard's 3.0 nor the 0.1 passed in.
        const OvCapability graded = OvProtoChannel::checkAgentVersion(
            OvCapability(OvCapability::kAgentKey, name, OvVersion(0, 1), OvCapability::MANDATORY));
        EXPECT_EQ(OvCapability::OK, graded.getUpdateStatus());
        EXPECT_EQ(OvVersion(), graded.getVersion());
    }
}

} // namespace
