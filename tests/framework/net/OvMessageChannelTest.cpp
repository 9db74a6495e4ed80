#include "OvMessageChannel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OvChannelConnector.h"
#include "OvChannelStatusListener.h"
#include "OvConnection.h"
#include "OvConnectionSetupState.h"
#include "OvBufCursor.h"
#include "OvEmptyMessage.h"
#include "OvFileHandler.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvObjectFactory.h"
#include "OvPlatformEvent.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvRecordExchangeT.h"
#include "OvRequestHandlerT.h"
#include "OvResponseHandlerT.h"
#include "OvTempDir.h"
#include "OvTestFileStorage.h"
#include "OvTestLogCapture.h"
#include "OvTestLoopback.h"
#include "OvTestPatience.h"
#include "OvTestProtoChannel.h"

namespace {

// Waits for values that other threads add.
template <class T>
class Collected {
public:
    void add(const T& value)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_values.push_back(value);
        m_changed.notify_all();
    }
    bool waitForCount(size_t n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kTestPatience, [&] { return m_values.size() >= n; });
    }
    bool waitFor(const T& value)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kTestPatience, [&] {
            for (const T& v : m_values)
                if (v == value)
                    return true;
            return false;
        });
    }
    std::vector<T> values()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_values;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<T> m_values;
};

// The body of the test requests: a text and how many replies to send.
class TestEcho : public OvObject {
public:
    TestEcho() = default;
    TestEcho(const OvString& text, uint32_t replies) : m_text(text), m_replies(replies) {}
    void exchange(OvExchangeContext& context) override
    {
        OvObject::exchange(context);
        OvRecordExchangeT<OvString>::exchange(m_text, "text", context);
        OvRecordExchangeT<uint32_t>::exchange(m_replies, "replies", context);
    }
    OvString m_text;
    uint32_t m_replies = 1;
};
// A registered type derived from the handlers' message class.
class TestEchoLoud : public TestEcho {
public:
    using TestEcho::TestEcho;
};
// A body type nobody registered.
class TestUnregistered : public OvObject {};

OvObjectFactoryT<TestEcho> s_echoFactory(L"TestEcho", L"OvObject");
OvObjectFactoryT<TestEchoLoud> s_loudFactory(L"TestEchoLoud", L"TestEcho");

const wchar_t* const kEcho = L"test.echo";

class TestChannel;

// Answers "test.echo" with the body, as many times as it asks; a text of
// "refuse" is answered with status 3, "wrongtype" first with a reply of
// another type.
class EchoHandler : public OvRequestHandlerT<TestChannel, TestEcho> {
public:
    explicit EchoHandler(TestChannel* channel);
    void handle(const OvMessageHeader& header, std::unique_ptr<TestEcho> body, OvConnection& connection) override;
    Collected<uint32_t> requestIds;
    Collected<OvString> bodyTypes;
};

class TestChannel : public OvMessageChannel {
public:
    TestChannel() : m_echo(this) { registerRequestHandler(&m_echo); }
    ~TestChannel() override { close(nullptr, true); }
    EchoHandler& echo() { return m_echo; }
    std::atomic<int> closes{0};

protected:
    void handleClose() override { ++closes; }

private:
    EchoHandler m_echo;
};

EchoHandler::EchoHandler(TestChannel* channel) : OvRequestHandlerT(kEcho, channel) {}

void EchoHandler::handle(const OvMessageHeader& header, std::unique_ptr<TestEcho> body, OvConnection& connection)
{
    requestIds.add(header.m_msgID);
    bodyTypes.add(body->getObjectType().getName());
    if (body->m_text == L"refuse") {
        m_channel->sendMessage(m_channel->makeStatusMessage(header.m_strType, OvMessageHeader::kFlagResponse,
                                                            header.m_msgID, 3, L"refused"),
                               &connection, true);
        return;
    }
    if (body->m_text == L"wrongtype")
        m_channel->sendMessage(m_channel->makeMessage(*body, L"test.other", OvMessageHeader::kFlagResponse,
                                                      header.m_msgID),
                               &connection, true);
    for (uint32_t i = 0; i < body->m_replies; ++i)
        m_channel->sendMessage(m_channel->makeMessage(*body, header.m_strType, OvMessageHeader::kFlagResponse,
                                                      header.m_msgID),
                               &connection, true);
}

// What one request's replies did.
struct Outcome {
    Collected<uint32_t> replyIds;
    Collected<uint32_t> failures; // statuses
    Collected<int> closed;
    Collected<OvString> failureTexts;
};

