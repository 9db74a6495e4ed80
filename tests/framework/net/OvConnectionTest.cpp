#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>

#include "OvConnection.h"
#include "OvConnectionSetupState.h"
#include "OvMessageChannel.h"
#include "OvEmptyMessage.h"
#include "OvMessage.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvTestFileStorage.h"
#include "OvTestLoopback.h"
#include "OvEventLoop.h"
#include "OvTestTimerClock.h"
#include "OvTestProtoChannel.h"
#include "OvURLHandle.h"
#include "../task/OvTaskTestUtil.h"

namespace {

// Both ends are real connections on the event loop, over plain TCP or SSL.
class OvConnectionTest : public testing::TestWithParam<bool> {
protected:
    OvConnectionTest() : m_loop(GetParam())
    {
        std::tie(m_client, m_server) = m_loop.connectPair();
    }
    ~OvConnectionTest() override
    {
        m_client.reset();
        m_server.reset();
        EXPECT_TRUE(m_loop.closeAll());
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_client);
        ASSERT_TRUE(m_server);
    }

    // Sends a status message of the given type on channel id from the client.
    void send(uint32_t channelId, const OvString& type, int priority, bool flush)
    {
        OvTestChannel channel(channelId);
        auto message = channel.makeStatusMessage(type, 0, 1, 0, OvString());
        message->setPriority(priority);
        m_client->queueMessage(std::move(message), flush);
    }

    static std::vector<OvString> types(OvTestInbox& inbox)
    {
        std::vector<OvString> out;
        for (const OvMessageHeader& h : inbox.headers())
            out.push_back(h.m_strType);
        return out;
    }

    OvTestLoopback m_loop;
    OvConnectionRef m_client;
    OvConnectionRef m_server;
};

TEST_P(OvConnectionTest, HigherPrioritiesGoFirst)
{
    OvTestChannel receiver(5);
    m_server->addChannel(&receiver);
    m_server->addChannel(&receiver); // a second add keeps one entry
    const std::vector<std::pair<const wchar_t*, int>> queued = {
        {L"a0", 0}, {L"a1", 1}, {L"a2", 2}, {L"b0", 0}, {L"b2", 2}, {L"b1", 1}, {L"c2", 2}};
    for (const auto& q : queued)
        send(5, q.first, q.second, false);
    send(5, L"bad", 3, true); // deleted: no such queue
    m_client->flush();
    ASSERT_TRUE(receiver.inbox().waitForMessages(queued.size()));
    EXPECT_EQ(types(receiver.inbox()), (std::vector<OvString>{L"a2", L"b2", L"c2", L"a1", L"b1", L"a0", L"b0"}));
    m_server->removeChannel(&receiver);
}

TEST_P(OvConnectionTest, FilePayloadArrivesWholeBeforeTheNextMessage)
{
    OvTempDir dir;
    std::string content(100000, '\0');
    std::mt19937 random(7);
    for (char& c : content)
        c = static_cast<char>(random());
    ovTestWriteFile(dir.file("payload"), content);
    OvTestFileStorage storage;
    storage.add(L"key", dir.file("payload"));

    OvTestChannel receiver(5);
    m_server->addChannel(&receiver);
    OvTestChannel sender(5);
    // One of known size, one whose size is found when it is sent.
    for (uint64_t count : {uint64_t(100000), UINT64_MAX}) {
        m_client->queueMessage(sender.makeFileMessage(OvEmptyMessage(), L"key", 0, count, 11), true);
        send(5, L"after", 1, true);
    }
    ASSERT_TRUE(receiver.inbox().waitForMessages(2));
    // Delivery is in wire order on one thread: when the message after a
    // payload is there, the whole payload is.
    EXPECT_EQ(receiver.inbox().fileByteCount(), 200000u);
    EXPECT_EQ(receiver.inbox().fileBytes(), content + content);
    uint64_t expected = 0;
    for (const OvTestInbox::Chunk& chunk : receiver.inbox().chunks()) {
        EXPECT_EQ(chunk.offset, expected % 100000);
        expected += chunk.length;
    }
    EXPECT_EQ(expected, 200000u);
    m_server->removeChannel(&receiver);
}

