// A file payload read ahead from a source that waits, and input paused for a
// slow receiver, on real connections over loopback with one event-loop
// thread: whatever waits, the event loop goes on serving other connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "OvBufCursor.h"
#include "OvConnection.h"
#include "OvEmptyMessage.h"
#include "OvMessage.h"
#include "OvPayloadFeed.h"
#include "OvTestLoopback.h"
#include "OvTestPatience.h"
#include "OvTestProtoChannel.h"
#include "OvURLDevice.h"
#include "OvURLHandle.h"

namespace {

// The second term shifts the pattern every 4099 bytes, because the first alone repeats every 256.
// Byte 0 is 0 and byte 8192 is 1, so chunks of 8192 that are swapped or repeated show up in a
// comparison.
std::string feedPatternBytes(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return bytes;
}

// What a source does, shared with the test: bytes up to the gate come at
// once, the rest only once the gate opens; past failAt a read fails.
struct OvGatedSourceState {
    // Guards the fields below once the feed runs; tests set the gate and the failure point before
    // starting it.
    std::mutex lock;
    std::condition_variable changed;
    // SIZE_MAX means no gate, and likewise no failure for the field below, since no read position
    // gets that far.
    size_t gate = SIZE_MAX;
    size_t failAt = SIZE_MAX;
    bool closed = false;
    bool waiting = false;

    void open()
    {
        std::lock_guard<std::mutex> guard(lock);
        gate = SIZE_MAX;
        changed.notify_all();
    }
    // Returns false if the source has not blocked within the test's patience. The predicate is
    // checked first, so a source already waiting is noticed at once.
    bool waitUntilWaiting()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kTestPatience, [this] { return waiting; });
    }
    bool waitUntilClosed()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kTestPatience, [this] { return closed; });
    }
};

// Serves bytes from memory in short reads and blocks or fails as the shared state says. The feed's
// thread reads from it while the test watches and steers through that state.
class OvGatedSourceDevice : public OvURLDevice {
public:
    OvGatedSourceDevice(std::string bytes, std::shared_ptr<OvGatedSourceState> state)
        : OvURLDevice(OvURL(L"gated://source")), m_bytes(std::move(bytes)), m_state(std::move(state))
    {
    }
    // Reports the close even when the owner merely destroys the device, which is what
    // waitUntilClosed relies on. Closing twice does no harm, as it just sets the flag again.
    ~OvGatedSourceDevice() override { close(true); }

    bool open(bool) override { return true; }
    void close(bool) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->closed = true;
        m_state->changed.notify_all();
    }
    int64_t read(OvBufCursor& cursor, int64_t size) override
    {
        {
            std::unique_lock<std::mutex> guard(m_state->lock);
            // Only the start of a read is compared with failAt. With failAt at 70000, a read
            // starting at 69536 may still return 1000 bytes, and the next one fails.
            if (m_read >= m_state->failAt)
                return -1;
            // Announced before blocking, so the test can tell that the source is held at the gate.
            m_state->waiting = m_read >= m_state->gate;
            m_state->changed.notify_all();
            // Gives up the lock while waiting, so the test can open the gate. There is no time
            // limit: a test that sets a gate has to open it.
            m_state->changed.wait(guard, [this] { return m_read < m_state->gate; });
            m_state->waiting = false;
        }
        // Reads stay at 1000 bytes or fewer, so a step of 8192 needs at least nine of them and the
        // feed has to cope with short reads. At the end of the bytes n is 0.
        const size_t n = std::min<size_t>({static_cast<size_t>(size), m_bytes.size() - m_read, 1000});
        // The cursor may offer less room than asked for; only that much is copied, committed and
        // counted, and the next read goes on from there.
        const uint32_t room = cursor.getWriteChunk(static_cast<uint32_t>(n));
        std::memcpy(cursor.getPosition(), m_bytes.data() + m_read, room);
        cursor.commitWrite(room);
        m_read += room;
        return room;
    }
    int64_t write(OvBufCursor&, int64_t) override { return -1; }
    int64_t getSize() override { return static_cast<int64_t>(m_bytes.size()); }
    int64_t peekSize() override { return getSize(); }
    int64_t getLastModified() override { return 0; }
    bool getLastModifiedAndSize(int64_t& size, int64_t& lastModified) override
    {
        size = getSize();
        lastModified = 0;
        return true;
    }