// Records replies; removes itself after the first unless told to stay.
class EchoReplyHandler : public OvResponseHandlerT<TestChannel, TestEcho> {
public:
    EchoReplyHandler(TestChannel* channel, Outcome& outcome, bool stay = false, bool typedFailure = true)
        : OvResponseHandlerT(kEcho, channel), m_outcome(outcome), m_stay(stay), m_typedFailure(typedFailure)
    {
    }
    void handle(const OvMessageHeader& header, std::unique_ptr<TestEcho>, OvConnection&) override
    {
        m_outcome.replyIds.add(header.m_msgID);
        if (!m_stay)
            m_channel->removeResponseHandler(header.m_msgID);
    }
    void handleErrorResponse(const OvMessageHeader& header, OvConnection& connection) override
    {
        if (!m_typedFailure) {
            OvResponseHandlerT::handleErrorResponse(header, connection);
            return;
        }
        m_outcome.failureTexts.add(header.m_strStatus);
        m_outcome.failures.add(header.m_iStatus);
    }
    void notifyClose() override { m_outcome.closed.add(1); }

private:
    Outcome& m_outcome;
    bool m_stay;
    bool m_typedFailure;
};

class StateRecorder : public OvChannelStatusListener {
public:
    StateRecorder() : OvChannelStatusListener(static_cast<OvTaskManager*>(nullptr)) {}
    ~StateRecorder() override { stopStatusDelivery(); }
    void handleChannelStatus(int state) override { states.add(state); }
    Collected<int> states;
};

class ChannelErrorListener : public OvPlatformEventListener {
public:
    ChannelErrorListener() : OvPlatformEventListener(static_cast<OvTaskManager*>(nullptr)) { attach(); }
    ~ChannelErrorListener() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* event) override { return event->getName() == L"channel"; }
    void handleEvent(OvPlatformEvent* event) override
    {
        if (auto* error = dynamic_cast<OvMessageChannelErrorEvent*>(event))
            statuses.add(error->getStatusCode());
    }
    Collected<uint32_t> statuses;
};

void attach(OvMessageChannel& channel, const OvConnectionRef& connection, uint32_t id, bool initiator)
{
    channel.setChannelID(id);
    channel.setInitiator(initiator);
    connection->addChannel(&channel);
    channel.setConnection(connection.get());
}

std::unique_ptr<OvMessage> echoRequest(TestChannel& channel, const OvObject& body)
{
    return channel.makeMessage(body, kEcho, 0, 0);
}

// Each reply sends the next request from inside its handler, on whatever
// connection the channel has at that moment.
class ChainReplyHandler : public OvResponseHandlerT<TestChannel, TestEcho> {
public:
    ChainReplyHandler(TestChannel* channel, Collected<uint32_t>& replies)
        : OvResponseHandlerT(kEcho, channel), m_replies(replies)
    {
    }
    void handle(const OvMessageHeader& header, std::unique_ptr<TestEcho>, OvConnection&) override
    {
        m_replies.add(header.m_msgID);
        m_channel->removeResponseHandler(header.m_msgID);
        m_channel->sendRequest(echoRequest(*m_channel, TestEcho(L"next", 1)),
                               std::make_unique<ChainReplyHandler>(m_channel, m_replies), nullptr, true);
    }

private:
    Collected<uint32_t>& m_replies;
};

// Two real connection ends on loopback with one channel, id 4, at each end:
// the client's is the initiator.
class OvMessageChannelTest : public testing::Test {
protected:
    OvMessageChannelTest() : m_loop(false) { std::tie(m_client, m_server) = m_loop.connectPair(); }
    ~OvMessageChannelTest() override
    {
        m_initiator.reset();
        m_acceptor.reset();
        m_client.reset();
        m_server.reset();
        EXPECT_TRUE(m_loop.closeAll());
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_client);
        ASSERT_TRUE(m_server);
        m_initiator = std::make_unique<TestChannel>();
        m_acceptor = std::make_unique<TestChannel>();
        attach(*m_initiator, m_client, 4, true);
        attach(*m_acceptor, m_server, 4, false);
        m_acceptor->handleOpened(*m_server);
    }

    OvTestLoopback m_loop;
    OvConnectionRef m_client;
    OvConnectionRef m_server;
    // Outlive the channels, whose close tells the handlers still waiting.
    Outcome& outcome()
    {
        m_outcomes.emplace_back();
        return m_outcomes.back();
    }

    StateRecorder m_initiatorStates;
    StateRecorder m_acceptorStates;
    std::deque<Outcome> m_outcomes;
    std::unique_ptr<TestChannel> m_initiator;
    std::unique_ptr<TestChannel> m_acceptor;
};