TEST_P(OvConnectionTest, PayloadStepsEndAtSegmentEndsAndEveryByteArrivesInOrder)
{
    // Sizes around the segment size, sent back to back so that each header
    // starts at another place in the output's segments. The source is read
    // once a step (each read logged): a step laid across a segment's end
    // would cost two reads, about twice the bound for the large payload.
    constexpr uint64_t kSegment = OvConnection::kSegmentSize;
    const std::vector<uint64_t> sizes = {1, kSegment - 1, kSegment, kSegment + 1, 3 * kSegment + 5, 1 << 20};
    OvTempDir dir;
    OvTestFileStorage storage;
    std::mt19937 random(11);
    std::string expected;
    uint64_t readBound = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string content(sizes[i], '\0');
        for (char& c : content)
            c = static_cast<char>(random());
        expected += content;
        // One shorter step where the header left a segment part-filled,
        // then one per segment.
        readBound += sizes[i] / kSegment + 2;
        const std::string name = "payload" + std::to_string(i);
        ovTestWriteFile(dir.file(name), content);
        storage.add(L"key" + std::to_wstring(i), dir.file(name));
    }
    OvTestChannel receiver(5);
    m_server->addChannel(&receiver);
    OvTestChannel sender(5);
    OvTestLogCapture reads(OvURLHandle::s_plog, 8);
    for (size_t i = 0; i < sizes.size(); ++i)
        m_client->queueMessage(sender.makeFileMessage(OvEmptyMessage(), L"key" + std::to_wstring(i), 0, sizes[i], 11),
                               true);
    send(5, L"after", 1, true);
    ASSERT_TRUE(receiver.inbox().waitForMessages(1));
    EXPECT_EQ(receiver.inbox().fileBytes(), expected);
    size_t sourceReads = 0;
    for (const OvString& line : reads.lines())
        sourceReads += line.find(L" bytes from device, ") != OvString::npos ? 1 : 0;
    EXPECT_GE(sourceReads, sizes.size());
    EXPECT_LE(sourceReads, readBound);
    m_server->removeChannel(&receiver);
}

TEST_P(OvConnectionTest, MessageForAnUnknownChannelIsDroppedAndTheNextParses)
{
    OvTestChannel receiver(5);
    m_server->addChannel(&receiver);
    send(99, L"lost", 1, true);
    send(5, L"found", 1, true);
    ASSERT_TRUE(receiver.inbox().waitForMessages(1));
    EXPECT_EQ(types(receiver.inbox()), std::vector<OvString>{L"found"});
    m_server->removeChannel(&receiver);
}

TEST_P(OvConnectionTest, HeartbeatsAreAnsweredOnChannelZero)
{
    m_client->setHeartbeatInterval(ACE_Time_Value(0, 2000));
    OvTestProtoChannel& clientProto = OvTestLoopback::proto(m_client);
    ASSERT_TRUE(clientProto.inbox().waitForMessages(3));
    for (const OvMessageHeader& h : clientProto.inbox().headers()) {
        EXPECT_EQ(h.m_strType, L"ov.heartbeat");
        EXPECT_TRUE(h.isResponse());
        EXPECT_EQ(h.m_channelID, 0u);
    }
}

