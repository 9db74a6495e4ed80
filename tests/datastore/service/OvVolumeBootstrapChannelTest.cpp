// Both ends of the volume bootstrap channel over 127.0.0.1: the service end
// hands out the volume counter of a server volume, the client end waits,
// publishes every attempt and asks again, backing off, until it has an id.
#include "OvVolumeBootstrapChannel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OvBootstrapMsg.h"
#include "OvChannelConnector.h"
#include "OvLocalVolume.h"
#include "OvMemDatabase.h"
#include "OvMessage.h"
#include "OvCountdown.h"
#include "OvPlatformEvent.h"
#include "OvResponseHandler.h"
#include "OvServiceChannelTestUtil.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventTypes.h"
#include "OvTestLoopback.h"
#include "OvTestMemVolume.h"
#include "OvTestProtoChannel.h"
#include "OvVolumeBootstrapServerChannel.h"
#include "OvVolumeManager.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

// The "volumeBootstrap" events, in the order published.
class BootstrapEvents : public OvPlatformEventListener {
public:
    BootstrapEvents() : OvPlatformEventListener(static_cast<OvTaskManager*>(nullptr)) { attach(); }
    ~BootstrapEvents() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* event) override { return event->getName() == L"volumeBootstrap"; }
    void handleEvent(OvPlatformEvent* event) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ids.push_back(static_cast<OvVolumeBootstrapEvent*>(event)->getVolumeId());
        m_changed.notify_all();
    }
    std::vector<uint32_t> waitFor(size_t n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, kPatience, [&] { return m_ids.size() >= n; });
        return m_ids;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_ids;
};

// Stands in for the connection manager: each connect attaches the channel
// to a fresh loopback connection whose accepting end has a service channel
// of the same id, or none while the service is "silent" (the request is then
// never answered).
class LoopbackConnector : public OvChannelConnector {
public:
    explicit LoopbackConnector(OvTestLoopback& loop) : m_loop(loop) { m_previous = install(this); }
    // A lost connection's teardown may still be in a retry that asked for
    // this connector: it goes once no teardown runs.
    ~LoopbackConnector() override
    {
        install(m_previous);
        EXPECT_TRUE(m_loop.supervisor().waitUntilNoTeardownRuns());
        for (auto& server : m_servers)
            server->close(nullptr, false);
    }

    void connectChannel(const OvServerAddr&, OvMessageChannel& channel, bool, int, OvLoginHandler*) override
    {
        auto [client, server] = m_loop.connectPair();
        ASSERT_TRUE(client && server);
        if (silent) {
            // The accepting end has no channel of that id: it drops the
            // requests.
            channel.setChannelID(++m_nextId);
            channel.setInitiator(true);
            client->addChannel(&channel);
            channel.setConnection(client.get());
        } else {
            auto service = std::make_unique<OvVolumeBootstrapServerChannel>();
            ovAttachChannelPair(client, channel, server, *service, ++m_nextId);
            m_servers.push_back(std::move(service));
        }
        channel.handleOpened(*client);
        m_connections.push_back(client);
        m_connections.push_back(server);
    }

    std::atomic<bool> silent{false};

private:
    OvTestLoopback& m_loop;
    OvChannelConnector* m_previous;
    uint32_t m_nextId = 10;
    std::vector<OvConnectionRef> m_connections;
    std::vector<std::unique_ptr<OvVolumeBootstrapServerChannel>> m_servers;
};

class OvVolumeBootstrapChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OvVolumeManager::instance()->dropVolumes();
        OvVolumeManager::instance()->setServerAddr(OvServerAddr(L"127.0.0.1", m_loop.port(), false));
        mountServerVolume();
    }
    void TearDown() override
    {
        OvVolumeManager::instance()->dropVolumes();
        OvVolumeManager::instance()->clearServerAddr();
    }

    // A fresh service store: its volume counter does not exist yet.
    static void mountServerVolume()
    {
        auto volume = std::make_unique<OvLocalVolume>();
        volume->setDatabase(std::make_unique<OvMemDatabase>());
        volume->setVolumeId(1);
        volume->setServer(true);
        volume->open();
        OvVolume* raw = volume.get();
        OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
        OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
    }

    // A client channel that never sleeps: the waits it asks for are recorded
    // and run the test's step instead.
    void recordWaits(OvVolumeBootstrapChannel& client, std::function<void(size_t)> step = nullptr)
    {
        client.setRetryWait([this, step](int seconds) {
            m_waits.push_back(seconds);
            if (step)
                step(m_waits.size());
        });
    }

    // A thread that runs action once the client's request waits for its
    // answer (or after the test's patience).
    static std::thread whenRequestWaits(OvVolumeBootstrapChannel& client, std::function<void()> action)
    {
        return std::thread([&client, action] {
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (client.getResponseHandlerCount() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            action();
        });
    }

    OvTestLoopback m_loop{false};
    std::vector<int> m_waits;
};