TEST_F(OvMessageChannelTest, RequestIdsRunUpFromTheInitiatorAndDownFromTheAcceptorRepliesEchoThem)
{
    m_initiator->registerStatusListener(&m_initiatorStates);
    // Requests made before the channel opens wait for it, in order.
    m_initiator->setState(OvMessageChannel::CHANSTATE_REQUESTED);
    Outcome& out = outcome();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(m_initiator->sendRequest(echoRequest(*m_initiator, TestEcho(L"hi", 1)),
                                               std::make_unique<EchoReplyHandler>(m_initiator.get(), out), nullptr,
                                               true));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), ids);
    EXPECT_EQ(3u, m_initiator->getResponseHandlerCount());
    m_initiator->handleOpened(*m_client);
    ASSERT_TRUE(m_initiatorStates.states.waitFor(OvMessageChannel::CHANSTATE_OPEN));

    ASSERT_TRUE(out.replyIds.waitForCount(3));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), m_acceptor->echo().requestIds.values());
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), out.replyIds.values());

    // The acceptor counts down; a handler that stays hears every reply.
    Outcome& back = outcome();
    const uint32_t first = m_acceptor->sendRequest(echoRequest(*m_acceptor, TestEcho(L"twice", 2)),
                                                   std::make_unique<EchoReplyHandler>(m_acceptor.get(), back, true),
                                                   nullptr, true);
    const uint32_t second = m_acceptor->sendRequest(echoRequest(*m_acceptor, TestEchoLoud(L"loud", 1)),
                                                    std::make_unique<EchoReplyHandler>(m_acceptor.get(), back),
                                                    nullptr, true);
    EXPECT_EQ(static_cast<uint32_t>(-1), first);
    EXPECT_EQ(static_cast<uint32_t>(-2), second);
    ASSERT_TRUE(back.replyIds.waitForCount(3));
    EXPECT_EQ((std::vector<uint32_t>{first, first, second}), back.replyIds.values());
    // The derived body type is handled as the handler's class.
    EXPECT_EQ((std::vector<OvString>{L"TestEcho", L"TestEchoLoud"}), m_initiator->echo().bodyTypes.values());
    EXPECT_EQ(0u, m_initiator->getResponseHandlerCount());
    EXPECT_EQ(1u, m_acceptor->getResponseHandlerCount());
    m_initiator->removeStatusListener(&m_initiatorStates);
}

// The request and its reply are each written by one end and read by the
// other, all after the listener attached, so at least two reads and two
// writes reach it. Without a listener the connections build no network
// event at all, and the channel works the same.
TEST_F(OvMessageChannelTest, ReadsAndWritesReachANetworkListenerWhileOneListens)
{
    struct Tally : OvPlatformEventListener {
        Tally() : OvPlatformEventListener(static_cast<OvTaskManager*>(nullptr)) { attach(); }
        ~Tally() override { detach(); }
        bool acceptsEvent(OvPlatformEvent* e) override { return dynamic_cast<OvNetworkEvent*>(e) != nullptr; }
        void handleEvent(OvPlatformEvent* e) override
        {
            auto* network = static_cast<OvNetworkEvent*>(e);
            std::lock_guard<std::mutex> guard(lock);
            (network->isIncoming() ? in : out) += network->getBytes();
            ++(network->isIncoming() ? reads : writes);
            changed.notify_all();
        }
        std::mutex lock;
        std::condition_variable changed;
        uint64_t in = 0, out = 0;
        int reads = 0, writes = 0;
    };
    OvPlatformEventManager* events = OvPlatformEventManager::instance();
    ASSERT_FALSE(events->hasNetworkListeners());
    m_initiator->handleOpened(*m_client);
    {
        Tally tally;
        EXPECT_TRUE(events->hasNetworkListeners());
        Outcome& out = outcome();
        m_initiator->sendRequest(echoRequest(*m_initiator, TestEcho(L"counted", 1)),
                                 std::make_unique<EchoReplyHandler>(m_initiator.get(), out), nullptr, true);
        ASSERT_TRUE(out.replyIds.waitForCount(1));
        std::unique_lock<std::mutex> guard(tally.lock);
        EXPECT_TRUE(tally.changed.wait_for(guard, kTestPatience, [&] {
            return tally.reads >= 2 && tally.writes >= 2;
        })) << tally.reads << " reads, " << tally.writes << " writes";
        EXPECT_GT(tally.in, 0u);
        EXPECT_GT(tally.out, 0u);
    }
    EXPECT_FALSE(events->hasNetworkListeners());
    // Still answered with nobody listening.
    Outcome& unheard = outcome();
    m_initiator->sendRequest(echoRequest(*m_initiator, TestEcho(L"unheard", 1)),
                             std::make_unique<EchoReplyHandler>(m_initiator.get(), unheard), nullptr, true);
    ASSERT_TRUE(unheard.replyIds.waitForCount(1));
}

TEST_F(OvMessageChannelTest, ReplyOfAnotherTypeIsNotDelivered)
{
    m_initiator->handleOpened(*m_client);
    OvTestLogCapture capture(ovGetLogger(L"framework.messagechannel"), 5);
    Outcome& out = outcome();
    m_initiator->sendRequest(echoRequest(*m_initiator, TestEcho(L"wrongtype", 1)),
                             std::make_unique<EchoReplyHandler>(m_initiator.get(), out, true), nullptr, true);
    // The matching reply follows the mismatched one on the same connection.
    ASSERT_TRUE(out.replyIds.waitForCount(1));
    EXPECT_EQ(1u, out.replyIds.values().size());
    EXPECT_EQ(1u, m_initiator->getResponseHandlerCount());
    EXPECT_TRUE(capture.contains(L"Mismatched response: pmsg type test.other, hdlr type test.echo"));
}

