// Channels connected through the connection manager against its own
// accepting protocol channels on 127.0.0.1: connection sharing, login, route
// learning through a proxy, test connections and the teardown watchdog.
#include "OvConnectionManager.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include "OvConfigElement.h"
#include "OvConnection.h"
#include "OvCountdown.h"
#include "OvEventLoop.h"
#include "OvFatal.h"
#include "OvLog.h"
#include "OvLoginResult.h"
#include "OvNetworkStatusFunctor.h"
#include "OvPlatformNetwork.h"
#include "OvProtoTestPeers.h"
#include "OvProtocolManager.h"
#include "OvProxyConnector.h"
#include "OvServedChannels.h"
#include "OvServerAddr.h"
#include "OvStringInetAddr.h"
#include "OvTestCertificate.h"
#include "OvTestLogCapture.h"
#include "OvTestPatience.h"
#include "OvTestPort.h"
#include "OvTestTimerClock.h"
#include "OvThreadTaskManager.h"

namespace {

const Bytes kSalt = {0x01, 0x02, 0x03, 0x04};
const wchar_t* const kAgent = L"ConnMgrTestAgent";

OvString wide(const std::string& text) { return OvString(text.begin(), text.end()); }

std::unique_ptr<OvConfigElement> listenConfig(uint16_t plainPort, uint16_t sslPort)
{
    auto root = std::make_unique<OvConfigElement>();
    for (const auto& [port, ssl] : {std::make_pair(plainPort, false), std::make_pair(sslPort, true)}) {
        auto listen = std::make_unique<OvConfigElement>();
        listen->setName(L"listen");
        listen->addAttribute(L"port", std::to_wstring(port));
        listen->addAttribute(L"ssl", ssl ? L"true" : L"false");
        listen->addAttribute(L"address", L"127.0.0.1");
        root->addChild(std::move(listen));
    }
    return root;
}

size_t countLines(const OvTestLogCapture& capture, const OvString& fragment)
{
    const std::vector<OvString> lines = capture.messages();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const OvString& line) { return line.find(fragment) != OvString::npos; });
}

// Set while a channel of the test handles the loss of its connection: what
// runs then runs on the manager's only teardown thread.
thread_local bool t_handlingLoss = false;

// Stands in for the HTTP proxy: opens the tunnel as a TCP connection to a
// fixed loopback port whatever the target, or fails as told, and counts its
// calls.
class LoopbackProxyConnector : public OvProxyConnector {
public:
    struct Shared {
        std::atomic<int> calls{0};
        std::atomic<int> failWith{0}; // 0: succeed
        std::atomic<uint16_t> tunnelPort{0};
        std::atomic<bool> settingsSeen{false};
        std::atomic<int> callsDuringLoss{0};
    };
    explicit LoopbackProxyConnector(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void setProxy(const OvString& host, int port, const OvString&, const OvString&, const OvString&) override
    {
        m_shared->settingsSeen = host == L"proxy.test" && port == 3128;
    }
    int connect(ACE_SOCK_Stream& stream, const OvStringInetAddr&, const ACE_Time_Value* timeout) override
    {
        ++m_shared->calls;
        if (t_handlingLoss)
            ++m_shared->callsDuringLoss;
        if (const int err = m_shared->failWith.load()) {
            errno = err;
            return -1;
        }
        ACE_SOCK_Connector connector;
        return connector.connect(stream, ACE_INET_Addr(m_shared->tunnelPort.load(), "127.0.0.1"), timeout);
    }

private:
    std::shared_ptr<Shared> m_shared;
};

// A channel whose loss of its connection waits until the test lets it go.
class StuckChannel : public OvMessageChannel {
public:
    // Closed while still whole: the close waits for a loss the teardown is
    // handling, which runs in this class and reads its latches (the base's
    // own close comes too late for them).
    ~StuckChannel() override { close(nullptr, true); }
    void handleLostConnection() override
    {
        m_entered.countDown();
        m_release.timedWait(testDeadline());
        OvMessageChannel::handleLostConnection();
    }
    OvCountdown& entered() { return m_entered; }
    void release() { m_release.countDown(); }

private:
    OvCountdown m_entered{1};
    OvCountdown m_release{1};
};

// Marks the thread while it handles the loss of its connection.
class LossMarkingChannel : public OvProtoTestChannel {
public:
    // Closed while still whole: a teardown may be in our override.
    ~LossMarkingChannel() override { close(nullptr, true); }
    OvString getPeerObjectType() const override { return L"OvProtoTestChannel"; }
    void handleLostConnection() override
    {
        t_handlingLoss = true;
        OvProtoTestChannel::handleLostConnection();
        t_handlingLoss = false;
    }
};

// Resolves every host to 127.0.0.1 and counts where it was asked.
struct ResolverRecord {
    std::atomic<int> calls{0};
    std::atomic<int> onEventLoop{0};
    std::atomic<int> duringLoss{0};