private:
    std::string m_bytes;
    size_t m_read = 0;
    // Shared with the test, so the closed flag can still be read after the device is gone.
    std::shared_ptr<OvGatedSourceState> m_state;
};

// The device gets its own copy of the bytes, and the feed owns the handle that owns the device.
// The test keeps just the state to steer it.
std::shared_ptr<OvPayloadFeed> gatedFeed(const std::string& bytes, const std::shared_ptr<OvGatedSourceState>& state,
                                         uint32_t step, uint32_t steps)
{
    auto source = std::make_unique<OvURLHandle>(OvURL(L"gated://source"),
                                                std::make_unique<OvGatedSourceDevice>(bytes, state), false);
    return std::make_shared<OvPayloadFeed>(std::move(source), bytes.size(), -1, step, steps);
}

// Gives each test two connected pairs on one event-loop thread. The first pair carries the payload
// under test; the second shows whether that thread is still free.
class OvPayloadFeedTest : public testing::Test {
protected:
    OvPayloadFeedTest() : m_loop(false, 1)
    {
        std::tie(m_client, m_server) = m_loop.connectPair();
        std::tie(m_otherClient, m_otherServer) = m_loop.connectPair();
    }
    ~OvPayloadFeedTest() override
    {
        // The fixture's references are dropped before the loop is asked to close everything and
        // report whether it could.
        m_client.reset();
        m_server.reset();
        m_otherClient.reset();
        m_otherServer.reset();
        EXPECT_TRUE(m_loop.closeAll());
    }
    void SetUp() override
    {
        // Checked here and not in the constructor, because a fatal failure in SetUp keeps the test
        // body from running.
        ASSERT_TRUE(m_client && m_server && m_otherClient && m_otherServer);
    }

    // A status message of the given type from client on channel 5.
    static void sendStatus(const OvConnectionRef& client, const OvString& type)
    {
        OvTestChannel channel(5);
        client->queueMessage(channel.makeStatusMessage(type, 0, 1, 0, OvString()), true);
    }

    // A file message on channel 5 whose payload the feed reads ahead.
    void sendFed(const std::shared_ptr<OvPayloadFeed>& feed, uint64_t size)
    {
        OvTestChannel sender(5);
        auto message = sender.makeFileMessage(OvEmptyMessage(), feed->reader(), size, L"gated", 11);
        // The reader is already inside the message when the read-ahead starts, so the feed has its
        // consumer from the beginning.
        OvPayloadFeed::start(feed);
        m_client->queueMessage(std::move(message), true);
    }

    // The other pair still carries a message: the event loop is not held.
    void expectEventLoopServes(OvTestChannel& otherReceiver, size_t n)
    {
        sendStatus(m_otherClient, L"other");
        EXPECT_TRUE(otherReceiver.inbox().waitForMessages(n));
    }

    OvTestLoopback m_loop;
    OvConnectionRef m_client;
    OvConnectionRef m_server;
    OvConnectionRef m_otherClient;
    OvConnectionRef m_otherServer;
};

TEST_F(OvPayloadFeedTest, APayloadWaitingOnItsSourceHoldsNoEventLoopAndArrivesWhole)
{
    const std::string content = feedPatternBytes(300000);
    auto state = std::make_shared<OvGatedSourceState>();
    // The gate is at 49152 of 300000 bytes, on a step boundary, so everything before it can arrive
    // while the rest is held back.
    state->gate = 6 * 8192;
    auto feed = gatedFeed(content, state, 8192, 4);
    OvTestChannel receiver(5);
    m_server->addChannel(&receiver);
    OvTestChannel otherReceiver(5);
    m_otherServer->addChannel(&otherReceiver);
    sendFed(feed, content.size());
    // Queued behind the payload on the same connection, so its arrival later means that the
    // payload is through.
    sendStatus(m_client, L"after");
    // The check on the other pair proves something only while the source is really blocked, so
    // this wait has to come first.
    ASSERT_TRUE(state->waitUntilWaiting());
    ASSERT_TRUE(receiver.inbox().waitForFileBytes(6 * 8192));
    expectEventLoopServes(otherReceiver, 1);
    EXPECT_LT(receiver.inbox().fileByteCount(), content.size());

    state->open();
    ASSERT_TRUE(receiver.inbox().waitForMessages(1));
    EXPECT_EQ(receiver.inbox().fileBytes(), content);
    EXPECT_EQ(receiver.inbox().headers().back().m_strType, L"after");
    EXPECT_TRUE(state->waitUntilClosed());
    // The receivers live on the stack and the connections hold plain pointers to them, so they are
    // taken off before they go out of scope.
    m_server->removeChannel(&receiver);
    m_otherServer->removeChannel(&otherReceiver);
}