TEST_F(OvMessageChannelTest, ErrorReplyEndsTheWaitingRequestAndPublishesTheEvent)
{
    m_initiator->handleOpened(*m_client);
    ChannelErrorListener events;
    Outcome& typed = outcome();
    Outcome& plain = outcome();
    m_initiator->sendRequest(echoRequest(*m_initiator, TestEcho(L"refuse", 1)),
                             std::make_unique<EchoReplyHandler>(m_initiator.get(), typed), nullptr, true);
    // A handler that knows nothing of failures is released as on a close.
    m_initiator->sendRequest(echoRequest(*m_initiator, TestEcho(L"refuse", 1)),
                             std::make_unique<EchoReplyHandler>(m_initiator.get(), plain, false, false), nullptr,
                             true);
    ASSERT_TRUE(typed.failures.waitForCount(1));
    EXPECT_EQ(3u, typed.failures.values()[0]);
    EXPECT_EQ((std::vector<OvString>{L"refused"}), typed.failureTexts.values());
    ASSERT_TRUE(plain.closed.waitForCount(1));
    EXPECT_TRUE(typed.replyIds.values().empty());
    EXPECT_EQ(0u, m_initiator->getResponseHandlerCount());
    ASSERT_TRUE(events.statuses.waitForCount(2));
    EXPECT_EQ((std::vector<uint32_t>{3, 3}), events.statuses.values());
}

TEST_F(OvMessageChannelTest, ClosingTwiceSendsOneCloseRequestAndThePeerEndsClosed)
{
    m_initiator->registerStatusListener(&m_initiatorStates);
    m_acceptor->registerStatusListener(&m_acceptorStates);
    m_initiator->handleOpened(*m_client);
    Outcome& pending = outcome();
    // A request in flight is released by the close; it may or may not have
    // been answered first.
    m_initiator->sendRequest(echoRequest(*m_initiator, TestEcho(L"late", 0)),
                             std::make_unique<EchoReplyHandler>(m_initiator.get(), pending), nullptr, true);
    OvTestLogCapture capture(ovGetLogger(L"framework.messagechannel"), 8);
    m_initiator->close(nullptr, true);
    m_initiator->close(nullptr, true);
    EXPECT_EQ(OvMessageChannel::CHANSTATE_CLOSED, m_initiator->getState());
    EXPECT_EQ(1u, pending.closed.values().size());
    EXPECT_EQ(nullptr, m_client->findChannel(4));

    ASSERT_TRUE(m_acceptorStates.states.waitFor(OvMessageChannel::CHANSTATE_CLOSED));
    EXPECT_EQ(OvMessageChannel::CHANSTATE_CLOSED, m_acceptor->getState());
    EXPECT_EQ(nullptr, m_server->findChannel(4));
    // Having left, neither end holds its connection any more: the protocol
    // channel that created the peer's end closes it again when its
    // connection is destroyed, and must not reach that connection then.
    EXPECT_FALSE(m_initiator->getConnection());
    const auto patience = std::chrono::steady_clock::now() + kTestPatience;
    while (m_acceptor->getConnection() && std::chrono::steady_clock::now() < patience)
        std::this_thread::yield();
    EXPECT_FALSE(m_acceptor->getConnection());
    ASSERT_TRUE(m_initiatorStates.states.waitForCount(2));
    EXPECT_EQ((std::vector<int>{OvMessageChannel::CHANSTATE_OPEN, OvMessageChannel::CHANSTATE_CLOSED}),
              m_initiatorStates.states.values());

    size_t closeRequestsSent = 0;
    size_t closeRequestsReceived = 0;
    for (const OvString& line : capture.messages()) {
        if (line.find(L"sendMessage [") == 0 && line.find(L"m_strType='ov.proto.close'") != OvString::npos)
            ++closeRequestsSent;
        if (line.find(L"Received close channel request for channel 4") == 0)
            ++closeRequestsReceived;
    }
    EXPECT_EQ(1u, closeRequestsSent);
    EXPECT_EQ(1u, closeRequestsReceived);

    // Messages to a closed channel are dropped.
    m_initiator->sendMessage(echoRequest(*m_initiator, TestEcho(L"gone", 1)), nullptr, true);
    EXPECT_TRUE(capture.contains(L"sendMessage - channel closed.  Dropping message"));
    m_initiator->removeStatusListener(&m_initiatorStates);
    m_acceptor->removeStatusListener(&m_acceptorStates);
}