TEST_F(OvVolumeBootstrapChannelTest, AFreshServiceHandsOutConsecutiveIdsFrom10001)
{
    BootstrapEvents events;
    LoopbackConnector connector(m_loop);
    OvVolumeBootstrapChannel client;
    recordWaits(client);
    EXPECT_EQ(10001u, client.bootstrap());
    EXPECT_EQ(10002u, client.bootstrap());
    EXPECT_EQ((std::vector<uint32_t>{10001, 10002}), events.waitFor(2));
    EXPECT_TRUE(m_waits.empty());
    EXPECT_EQ(0u, client.getResponseHandlerCount());
    client.close(nullptr, false);
}

// Two requests sent back to back on one channel: answered in the order they
// were sent, with consecutive ids.
TEST_F(OvVolumeBootstrapChannelTest, QueuedRequestsAreAnsweredInOrder)
{
    auto [client, server] = m_loop.connectPair();
    ASSERT_TRUE(client && server);
    OvTestChannel raw(7);
    OvVolumeBootstrapServerChannel service;
    ovAttachChannelPair(client, raw, server, service, 7);

    OvBootstrapMsg request;
    const uint32_t first = raw.sendRequest(raw.makeMessage(request, L"VolBootstrap", 0, 0), nullptr, nullptr, false);
    const uint32_t second = raw.sendRequest(raw.makeMessage(request, L"VolBootstrap", 0, 0), nullptr, nullptr, true);
    ASSERT_TRUE(raw.inbox().waitForMessages(2));
    const std::vector<OvMessageHeader> headers = raw.inbox().headers();
    std::vector<OvRecord> bodies = raw.inbox().bodies();
    ASSERT_EQ(2u, headers.size());
    const uint32_t ids[] = {first, second};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ids[i], headers[i].m_msgID);
        EXPECT_EQ(0u, headers[i].m_iStatus);
        int32_t volumeId = 0;
        EXPECT_EQ(0, bodies[i].getIntField("id", volumeId));
        EXPECT_EQ(static_cast<int32_t>(10001 + i), volumeId);
    }
    service.close(server.get(), false);
    raw.close(client.get(), false);
}

// A request whose body is not a bootstrap message is refused by the message
// parser with status 3 and never reaches the counter: the next request, on a
// new connection, still gets the first id.
TEST_F(OvVolumeBootstrapChannelTest, AnUnparsableRequestIsRefusedWithoutTouchingTheCounter)
{
    {
        auto [client, server] = m_loop.connectPair();
        ASSERT_TRUE(client && server);
        OvTestChannel raw(8);
        OvVolumeBootstrapServerChannel service;
        ovAttachChannelPair(client, raw, server, service, 8);
        OvVolumeBootstrapEvent notABootstrapMessage(5);
        raw.sendRequest(raw.makeMessage(notABootstrapMessage, L"VolBootstrap", 0, 0), nullptr, nullptr, true);
        ASSERT_TRUE(raw.inbox().waitForMessages(1));
        const OvMessageHeader reply = raw.inbox().headers().front();
        EXPECT_EQ(3u, reply.m_iStatus);
        EXPECT_EQ(OvString(L"Could not parse message body"), reply.m_strStatus);
        service.close(nullptr, false);
        raw.close(nullptr, false);
    }
    LoopbackConnector connector(m_loop);
    OvVolumeBootstrapChannel client;
    recordWaits(client);
    EXPECT_EQ(10001u, client.bootstrap());
    client.close(nullptr, false);
}

// The counter fails (no volume holds it): the service answers status 3 and
// the client asks again after 2, 4, ... 64, 64 seconds, publishing a 0 for
// every failed attempt, until the counter works again.
TEST_F(OvVolumeBootstrapChannelTest, FailingCounterIsAnsweredWithStatus3AndRetriedWithBackOff)
{
    OvVolumeManager::instance()->dropVolumes();
    BootstrapEvents events;
    LoopbackConnector connector(m_loop);
    OvVolumeBootstrapChannel client;
    recordWaits(client, [](size_t waits) {
        if (waits == 7)
            mountServerVolume();
    });
    EXPECT_EQ(10001u, client.bootstrap());
    EXPECT_EQ((std::vector<int>{2, 4, 8, 16, 32, 64, 64}), m_waits);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 10001}), events.waitFor(8));
    client.close(nullptr, false);
}