TEST_P(OvConnectionTest, PeerCloseEndsTheInitiatingSide)
{
    m_server->close(0);
    EXPECT_TRUE(OvTestLoopback::proto(m_client).lost().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
    EXPECT_TRUE(OvTestLoopback::proto(m_server).lost().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
}

// Input paused while nothing waits to be written leaves a connection no
// interest on the event loop (the epoll loop takes its socket out of the
// kernel's set). Closing it must still take it off the loop: an entry left
// behind would keep the connection referenced for good (the fixture's end
// waits for every connection to go), and the next connection given the same
// descriptor number would be merged into that entry and never served.
TEST_P(OvConnectionTest, AConnectionClosedWhileItsInputIsPausedLeavesTheEventLoop)
{
    auto* handler = dynamic_cast<ACE_Event_Handler*>(m_server.get());
    ASSERT_NE(handler, nullptr);
    m_server->pauseInput();
    send(0, L"ov.wake", 0, true); // read while paused: the server stops reading
    ASSERT_TRUE(ovTestEventually(
        [handler] { return ACE_Reactor::instance()->mask_ops(handler, 0, ACE_Reactor::GET_MASK) == 0; }));
    m_server->close(0);
    EXPECT_TRUE(OvTestLoopback::proto(m_server).lost().timedWait(ovTestDeadline()));

    auto [client, server] = m_loop.connectPair();
    ASSERT_TRUE(client && server);
    client->setHeartbeatInterval(ACE_Time_Value(0, 2000));
    EXPECT_TRUE(OvTestLoopback::proto(client).inbox().waitForMessages(1)) << "the next connection is served";
}

// A connection whose input is paused has no read interest on the event loop.
// Output that blocks and later drains must leave it registered all the same:
// the next reply that blocks asks for a write wake-up on the sending thread,
// and resuming asks for input again. Each payload is larger than both socket
// buffers, so the server's output blocks while the client is paused.
TEST_P(OvConnectionTest, APausedConnectionKeepsWritingAfterItsOutputDrainsAndReadsWhenResumed)
{
    constexpr uint64_t kPayload = 12 * 1024 * 1024;
    OvTempDir dir;
    ovTestWriteFile(dir.file("payload"), std::string(kPayload, 'p'));
    OvTestFileStorage storage;
    storage.add(L"key", dir.file("payload"));
    OvTestChannel receiver(5);
    m_client->addChannel(&receiver);
    OvTestChannel sender(5);

    auto* server = dynamic_cast<ACE_Event_Handler*>(m_server.get());
    ASSERT_NE(server, nullptr);
    m_server->pauseInput();
    send(0, L"ov.wake", 0, true); // read while paused: the server stops reading
    ASSERT_TRUE(ovTestEventually(
        [server] { return ACE_Reactor::instance()->mask_ops(server, 0, ACE_Reactor::GET_MASK) == 0; }));

    for (uint64_t round = 1; round <= 2; ++round) {
        m_client->pauseInput(); // stops at the first bytes of the payload
        m_server->queueMessage(sender.makeFileMessage(OvEmptyMessage(), L"key", 0, kPayload, 11), true);
        m_client->resumeInput();
        ASSERT_TRUE(receiver.inbox().waitForFileBytes(round * kPayload)) << "round " << round;
        // The server's last write wake-up has ended (found no output left).
        ASSERT_TRUE(ovTestEventually([server] {
            const int mask = ACE_Reactor::instance()->mask_ops(server, 0, ACE_Reactor::GET_MASK);
            return mask == -1 || (mask & ACE_Event_Handler::WRITE_MASK) == 0;
        }));
    }
    EXPECT_EQ(receiver.inbox().fileByteCount(), 2 * kPayload);

    m_server->resumeInput();
    send(0, L"ov.after", 0, true);
    EXPECT_TRUE(OvTestLoopback::proto(m_server).inbox().waitForMessages(2)) << "the server reads again";
    EXPECT_FALSE(OvTestLoopback::proto(m_server).lost().timedWait(ACE_OS::gettimeofday()));
    m_client->removeChannel(&receiver);
}

TEST_P(OvConnectionTest, NoTimerAfterTeardown)
{
    m_client->close(0);
    m_server->close(0);
    ASSERT_TRUE(m_loop.supervisor().waitForTeardownsDone(2));
    EXPECT_EQ(m_client->scheduleTimer(ACE_Time_Value(1), OvConnection::TIMER_HEARTBEAT), -1);
    m_client->cancelTimer(12345); // nothing to cancel, nothing released
    m_client->close(0);           // a second close schedules no second teardown
    m_client->scheduleTeardown();
    EXPECT_EQ(m_loop.supervisor().teardowns(), 2u);
}

// The event loop frees a timer's id as the timer fires and hands it to a
// later timer, of any connection. Whoever took a fired timer's id cancels it
// afterwards (it holds the timer's reference): that must leave the timer
// which has the id now alone.
TEST_P(OvConnectionTest, CancellingAFiredTimerLeavesTheTimerNowUnderItsIdAlone)
{
    const OvString firing = L"received timer event with type 1";
    OvTestLogCapture capture(OvConnection::s_plog, 8);
    // A delayed connect nobody waits for any more fires and leaves its
    // reference to the holder of its id.
    const long fired = m_client->scheduleTimer(ACE_Time_Value(0, 1000), OvConnection::TIMER_DELAYED_CONNECT);
    ASSERT_NE(fired, -1);
    ASSERT_TRUE(capture.waitForCount(firing, 1));
    long reused = -1;
    for (int i = 0; i < 100000 && reused == -1; ++i) {
        const long id = m_server->scheduleTimer(ACE_Time_Value(0, 100000), OvConnection::TIMER_DELAYED_CONNECT);
        if (id == fired)
            reused = id;
        else
            m_server->cancelTimer(id);
    }
    ASSERT_EQ(reused, fired);
    m_client->cancelTimer(fired);
    // The other end's timer still fires; then its holder releases it too.
    EXPECT_TRUE(capture.waitForCount(firing, 2));
    m_server->cancelTimer(reused);
}

// The idle timer stays armed while input arrives and, when it fires,
// measures the quiet from the last input: a connection that heard from its
// peer within the interval stays open, one quiet for the whole interval is
// closed. The timers run on a clock the test moves.
TEST_P(OvConnectionTest, IdleTimeoutCountsFromTheLastInput)
{
    const OvString armed = L"Scheduled idle timer";
    OvTestLogCapture capture(OvConnection::s_plog, 8);
    OvTestTimerClock clock;
    m_server->setIdleTimeout(ACE_Time_Value(40));
    ASSERT_TRUE(capture.waitForCount(armed, 1));

    clock.advance(ACE_Time_Value(30));
    send(0, L"ov.test.ping", 1, true);
    ASSERT_TRUE(OvTestLoopback::proto(m_server).inbox().waitForMessages(1));
    // 60 s since the timer was armed, 30 since the input: armed again for
    // the remaining 10 s.
    clock.advance(ACE_Time_Value(30));
    ASSERT_TRUE(capture.waitForCount(armed, 2));
    EXPECT_FALSE(m_server->isClosing());

    clock.advance(ACE_Time_Value(20));
    EXPECT_TRUE(OvTestLoopback::proto(m_server).lost().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
}

TEST_P(OvConnectionTest, CloseRecordsTheFailedAttemptInTheSetupState)
{
    for (const bool throughProxy : {true, false}) {
        auto [client, server] = m_loop.connectPair();
        ASSERT_TRUE(client && server);
        auto state = std::make_unique<OvConnectionSetupState>();
        state->m_throughProxy = throughProxy;
        client->setSetupState(std::move(state));
        client->close(0);
        OvConnection::SetupStateAccess access = client->getSetupState();
        ASSERT_NE(access.get(), nullptr);
        EXPECT_EQ(access.get()->m_proxyAttemptFailed, throughProxy);
        EXPECT_EQ(access.get()->m_directAttemptFailed, !throughProxy);
    }
}

// A connection closed again after its teardown, once its event loop has
// been shut down and freed (a refused login's task closes the connection
// after its owner did and stopped everything), leaves the loop alone.
TEST_P(OvConnectionTest, ClosingAgainAfterTheEventLoopIsGoneTouchesNothingOfIt)
{
    for (const OvConnectionRef& connection : {m_client, m_server})
        connection->close(0);
    ASSERT_TRUE(m_loop.supervisor().waitForTeardownsDone(2));
    OvEventLoop::instance()->close();
    EXPECT_EQ(-1, m_client->close(0));
    EXPECT_TRUE(m_client->isClosing());
}

TEST_P(OvConnectionTest, ChannelsOpenAndFailThroughTheTable)
{
    OvTestChannel a(5), b(6);
    a.setState(OvMessageChannel::CHANSTATE_REQUESTED);
    b.setState(OvMessageChannel::CHANSTATE_FAILED);
    m_client->addChannel(&a);
    m_client->addChannel(&b);
    EXPECT_EQ(m_client->findChannel(6), &b);
    EXPECT_EQ(m_client->findChannel(0), m_client->getProtoChannel());
    EXPECT_EQ(m_client->findChannel(7), nullptr);
    m_client->openChannel(5);
    EXPECT_EQ(a.getState(), OvMessageChannel::CHANSTATE_OPEN);
    m_client->markChannelsFailed();
    EXPECT_EQ(a.getState(), OvMessageChannel::CHANSTATE_FAILED);
    m_client->removeChannel(&a);
    m_client->removeChannel(&a); // logged, nothing else
    EXPECT_EQ(m_client->findChannel(5), nullptr);
    m_client->removeChannel(&b);
}

INSTANTIATE_TEST_SUITE_P(Streams, OvConnectionTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Ssl" : "Plain"; });

// Once torn down, a connection's socket number is free for the next socket
// the process opens. Whatever the connection still does as it goes (its
// destructor shuts the stream down once more) must not reach that socket:
// neither write to it nor read from it. Either end closing first.
class OvConnectionSocketReuseTest : public testing::TestWithParam<bool> {};

TEST_P(OvConnectionSocketReuseTest, ASocketNumberFreedByTheTeardownIsLeftAloneWhenTheConnectionGoes)
{
    OvTestLoopback loop(GetParam());
    for (const bool serverFirst : {true, false}) {
        SCOPED_TRACE(serverFirst ? "server closes first" : "client closes first");
        auto [client, server] = loop.connectPair();
        ASSERT_TRUE(client && server);
        // Something in flight each way, so that neither stream is idle.
        OvTestChannel channel(3);
        for (OvConnectionRef* end : {&client, &server})
            (*end)->queueMessage(channel.makeStatusMessage(L"test.ping", 0, 1, 0, OvString()), true);
        OvConnectionRef& first = serverFirst ? server : client;
        OvConnectionRef& second = serverFirst ? client : server;
        const size_t before = loop.supervisor().teardowns();
        first->close(0);
        ASSERT_TRUE(OvTestLoopback::proto(second).lost().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
        second->close(0);
        ASSERT_TRUE(loop.supervisor().waitForTeardownsDone(before + 2));

        // The lowest free numbers go to new sockets first: these take the
        // ones the two connections had.
        const std::string pattern = "0123456789abcdef";
        std::vector<std::array<int, 2>> pairs(8);
        for (auto& pair : pairs) {
            ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair.data()));
            for (const int fd : pair)
                ASSERT_EQ(static_cast<ssize_t>(pattern.size()), ::write(fd, pattern.data(), pattern.size()));
        }
        client.reset();
        server.reset();
        ASSERT_TRUE(loop.closeAll());
        for (auto& pair : pairs) {
            for (const int fd : pair) {
                char buf[64];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                EXPECT_EQ(pattern, std::string(buf, n > 0 ? static_cast<size_t>(n) : 0)) << "socket " << fd;
                ::close(fd);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, OvConnectionSocketReuseTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Ssl" : "Plain"; });

} // namespace