// A close request or a connection failure handled on one thread while the
// channel closes on another (its connection lost) must find it closed for
// good: reopened, the channel would run its close a second time, at once
// with the first.
TEST_F(OvMessageChannelTest, AClosedChannelStaysClosedAndClosesOnce)
{
    m_acceptor->close(nullptr, false);
    ASSERT_EQ(1, m_acceptor->closes.load());
    // What the peer's close request does, then what a failed login does.
    m_acceptor->setState(OvMessageChannel::CHANSTATE_CLOSING);
    m_acceptor->close(m_server.get(), true);
    m_acceptor->markFailed();
    m_acceptor->setState(OvMessageChannel::CHANSTATE_FAILED);
    m_acceptor->close(nullptr, false);
    EXPECT_EQ(OvMessageChannel::CHANSTATE_CLOSED, m_acceptor->getState());
    EXPECT_EQ(1, m_acceptor->closes.load());
}

// What the protocol channel does with a refused creation: the waiting
// creation request's handler hears the failure and fails the channel.
TEST_F(OvMessageChannelTest, RefusedCreationFailsTheRequestedChannelAndTellsItsListeners)
{
    class CreateRefuser : public OvRequestHandlerT<TestChannel, OvEmptyMessage> {
    public:
        explicit CreateRefuser(TestChannel* channel) : OvRequestHandlerT(L"ov.createchannel", channel) {}
        void handle(const OvMessageHeader& header, std::unique_ptr<OvEmptyMessage>, OvConnection& connection) override
        {
            m_channel->sendMessage(m_channel->makeStatusMessage(header.m_strType, OvMessageHeader::kFlagResponse,
                                                                header.m_msgID, 6, L"bad object type"),
                                   &connection, true);
        }
    };
    class CreateReplyHandler : public OvResponseHandlerT<TestChannel, OvEmptyMessage> {
    public:
        CreateReplyHandler(TestChannel* channel, OvMessageChannel& target)
            : OvResponseHandlerT(L"ov.createchannel", channel), m_target(target)
        {
        }
        void handle(const OvMessageHeader&, std::unique_ptr<OvEmptyMessage>, OvConnection& connection) override
        {
            connection.openChannel(m_target.getChannelID());
        }
        void handleErrorResponse(const OvMessageHeader&, OvConnection&) override { m_target.markFailed(); }

    private:
        OvMessageChannel& m_target;
    };

    CreateRefuser refuser(m_acceptor.get());
    m_acceptor->registerRequestHandler(&refuser);
    m_initiator->handleOpened(*m_client);

    StateRecorder states;
    TestChannel wanted;
    wanted.registerStatusListener(&states);
    attach(wanted, m_client, 9, true);
    wanted.setState(OvMessageChannel::CHANSTATE_REQUESTED);
    m_initiator->sendRequest(m_initiator->makeStatusMessage(L"ov.createchannel", 0, 0, 0, OvString()),
                             std::make_unique<CreateReplyHandler>(m_initiator.get(), wanted), nullptr, true);
    ASSERT_TRUE(states.states.waitFor(OvMessageChannel::CHANSTATE_FAILED));
    EXPECT_EQ(OvMessageChannel::CHANSTATE_FAILED, wanted.getState());
    wanted.close(nullptr, false);
    wanted.removeStatusListener(&states);
}

// A handler that sends on the channel's current connection takes the
// channel's connection lock inside the handler lock, while the teardown of
// that connection handles the loss (which closes the channel, taking the
// handler lock): both run at once here, against a real peer that closes
// mid-stream, and must finish with the channel closed and detached.
TEST_F(OvMessageChannelTest, RepliesSendingTheNextRequestWhileThePeerClosesEndWithTheChannelClosed)
{
    StateRecorder states;
    m_initiator->registerStatusListener(&states);
    m_initiator->handleOpened(*m_client);
    Collected<uint32_t> replies;
    m_initiator->sendRequest(echoRequest(*m_initiator, TestEcho(L"first", 1)),
                             std::make_unique<ChainReplyHandler>(m_initiator.get(), replies), nullptr, true);
    ASSERT_TRUE(replies.waitForCount(50));
    m_server->close(0);
    ASSERT_TRUE(states.states.waitFor(OvMessageChannel::CHANSTATE_CLOSED));
    EXPECT_FALSE(m_initiator->getConnection());
    m_initiator->removeStatusListener(&states);
}

TEST_F(OvMessageChannelTest, RequestsAndRepliesNobodyHandlesAreLoggedAndDropped)
{
    m_initiator->handleOpened(*m_client);
    OvTestLogCapture capture(ovGetLogger(L"framework.messagechannel"), 8);
    m_initiator->sendMessage(m_initiator->makeStatusMessage(L"test.nobody", 0, 0, 0, OvString()), nullptr, true);
    m_acceptor->sendMessage(m_acceptor->makeMessage(TestEcho(L"unasked", 1), kEcho, OvMessageHeader::kFlagResponse, 99),
                            nullptr, true);
    // Each connection delivers in order: these round trips pass both.
    Outcome& there = outcome();
    Outcome& back = outcome();
    m_initiator->sendRequest(echoRequest(*m_initiator, TestEcho(L"sync", 1)),
                             std::make_unique<EchoReplyHandler>(m_initiator.get(), there), nullptr, true);
    m_acceptor->sendRequest(echoRequest(*m_acceptor, TestEcho(L"sync", 1)),
                            std::make_unique<EchoReplyHandler>(m_acceptor.get(), back), nullptr, true);
    ASSERT_TRUE(there.replyIds.waitForCount(1));
    ASSERT_TRUE(back.replyIds.waitForCount(1));
    const OvString peer = m_client->getPeerText();
    EXPECT_TRUE(capture.contains(L"Unhandled request type test.nobody from "));
    EXPECT_TRUE(capture.contains(L"Unmatched response (type test.echo id 99) from "));
    EXPECT_TRUE(capture.contains(L"Unmatched response type test.echo id 99 from "));
    m_initiator->removeResponseHandler(12345);
    EXPECT_TRUE(capture.contains(L"Attempted removal of unregistered response handler, ID 12345"));
}