TEST_F(OvPayloadFeedTest, ASourceFailingMidwayFailsThePayloadLikeAFailedRead)
{
    const std::string content = feedPatternBytes(200000);
    auto state = std::make_shared<OvGatedSourceState>();
    state->failAt = 70000;
    auto feed = gatedFeed(content, state, 8192, 4);
    OvTestChannel receiver(5);
    m_server->addChannel(&receiver);
    sendFed(feed, content.size());

    // The sending connection closes: the peer loses it with the payload
    // unfinished, and nothing past the failure was sent.
    ASSERT_TRUE(OvTestLoopback::proto(m_server).lost().timedWait(testDeadline()));
    EXPECT_LE(receiver.inbox().fileByteCount(), 70000u);
    // How much arrives before the loss is not fixed, so the bytes are compared with a prefix of
    // the same length.
    EXPECT_EQ(receiver.inbox().fileBytes(), content.substr(0, receiver.inbox().fileByteCount()));
    EXPECT_TRUE(state->waitUntilClosed());
    m_server->removeChannel(&receiver);
}

TEST(OvPayloadFeedReaderTest, TheReadAheadStopsAndClosesItsSourceOnceTheReaderIsGone)
{
    // 1048576 bytes are 128 times the two steps of 4096 given to the feed, so the read-ahead
    // cannot finish without a reader taking bytes.
    const std::string content = feedPatternBytes(1 << 20);
    auto state = std::make_shared<OvGatedSourceState>();
    auto feed = gatedFeed(content, state, 4096, 2);
    std::unique_ptr<OvURLHandle> reader = feed->reader();
    // The buffer fills up and the read-ahead waits for room that never
    // comes, until the reader goes.
    std::future<void> running = std::async(std::launch::async, [feed] { feed->run(); });
    // A wait of zero only polls: a timeout means that run() has not returned. The async policy
    // rules out a deferred result here.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    reader.reset();
    ASSERT_EQ(running.wait_for(kTestPatience), std::future_status::ready);
    EXPECT_TRUE(state->waitUntilClosed());
}

// A receiver that pauses its connection's input at its first chunk.
class OvPausingChannel : public OvTestChannel {
public:
    OvPausingChannel() : OvTestChannel(5) {}
    void handleFileChunk(OvMessage& message, OvConnection& connection, OvBufCursor& cursor, uint64_t offset,
                         uint64_t length) override
    {
        // The chunk is recorded before the pause, so the test can wait for its bytes and then find
        // the input paused.
        OvTestChannel::handleFileChunk(message, connection, cursor, offset, length);
        // The exchange returns true from the second chunk on, so input paused once and then
        // resumed is not paused again.
        if (!m_paused.exchange(true))
            connection.pauseInput();
    }

private:
    std::atomic<bool> m_paused{false};
};

TEST_F(OvPayloadFeedTest, PausedInputDeliversNothingUntilResumedThenEverythingInOrder)
{
    const std::string content = feedPatternBytes(400000);
    auto state = std::make_shared<OvGatedSourceState>();
    // Sixteen steps of 32768 make 524288, more than the 400000 bytes, and no gate is set, so it is
    // the pause and not the source that holds delivery back.
    auto feed = gatedFeed(content, state, 32768, 16);
    OvPausingChannel receiver;
    m_server->addChannel(&receiver);
    OvTestChannel otherReceiver(5);
    m_otherServer->addChannel(&otherReceiver);
    sendFed(feed, content.size());
    sendStatus(m_client, L"after");

    ASSERT_TRUE(receiver.inbox().waitForFileBytes(1));
    expectEventLoopServes(otherReceiver, 1);
    EXPECT_TRUE(m_server->isInputPaused());
    // Still one chunk after the other pair's message went through, although the rest of the
    // payload was on its way.
    EXPECT_EQ(receiver.inbox().chunks().size(), 1u);
    m_server->resumeInput();
    ASSERT_TRUE(receiver.inbox().waitForMessages(1));
    EXPECT_FALSE(m_server->isInputPaused());
    EXPECT_EQ(receiver.inbox().fileBytes(), content);
    m_server->removeChannel(&receiver);
    m_otherServer->removeChannel(&otherReceiver);
}

} // namespace