    static void install(OvConnectionManager& manager, std::shared_ptr<ResolverRecord> record)
    {
        manager.setResolver([record](const OvString&, uint16_t port, ACE_INET_Addr& out) {
            ++record->calls;
            if (OvEventLoop::isEventLoopThread())
                ++record->onEventLoop;
            if (t_handlingLoss)
                ++record->duringLoss;
            return out.set(port, "127.0.0.1") == 0;
        });
    }
};

class ResultFunctor : public OvNetworkStatusFunctor {
public:
    struct Result {
        OvCountdown told{1};
        std::atomic<int> calls{0};
        std::atomic<bool> connected{false};
    };
    explicit ResultFunctor(std::shared_ptr<Result> result) : m_result(std::move(result)) {}
    void operator()(bool connected) override
    {
        m_result->connected = connected;
        ++m_result->calls;
        m_result->told.countDown();
    }

private:
    std::shared_ptr<Result> m_result;
};

class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ovProtoTestPrepareServer(kAgent, kSalt);
        m_previousFactory = OvProtoChannel::install();
        OvThreadTaskManager::instance()->start();
        OvEventLoop::instance()->setNumThreads(2);
        OvEventLoop::instance()->start();
    }

    void TearDown() override
    {
        m_manager.reset();
        OvEventLoop::instance()->close();
        OvThreadTaskManager::instance()->stop();
        OvConnection::setProtoChannelFactory(m_previousFactory);
        OvServedChannels::instance().clear();
    }

    // The manager under test, listening plain and SSL on loopback and
    // trusting the test certificate; installed by its start.
    OvConnectionManager& startManager(bool listen = true)
    {
        m_manager = std::make_unique<OvConnectionManager>(false);
        const OvTestCertificate& certificate = OvTestCertificate::instance();
        m_manager->loadCertificateAndKey(wide(certificate.certificateFile()), wide(certificate.privateKeyFile()));
        m_manager->loadTrustedCAs(wide(certificate.certificateFile()));
        m_manager->start();
        if (listen) {
            m_manager->configure(*listenConfig(ovTestFreeLoopbackPort(), ovTestFreeLoopbackPort()));
            m_manager->startListening();
        }
        return *m_manager;
    }

    OvServerAddr address(bool ssl, const OvString& host = L"localhost")
    {
        return OvServerAddr(host, ssl ? m_manager->getSslListenPort() : m_manager->getPlainListenPort(), ssl);
    }

    void connect(OvProtoTestChannel& channel, const OvServerAddr& to, bool shared, int delay = 0)
    {
        channel.setLoginOverride(&m_login);
        channel.connect(to, false, shared, delay);
    }

    OvProtoTestLoginHandler m_login{{L"alice", L"secret"}};
    std::unique_ptr<OvConnectionManager> m_manager;
    OvConnection::ProtoChannelFactory m_previousFactory;
};

} // namespace

TEST_F(ConnectTest, SharedRequestsShareOneConnectionUnsharedOnesGetTheirOwn)
{
    startManager();
    for (const bool ssl : {false, true}) {
        for (const bool shared : {true, false}) {
            SCOPED_TRACE(std::string(ssl ? "ssl" : "plain") + (shared ? " shared" : " unshared"));
            OvTestLogCapture capture(OvConnectionManager::s_plog, 8);
            OvProtoTestChannel first, second;
            connect(first, address(ssl), shared);
            connect(second, address(ssl), shared);
            ASSERT_TRUE(first.waitOpened());
            ASSERT_TRUE(second.waitOpened());
            const bool same = first.getConnection().get() == second.getConnection().get();
            EXPECT_EQ(shared, same);
            EXPECT_EQ(shared ? 1u : 0u, countLines(capture, L"Adding shared connection: "));
            EXPECT_EQ(shared ? 1u : 0u, countLines(capture, L"Found existing shared connection: "));
            EXPECT_EQ(shared ? 0u : 2u, countLines(capture, L"Adding unshared connection: "));
            EXPECT_EQ(shared ? 1u : 2u, countLines(capture, L"Adding setup state "));
        }
    }
}