TEST_F(OvMessageChannelTest, UnparsableBodyIsAnsweredWithStatusThreeThenTheConnectionCloses)
{
    m_initiator->handleOpened(*m_client);
    Outcome& out = outcome();
    m_initiator->sendRequest(m_initiator->makeMessage(TestUnregistered(), kEcho, 0, 0),
                             std::make_unique<EchoReplyHandler>(m_initiator.get(), out), nullptr, true);
    ASSERT_TRUE(out.failures.waitForCount(1));
    EXPECT_EQ(3u, out.failures.values()[0]);
    EXPECT_EQ((std::vector<OvString>{L"Could not parse message body"}), out.failureTexts.values());
    EXPECT_TRUE(m_acceptor->echo().requestIds.values().empty());
    // The receiving end then drops the connection, saying why.
    EXPECT_TRUE(OvTestLoopback::proto(m_server).lost().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
    OvTestInbox& told = OvTestLoopback::proto(m_client).inbox();
    ASSERT_TRUE(told.waitForMessages(1));
    const OvMessageHeader why = told.headers().back();
    EXPECT_EQ(OvString(L"ov_proto_error"), why.m_strType);
    EXPECT_EQ(7u, why.m_iStatus);
    EXPECT_EQ(OvString(L"Error parsing message"), why.m_strStatus);
}

// Takes the chunks of "GetFile" replies; the plain reply ends the transfer.
class ChunkTaker : public OvFileHandler {
public:
    explicit ChunkTaker(Collected<uint64_t>& taken, Collected<int>& done)
        : OvFileHandler(L"GetFile"), m_taken(taken), m_done(done)
    {
    }
    void handleResponse(OvMessage&, OvConnection&) override { m_done.add(1); }
    void handleFileChunk(OvMessage&, OvConnection&, OvBufCursor& cursor, uint64_t offset, uint64_t length) override
    {
        std::string bytes(length, '\0');
        cursor.readExact(bytes.data(), static_cast<uint32_t>(length));
        m_taken.add(offset + length);
    }

private:
    Collected<uint64_t>& m_taken;
    Collected<int>& m_done;
};

TEST_F(OvMessageChannelTest, FileChunksReachTheFileHandlerOfTheirIdOthersAreSkipped)
{
    OvTempDir dir;
    ovTestWriteFile(dir.file("payload"), std::string(100000, 'p'));
    OvTestFileStorage storage;
    storage.add(L"key", dir.file("payload"));
    m_initiator->handleOpened(*m_client);
    Collected<uint64_t> taken;
    Collected<int> done;
    const uint32_t id = m_initiator->sendRequest(m_initiator->makeStatusMessage(L"GetFile", 0, 0, 0, OvString()),
                                                 std::make_unique<ChunkTaker>(taken, done), nullptr, true);
    OvTestLogCapture capture(ovGetLogger(L"framework.messagechannel"), 8);
    m_acceptor->sendMessage(m_acceptor->makeFileMessage(OvEmptyMessage(), L"key", 0, 100000, id), nullptr, true);
    m_acceptor->sendMessage(m_acceptor->makeFileMessage(OvEmptyMessage(), L"key", 0, 5000, 77), nullptr, true);
    m_acceptor->sendMessage(
        m_acceptor->makeStatusMessage(L"GetFile", OvMessageHeader::kFlagResponse, id, 0, OvString()), nullptr, true);
    ASSERT_TRUE(done.waitForCount(1));
    // Chunk ends, in order; the last one ends the payload.
    const std::vector<uint64_t> ends = taken.values();
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(100000u, ends.back());
    for (size_t i = 1; i < ends.size(); ++i)
        EXPECT_LT(ends[i - 1], ends[i]);
    EXPECT_TRUE(capture.contains(L"because response handler for channel is missing. Throwing "));
    m_initiator->removeResponseHandler(id);
}

// Keeps every chunk of "GetFile" payloads as it arrives: where it starts, how
// long it is, and the bytes; the plain reply that follows ends the test.
class PayloadKeeper : public OvFileHandler {
public:
    struct Chunk {
        uint64_t offset;
        uint64_t length;
        bool operator==(const Chunk& other) const { return offset == other.offset && length == other.length; }
    };

    PayloadKeeper(Collected<Chunk>& chunks, std::string& bytes, Collected<int>& done)
        : OvFileHandler(L"GetFile"), m_chunks(chunks), m_bytes(bytes), m_done(done)
    {
    }
    void handleResponse(OvMessage&, OvConnection&) override { m_done.add(1); }
    void handleFileChunk(OvMessage&, OvConnection&, OvBufCursor& cursor, uint64_t offset, uint64_t length) override
    {
        std::string bytes(length, '\0');
        cursor.readExact(bytes.data(), static_cast<uint32_t>(length));
        m_bytes += bytes; // the connection's thread only; read after done
        m_chunks.add({offset, length});
    }

private:
    Collected<Chunk>& m_chunks;
    std::string& m_bytes;
    Collected<int>& m_done;
};

// What a file reply delivers for the stored content, offset and byte count it
// was built with (count all ones: to the end of the file).
TEST_F(OvMessageChannelTest, FileReplyDeliversTheBytesFromItsOffsetAnEmptyOneAsOneEmptyChunk)
{
    struct Case {
        const char* name;
        std::string content;
        uint64_t offset;
        uint64_t count;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty file, count 0", "", 0, 0, ""},
        {"empty file, to the end", "", 0, UINT64_MAX, ""},
        {"whole file, to the end", "0123456789", 0, UINT64_MAX, "0123456789"},
        {"from an offset, to the end", "0123456789", 4, UINT64_MAX, "456789"},
        {"from an offset, fixed count", "0123456789", 4, 3, "456"},
        {"at the end, to the end", "0123456789", 10, UINT64_MAX, ""},
    };
    OvTempDir dir;
    OvTestFileStorage storage;
    m_initiator->handleOpened(*m_client);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "payload-" + std::to_string(&c - cases.data());
        const OvString key(name.begin(), name.end());
        ovTestWriteFile(dir.file(name), c.content);
        storage.add(key, dir.file(name));
        Collected<PayloadKeeper::Chunk> chunks;
        std::string bytes;
        Collected<int> done;
        const uint32_t id =
            m_initiator->sendRequest(m_initiator->makeStatusMessage(L"GetFile", 0, 0, 0, OvString()),
                                     std::make_unique<PayloadKeeper>(chunks, bytes, done), nullptr, true);
        m_acceptor->sendMessage(m_acceptor->makeFileMessage(OvEmptyMessage(), key, c.offset, c.count, id), nullptr,
                                true);
        m_acceptor->sendMessage(
            m_acceptor->makeStatusMessage(L"GetFile", OvMessageHeader::kFlagResponse, id, 0, OvString()), nullptr,
            true);
        ASSERT_TRUE(done.waitForCount(1));
        EXPECT_EQ(c.expected, bytes);
        const std::vector<PayloadKeeper::Chunk> got = chunks.values();
        if (c.expected.empty()) {
            // Nothing to read still reaches the handler once, so that it
            // learns the payload (and with it the file) is complete.
            EXPECT_EQ((std::vector<PayloadKeeper::Chunk>{{0, 0}}), got);
        } else {
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(c.expected.size(), got.back().offset + got.back().length);
        }
        m_initiator->removeResponseHandler(id);
    }
}