// The service goes away while the client waits: the reconnect resets the
// request, the attempt is published as 0, and the request goes out again on
// the new connection.
TEST_F(OvVolumeBootstrapChannelTest, ALostConnectionIsRetriedOnTheNextConnection)
{
    BootstrapEvents events;
    LoopbackConnector connector(m_loop);
    connector.silent = true;
    OvVolumeBootstrapChannel client;
    recordWaits(client);
    // Once the unanswered request waits, the connection is lost.
    std::thread dropper = whenRequestWaits(client, [&] {
        connector.silent = false;
        client.getConnection()->close(0);
    });
    EXPECT_EQ(10001u, client.bootstrap());
    dropper.join();
    EXPECT_EQ((std::vector<uint32_t>{0, 10001}), events.waitFor(2));
    EXPECT_EQ(std::vector<int>{2}, m_waits);
    client.close(nullptr, false);
}

// A channel closed under a waiting caller releases it with an exception
// instead of leaving it waiting for an answer that cannot come.
TEST_F(OvVolumeBootstrapChannelTest, AClosedChannelEndsTheWait)
{
    LoopbackConnector connector(m_loop);
    connector.silent = true;
    OvVolumeBootstrapChannel client;
    recordWaits(client);
    std::thread closer = whenRequestWaits(client, [&] { client.close(nullptr, false); });
    EXPECT_THROW(client.bootstrap(), OvVolumeException);
    closer.join();
    EXPECT_TRUE(m_waits.empty());
}

} // namespace

namespace {

// A service store whose counter increments wait inside the volume until
// released.
class HoldingCounterVolume : public OvTestMemVolume {
public:
    HoldingCounterVolume() : OvTestMemVolume(1) {}
    OvVolumeStatus incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                               std::unique_ptr<OvRecord>& out) override
    {
        entered.countDown();
        gate.wait();
        return OvTestMemVolume::incrCounter(token, path, initVal, incrAmnt, out);
    }
    OvCountdown entered{1};
    OvCountdown gate{1};
};

} // namespace

// The peer closes the channel while a request is inside the volume: the
// close lets that request finish before the connection reads on, so no
// request of the channel runs (and holds the connection) once it is closed.
TEST_F(OvVolumeBootstrapChannelTest, AChannelClosedByItsPeerFinishesItsRunningRequestFirst)
{
    OvVolumeManager::instance()->dropVolumes();
    auto volume = std::make_unique<HoldingCounterVolume>();
    HoldingCounterVolume* holding = volume.get();
    OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
    OvVolumeManager::instance()->activateVolume(holding, OvPath(L"/"));
    struct Release {
        HoldingCounterVolume* volume;
        ~Release() { volume->gate.countDown(); }
    } release{holding};

    auto [client, server] = m_loop.connectPair();
    ASSERT_TRUE(client && server);
    OvTestChannel raw(7);
    OvVolumeBootstrapServerChannel service;
    ovAttachChannelPair(client, raw, server, service, 7);
    OvTestChannel probe(8);
    OvTestChannel probed(8);
    ovAttachChannelPair(client, probe, server, probed, 8);

    OvBootstrapMsg request;
    raw.sendRequest(raw.makeMessage(request, L"VolBootstrap", 0, 0), nullptr, nullptr, true);
    ASSERT_TRUE(holding->entered.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
    raw.close(client.get(), true);
    probe.sendMessage(probe.makeMessage(request, L"Probe", 0, 0), nullptr, true);

    // Read after the close: it may not arrive while the request still runs.
    std::atomic<bool> released{false};
    std::atomic<bool> early{false};
    OvCountdown arrived{1};
    std::thread reader([&] {
        if (probed.inbox().waitForMessages(1))
            early = !released.load();
        arrived.countDown();
    });
    arrived.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(2));
    released = true;
    holding->gate.countDown();
    reader.join();
    EXPECT_FALSE(early) << "the connection read on while the closed channel's request still ran";
    EXPECT_EQ(1u, probed.inbox().headers().size());
    EXPECT_EQ(OvMessageChannel::CHANSTATE_CLOSED, service.getState());
    probed.close(server.get(), false);
    probe.close(client.get(), false);
    service.close(server.get(), false);
}