TEST_F(ConnectTest, ClientLogsInOnceAndStaysUpAcrossHeartbeatIntervals)
{
    const OvString kAnswered = L"received heartbeat response";
    OvTestTimerClock clock;
    for (const bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "ssl" : "plain");
        OvTestLogCapture capture(ovGetLogger(L"framework.protochannel"), 8);
        OvTestLogCapture timers(OvConnection::s_plog, 8);
        startManager();
        const ACE_Time_Value interval(OvProtocolManager::instance().getHeartbeatInterval());
        OvProtoTestChannel channel;
        connect(channel, address(ssl), true);
        ASSERT_TRUE(channel.waitOpened());
        OvConnectionRef connection = channel.getConnection();
        ASSERT_TRUE(connection);
        // The first heartbeat 60 s after the open, then one per server
        // interval, hours on end; the accepting end would drop a client
        // silent for the interval + 60 s. The clock moves on once a beat is
        // answered and the client has scheduled the next one; the accepting
        // end's idle time-out counts from the beat from the moment it reads
        // it, before it answers.
        const OvString kScheduled = L"Scheduled timer of type 2 ";
        for (size_t beat = 1; beat <= 40; ++beat) {
            clock.advance(beat == 1 ? ACE_Time_Value(OvProtoChannel::kInitialHeartbeatSeconds) : interval);
            ASSERT_TRUE(capture.waitForCount(kAnswered, beat)) << "heartbeat " << beat;
            ASSERT_TRUE(timers.waitForCount(kScheduled, beat + 1)) << "heartbeat " << beat;
        }
        EXPECT_EQ(connection.get(), channel.getConnection().get());
        EXPECT_FALSE(connection->isClosing());
        EXPECT_EQ(OvMessageChannel::CHANSTATE_OPEN, channel.getState());
        channel.close(nullptr, true);
        connection.reset();
        m_manager.reset();
    }
    EXPECT_EQ((std::vector<int32_t>{LOGIN_SUCCESS, LOGIN_SUCCESS}), m_login.results());
}

TEST_F(ConnectTest, SslAndPlainRequestsForOneAddressNeverShareAndIncompatibleVersionConnectsNothing)
{
    OvConnectionManager& manager = startManager();
    manager.setVersionIncompatible();
    OvTestLogCapture capture(OvConnectionManager::s_plog, 8);
    OvProtoTestChannel plain, ssl, plainAgain;
    connect(plain, OvServerAddr(L"127.0.0.1", 9, false), true);
    connect(ssl, OvServerAddr(L"127.0.0.1", 9, true), true);
    connect(plainAgain, OvServerAddr(L"127.0.0.1", 9, false), true);
    EXPECT_EQ(2u, manager.getSharedConnectionCount());
    EXPECT_NE(plain.getConnection().get(), ssl.getConnection().get());
    EXPECT_EQ(plain.getConnection().get(), plainAgain.getConnection().get());
    EXPECT_EQ(2u, countLines(capture, L"ignoring connect request due to previous incompatible version error"));
    EXPECT_EQ(0u, countLines(capture, L"Initiating connection"));
    // Connections that never connected are closed and freed with the rest.
    manager.stop();
    EXPECT_EQ(0u, manager.getSharedConnectionCount());
}

TEST_F(ConnectTest, DelayedConnectWaitsForItsTimer)
{
    startManager();
    OvTestLogCapture capture(OvConnectionManager::s_plog, 8);
    OvProtoTestChannel channel;
    connect(channel, address(false), false, 1);
    EXPECT_EQ(0u, countLines(capture, L"Initiating connection to "));
    ASSERT_TRUE(channel.waitOpened());
    EXPECT_EQ(1u, countLines(capture, L"Initiating connection to "));
}