// Stands in for the connection manager: attaches a channel to a fresh
// loopback connection at once, whatever the delay, and records the delays.
class RecordingConnector : public OvChannelConnector {
public:
    explicit RecordingConnector(OvTestLoopback& loop) : m_loop(loop) { m_previous = install(this); }
    // A teardown under way may still be in a retry that asked for this
    // connector: it goes once no teardown runs.
    ~RecordingConnector() override
    {
        install(m_previous);
        EXPECT_TRUE(m_loop.supervisor().waitUntilNoTeardownRuns());
    }

    void connectChannel(const OvServerAddr&, OvMessageChannel& channel, bool, int delaySeconds,
                        OvLoginHandler*) override
    {
        attachFresh(channel);
        delays.add(delaySeconds);
    }
    // Only for the channel under test: the connection's own protocol channel
    // goes with its connection.
    OvConnection* replaceConnection(OvConnection& lost, const OvServerAddr&, OvMessageChannel& channel,
                                    bool) override
    {
        if (&channel != retried)
            return nullptr;
        OvConnection* fresh = attachFresh(channel);
        fresh->setSetupState(lost.extractSetupState());
        return fresh;
    }
    void initiateConnection(OvConnection&, bool throughProxy) override { routes.add(throughProxy); }
    bool isBackoffReconnect() override { return true; }
    bool isProxyConfigured() override { return proxyConfigured; }

    OvMessageChannel* retried = nullptr;
    std::atomic<bool> proxyConfigured{false};

    // The connection the channel was attached to last.
    OvConnectionRef current()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_current;
    }

    Collected<int> delays;
    Collected<bool> routes;