TEST_F(ConnectTest, RouteFollowsTheLastSuccessfulConnect)
{
    OvConnectionManager& manager = startManager();
    auto proxy = std::make_shared<LoopbackProxyConnector::Shared>();
    manager.setProxyConnectorFactory([proxy] { return std::make_unique<LoopbackProxyConnector>(proxy); });
    manager.setProxy(L"proxy.test", 3128);
    ASSERT_TRUE(manager.getStartWithProxy());

    // Proxy fails: the retry goes direct, and the next connection starts so.
    proxy->failWith = ECONNREFUSED;
    OvProtoTestChannel first;
    connect(first, address(false), false);
    ASSERT_TRUE(first.waitOpened());
    EXPECT_EQ(1, proxy->calls.load());
    EXPECT_TRUE(proxy->settingsSeen.load());
    EXPECT_FALSE(manager.getStartWithProxy());

    OvProtoTestChannel second;
    connect(second, address(false), false);
    ASSERT_TRUE(second.waitOpened());
    EXPECT_EQ(1, proxy->calls.load());

    // A direct attempt that fails is retried through the proxy; that success
    // makes the proxy the first route again.
    proxy->failWith = 0;
    proxy->tunnelPort = manager.getPlainListenPort();
    OvProtoTestChannel third;
    const OvTestClosedLoopbackPort closed;
    ASSERT_NE(0, closed.port());
    connect(third, OvServerAddr(L"127.0.0.1", closed.port(), false), false);
    ASSERT_TRUE(third.waitOpened());
    EXPECT_EQ(2, proxy->calls.load());
    EXPECT_TRUE(manager.getStartWithProxy());

    OvProtoTestChannel fourth;
    connect(fourth, address(false), false);
    ASSERT_TRUE(fourth.waitOpened());
    EXPECT_EQ(3, proxy->calls.load());
}

TEST_F(ConnectTest, RefusedProxyCredentialsAreRecordedForTheRetryPolicy)
{
    OvConnectionManager& manager = startManager();
    auto proxy = std::make_shared<LoopbackProxyConnector::Shared>();
    manager.setProxyConnectorFactory([proxy] { return std::make_unique<LoopbackProxyConnector>(proxy); });
    manager.setProxy(L"proxy.test", 3128);
    OvTestLogCapture capture(OvConnectionManager::s_plog, 8);
    proxy->failWith = OvProxyConnector::kNtlmCredentialsRefused;
    StuckChannel channel;
    channel.release(); // only observed here
    manager.connectChannel(address(false), channel, false, 0, nullptr);
    EXPECT_EQ(1u, countLines(capture, L"Proxy authorization failure"));
    EXPECT_EQ(1u, countLines(capture, L"Proxy wants NTLM"));
    ASSERT_TRUE(channel.entered().timedWait(testDeadline()));
}