private:
    OvConnection* attachFresh(OvMessageChannel& channel)
    {
        OvConnectionRef fresh = m_loop.connect();
        channel.setConnection(fresh.get());
        fresh->addChannel(&channel);
        std::lock_guard<std::mutex> guard(m_lock);
        m_current = fresh;
        return fresh.get();
    }

    OvTestLoopback& m_loop;
    OvChannelConnector* m_previous;
    std::mutex m_lock;
    OvConnectionRef m_current;
};

TEST(OvMessageChannelReconnectTest, LostConnectionsBackOffTwoToSixtyFourAndRetriesFollowTheSetupState)
{
    OvTestLoopback loop(false);
    {
        RecordingConnector connector(loop);
        TestChannel channel;
        // One loss at a time, as the connection manager's single teardown
        // thread has them: the next connection goes once the teardown of the
        // last one has left the channel.
        auto loseCurrent = [&] {
            ASSERT_TRUE(loop.supervisor().waitUntilNoTeardownRuns());
            connector.current()->close(0);
        };
        channel.connect(OvServerAddr(L"127.0.0.1", loop.port(), false), true, true, 0);
        ASSERT_TRUE(connector.delays.waitForCount(1));
        EXPECT_TRUE(channel.isInitiator());

        // Lost after it was set up (no setup state): reconnect, doubling.
        for (size_t lost = 1; lost <= 7; ++lost) {
            loseCurrent();
            ASSERT_TRUE(connector.delays.waitForCount(lost + 1)) << lost;
        }
        EXPECT_EQ((std::vector<int>{0, 2, 4, 8, 16, 32, 64, 64}), connector.delays.values());

        // Opening starts the delay over.
        ASSERT_TRUE(loop.supervisor().waitUntilNoTeardownRuns());
        channel.handleOpened(*connector.current());
        EXPECT_EQ(1, channel.getReconnectDelay());

        // The proxy refused our credentials: half of 15 s, doubled.
        auto refused = std::make_unique<OvConnectionSetupState>();
        refused->m_proxyAuthorizationFailed = true;
        connector.current()->setSetupState(std::move(refused));
        loseCurrent();
        ASSERT_TRUE(connector.delays.waitForCount(9));
        EXPECT_EQ(14, connector.delays.values().back());

        // Lost while being set up directly (closing marks the direct attempt
        // failed), a proxy configured: the connection is replaced and tried
        // through the proxy, no reconnect.
        connector.retried = &channel;
        connector.proxyConfigured = true;
        connector.current()->setSetupState(std::make_unique<OvConnectionSetupState>());
        loseCurrent();
        ASSERT_TRUE(connector.routes.waitForCount(1));
        EXPECT_EQ((std::vector<bool>{true}), connector.routes.values());
        EXPECT_EQ(9u, connector.delays.values().size());
        ASSERT_TRUE(loop.supervisor().waitUntilNoTeardownRuns());
        channel.close(nullptr, false);
    }
    EXPECT_TRUE(loop.closeAll());
}

TEST(OvMessageChannelReconnectTest, ChannelWithoutReconnectClosesWhenItsConnectionIsLost)
{
    OvTestLoopback loop(false);
    {
        auto [client, server] = loop.connectPair();
        ASSERT_TRUE(client);
        StateRecorder states;
        TestChannel channel;
        channel.registerStatusListener(&states);
        attach(channel, client, 3, true);
        channel.handleOpened(*client);
        client->close(0);
        ASSERT_TRUE(states.states.waitFor(OvMessageChannel::CHANSTATE_CLOSED));
        EXPECT_FALSE(channel.getConnection());
        channel.removeStatusListener(&states);
    }
    EXPECT_TRUE(loop.closeAll());
}

// The user closes a reconnecting channel on one thread while the teardown of
// its connection handles the loss on another (and may already be attaching
// it to a new connection): whichever comes first, the channel ends closed, in
// no connection's table, and may be destroyed at once.
TEST(OvMessageChannelReconnectTest, CloseDuringTheLossOfItsConnectionLeavesNoConnectionBehind)
{
    OvTestLoopback loop(false);
    for (int round = 0; round < 20; ++round) {
        RecordingConnector connector(loop);
        auto channel = std::make_unique<TestChannel>();
        channel->connect(OvServerAddr(L"127.0.0.1", loop.port(), false), true, true, 0);
        ASSERT_TRUE(connector.delays.waitForCount(1));
        const OvConnectionRef first = connector.current();
        std::thread closer([&] { channel->close(nullptr, false); });
        first->close(0);
        closer.join();
        EXPECT_EQ(OvMessageChannel::CHANSTATE_CLOSED, channel->getState()) << round;
        EXPECT_FALSE(channel->getConnection()) << round;
        EXPECT_EQ(nullptr, connector.current()->findChannel(channel->getChannelID())) << round;
        channel.reset();
    }
    EXPECT_TRUE(loop.closeAll());
}

} // namespace