TEST_F(ConnectTest, TestConnectionTellsWhetherTheHostAccepts)
{
    OvConnectionManager& manager = startManager(false);
    // A bare listener: the test connection closes at once, and its accepted
    // end is the test's to close.
    ACE_SOCK_Acceptor listener;
    ASSERT_EQ(0, listener.open(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"), 1));
    ACE_INET_Addr bound;
    listener.get_local_addr(bound);
    const OvTestClosedLoopbackPort closed;
    ASSERT_NE(0, closed.port());
    struct Case {
        const char* what;
        uint16_t port;
        bool connected;
    };
    const Case cases[] = {{"listening port", bound.get_port_number(), true}, {"closed port", closed.port(), false}};
    for (const Case& c : cases) {
        auto result = std::make_shared<ResultFunctor::Result>();
        manager.testConnection(std::make_unique<ResultFunctor>(result), 5, c.port, "127.0.0.1");
        ASSERT_TRUE(result->told.timedWait(testDeadline())) << c.what;
        EXPECT_EQ(c.connected, result->connected.load()) << c.what;
        EXPECT_EQ(1, result->calls.load()) << c.what;
        if (c.connected) {
            ACE_SOCK_Stream accepted;
            ACE_Time_Value patience(60);
            EXPECT_EQ(0, listener.accept(accepted, nullptr, &patience));
            accepted.close();
        }
    }
    listener.close();
}

TEST_F(ConnectTest, HungTeardownReachesTheFatalHookWithANonZeroCode)
{
    auto fatal = std::make_shared<std::pair<OvCountdown, std::atomic<int>>>();
    fatal->first.setCount(1);
    const OvFatalHandler previous = setFatalHandler([fatal](const OvString& message, int code) {
        if (message == L"deadlock detected in teardown.  aborting") {
            fatal->second = code;
            fatal->first.countDown();
        }
        throw std::runtime_error("fatal");
    });
    m_manager = std::make_unique<OvConnectionManager>(false);
    m_manager->setTeardownTimeout(ACE_Time_Value(0, 100000));
    m_manager->start();
    m_manager->setVersionIncompatible(); // the connection is made and never connects
    StuckChannel channel;
    m_manager->connectChannel(OvServerAddr(L"127.0.0.1", 9, false), channel, false, 0, nullptr);
    channel.getConnection()->close(0);
    ASSERT_TRUE(channel.entered().timedWait(testDeadline()));
    EXPECT_TRUE(fatal->first.timedWait(testDeadline()));
    EXPECT_NE(0, fatal->second.load());
    channel.release();
    m_manager.reset();
    setFatalHandler(previous);
}

TEST_F(ConnectTest, NetworkAvailabilityComesFromThePlatformFacts)
{
    OvConnectionManager& manager = startManager(false);
    const char* const routes = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                               "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\n";
    bool up = true;
    const auto previous = ovplatform::setNetworkFactsSource([&] {
        ovplatform::NetworkFacts facts;
        facts.interfaces.push_back({"eth0", up, false, true});
        facts.routeTable = routes;
        return facts;
    });
    EXPECT_TRUE(manager.isNetworkAvailable());
    up = false;
    EXPECT_FALSE(manager.isNetworkAvailable());
    ovplatform::setNetworkFactsSource(previous);
}

// The client runs one event-loop thread: a delayed connect whose timer fires
// there must not resolve the host name (nor shake hands) there, where every
// other connection would wait for the name server.
TEST_F(ConnectTest, DelayedConnectResolvesTheHostOffTheEventLoop)
{
    OvEventLoop::instance()->close();
    OvEventLoop::instance()->setNumThreads(1);
    OvEventLoop::instance()->start();
    OvConnectionManager& manager = startManager();
    for (const bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "ssl" : "plain");
        auto record = std::make_shared<ResolverRecord>();
        ResolverRecord::install(manager, record);
        OvProtoTestChannel channel;
        connect(channel, address(ssl), false, 1);
        ASSERT_TRUE(channel.waitOpened());
        EXPECT_EQ(1, record->calls.load());
        EXPECT_EQ(0, record->onEventLoop.load());
    }
}

// A connection lost in its set-up is retried by the other route. The loss is
// handled on the manager's only teardown thread, where a connect that waits
// (a name server, the proxy's answers, an SSL handshake) would hold up every
// other teardown: the retry connects on a connect thread.
TEST_F(ConnectTest, RetriesConnectOffTheTeardownThread)
{
    OvConnectionManager& manager = startManager();
    auto proxy = std::make_shared<LoopbackProxyConnector::Shared>();
    manager.setProxyConnectorFactory([proxy] { return std::make_unique<LoopbackProxyConnector>(proxy); });
    manager.setProxy(L"proxy.test", 3128);
    auto record = std::make_shared<ResolverRecord>();
    ResolverRecord::install(manager, record);

    // The proxy refuses: the retry goes direct.
    proxy->failWith = ECONNREFUSED;
    LossMarkingChannel first;
    connect(first, address(false), false);
    ASSERT_TRUE(first.waitOpened());
    EXPECT_EQ(1, proxy->calls.load());
    EXPECT_EQ(1, record->calls.load());
    EXPECT_EQ(0, record->duringLoss.load());

    // Direct is refused: the retry goes through the proxy.
    proxy->failWith = 0;
    proxy->tunnelPort = manager.getPlainListenPort();
    const OvTestClosedLoopbackPort closed;
    ASSERT_NE(0, closed.port());
    LossMarkingChannel second;
    connect(second, OvServerAddr(L"127.0.0.1", closed.port(), false), false);
    ASSERT_TRUE(second.waitOpened());
    EXPECT_EQ(2, proxy->calls.load());
    EXPECT_EQ(0, proxy->callsDuringLoss.load());
}

// A person at the login dialog holds up neither the stop nor the teardowns
// it causes: both ends are gone at once, the handler hears that nobody waits
// for its answer, and the answer is dropped.
TEST_F(ConnectTest, StopWithTheLoginDialogOpenWaitsForNobody)
{
    OvConnectionManager& manager = startManager();
    OvTestLogCapture capture(ovGetLogger(L"framework.protochannel"), 8);
    m_login.hold();
    OvProtoTestChannel channel;
    connect(channel, address(false), false);
    ASSERT_TRUE(m_login.asked().timedWait(testDeadline()));
    OvCountdown stopped(1);
    std::thread stopper([&] {
        manager.stop();
        stopped.countDown();
    });
    const bool stoppedInTime = stopped.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(5));
    const int abandoned = m_login.abandonedCalls();
    m_login.release();
    stopper.join();
    EXPECT_TRUE(stoppedInTime) << "the stop waited for the login dialog";
    EXPECT_EQ(1, abandoned);
    EXPECT_EQ(0u, manager.getSharedConnectionCount() + manager.getUnsharedConnectionCount());
    ASSERT_TRUE(capture.waitForCount(L"Login answer dropped", 1));
    EXPECT_FALSE(capture.contains(L"Sending hello request"));
    EXPECT_TRUE(m_login.results().empty());
    EXPECT_NE(OvMessageChannel::CHANSTATE_OPEN, channel.getState());
}
