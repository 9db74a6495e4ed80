/*
 * Checks SSL and plain connections from both ends, with a listening manager in the fixture and
 * clients that decide whether to trust a server. The fixture's connect helper prepares and
 * connects a stream directly, while other tests go through connectChannel of a started manager.
 * Bare TLS and TCP peers stand at the far end where a test needs a bad certificate, silence or
 * garbage. Accepted connections reach the test through the supervisor. Connections put in m_made
 * are closed in TearDown, which has to happen before the event loop closes.
 */
#include "OvConnectionManager.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <ace/Connector.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/SSL/SSL_Context.h>
#include <ace/SSL/SSL_SOCK_Connector.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "OvConfigElement.h"
#include "OvConnectionT.h"
#include "OvCountdown.h"
#include "OvEventLoop.h"
#include "OvException.h"
#include "OvFatal.h"
#include "OvListenForConnections.h"
#include "OvPlatformMonitorAgent.h"
#include "OvTempDir.h"
#include "OvTestCertificate.h"
#include "OvTestLogCapture.h"
#include "OvTestPort.h"
#include "OvTestProtoChannel.h"
#include "OvTestSupervisor.h"
#include "OvThreadTaskManager.h"

namespace {

using SslConnection = OvConnectionT<ACE_SSL_SOCK_Stream>;

// Builds a root element with one listen child. An empty address leaves the attribute out
// altogether, which is how a test asks for the default address.
std::unique_ptr<OvConfigElement> sslListenConfig(uint16_t port, bool ssl, const OvString& address = L"127.0.0.1")
{
    auto root = std::make_unique<OvConfigElement>();
    auto listen = std::make_unique<OvConfigElement>();
    listen->setName(L"listen");
    listen->addAttribute(L"port", std::to_wstring(port));
    listen->addAttribute(L"ssl", ssl ? L"true" : L"false");
    if (!address.empty())
        listen->addAttribute(L"address", address);
    root->addChild(std::move(listen));
    return root;
}

// Turns each byte into one wide character without decoding, so it suits ASCII text such as the
// paths and host names used here.
OvString widen(const std::string& text)
{
    return OvString(text.begin(), text.end());
}

// Knows the listening manager's acceptors, so accepted connections count as
// incoming ones.
class ManagerSupervisor : public OvTestSupervisor {
public:
    explicit ManagerSupervisor(OvConnectionManager& manager) : m_manager(manager) {}
    bool isOwnAcceptor(const void* arg) override { return m_manager.isOwnAcceptor(arg); }

private:
    OvConnectionManager& m_manager;
};

// A bare TLS server with a certificate of the test's choosing, for the
// certificates the process-wide context does not hold. It accepts one
// connection and records whether the handshake completed and how many bytes
// of application data arrived. With a gate, its handshake waits for the gate
// once the TCP connection is accepted.
class RawTlsServer {
public:
    RawTlsServer(const std::string& certificate, const std::string& key, OvCountdown* gate = nullptr)
        : m_gate(gate)
    {
        // Port 0 lets the system pick a free port, which is read back from the bound socket. As
        // the socket listens from here on, a client can connect before the thread reaches accept.
        ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
        m_acceptor.open(any, 1);
        ACE_INET_Addr bound;
        m_acceptor.get_local_addr(bound);
        m_port = bound.get_port_number();
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(m_context, certificate.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(m_context, key.c_str(), SSL_FILETYPE_PEM);
        // The thread starts last because serve uses the acceptor, the context and the gate, which
        // must all be set up by then.
        m_thread = std::thread([this] { serve(); });
    }
    ~RawTlsServer()
    {
        // The thread is joined first, since it may still be using the acceptor and the context
        // that are released next.
        finish();
        m_acceptor.close();
        SSL_CTX_free(m_context);
    }
    uint16_t port() const { return m_port; }
    // Valid once the client is done: the server's side then ends at once.
    bool handshakeCompleted()
    {
        finish();
        // SSL_accept returns 1 only for a completed handshake. A failed one gives 0 or less, and
        // the initial -2 remains when no connection was accepted.
        return m_handshake == 1;
    }
    // Joins the server thread first, so it waits until the client has sent something or closed its
    // end.
    long applicationBytes()
    {
        finish();
        return m_applicationBytes;
    }
    // Reaches zero once the TCP connection is accepted and before the gate is waited for, so a
    // test can tell that a connect is under way.
    OvCountdown& accepted() { return m_accepted; }

private:
    // Can be called repeatedly: after the first join the thread is no longer joinable, so the
    // getters and the destructor can each call it.
    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    void serve()
    {
        ACE_SOCK_Stream stream;
        ACE_Time_Value timeout(30);
        // Without a client the thread ends after 30 seconds, which also bounds how long a join can
        // take in that case.
        if (m_acceptor.accept(stream, nullptr, &timeout) == -1)
            return;
        m_accepted.countDown();
        // The outcome of the wait is ignored, so after 60 seconds the handshake goes ahead even if
        // nobody opened the gate.
        if (m_gate)
            m_gate->timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60));
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, static_cast<int>(stream.get_handle()));
        // This blocks until the client finishes or gives up. The server's side completes only with
        // the client's last handshake message, so a client that rejects the certificate makes it
        // fail here too.
        m_handshake = SSL_accept(ssl);
        if (m_handshake == 1) {
            char buffer[256];
            // One read is enough to tell whether any data came. It returns 0 or less when the
            // client closes without sending, and that is recorded as no bytes.
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            m_applicationBytes = n > 0 ? n : 0;
        }
        SSL_free(ssl);
        stream.close();
    }

    ACE_SOCK_Acceptor m_acceptor;
    SSL_CTX* m_context = nullptr;
    uint16_t m_port = 0;
    std::atomic<int> m_handshake{-2};
    std::atomic<long> m_applicationBytes{0};
    OvCountdown* m_gate;
    OvCountdown m_accepted{1};
    // Declared last so that the fields the thread works on exist before it does.
    std::thread m_thread;
};

class OvConnectionManagerSslTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every connection made through the factory gets a test protocol channel, whose
        // destruction TearDown can wait for.
        m_previousFactory = OvConnection::setProtoChannelFactory(
            [](OvConnection&) -> std::unique_ptr<OvProtoChannelBase> { return std::make_unique<OvTestProtoChannel>(); });
        OvThreadTaskManager::instance()->start();
        // Read here and not earlier, so a derived fixture can choose the number of threads in its
        // constructor, which runs before SetUp.
        OvEventLoop::instance()->setNumThreads(m_loopThreads);
        OvEventLoop::instance()->start();
        m_supervisor = std::make_unique<ManagerSupervisor>(m_server);
        const OvTestCertificate& certificate = OvTestCertificate::instance();
        m_server.loadCertificateAndKey(widen(certificate.certificateFile()), widen(certificate.privateKeyFile()));
    }

    // The order matters: the listener stops first so that no new connection appears, then the
    // known connections are closed, and the event loop closes only after their protocol channels
    // are gone.
    void TearDown() override
    {
        m_server.stop();
        for (OvConnectionRef& ref : m_made)
            ref->close(0);
        // Drops the test's references as well, since a connection that is still referenced would
        // not be destroyed and the wait below would fail.
        m_made.clear();
        // Once stopped the listener accepts nothing more, and what it
        // accepted is handed over.
        for (OvConnectionRef& ref : m_supervisor->drainIncoming())
            ref->close(0);
        EXPECT_TRUE(OvTestProtoChannel::waitAllDestroyed()) << "a test connection was not destroyed";
        OvEventLoop::instance()->close();
        m_supervisor.reset();
        OvThreadTaskManager::instance()->stop();
        OvConnection::setProtoChannelFactory(m_previousFactory);
    }

    uint16_t listenSsl()
    {
        // The test picks the port itself, but callers use the port the manager reports after it
        // has begun to listen.
        const uint16_t port = ovTestFreeLoopbackPort();
        m_server.configure(*sslListenConfig(port, true));
        m_server.startListening();
        return m_server.getSslListenPort();
    }

    // An outgoing SSL connection as the connection manager makes it: the
    // stream prepared by client, then connected (with its handshake). Empty
    // when refused.
    OvConnectionRef connect(OvConnectionManager& client, const OvString& host, uint16_t port)
    {
        // A refusal comes before any connection or socket exists.
        SSL* probe = SSL_new(ACE_SSL_Context::instance()->context());
        // A throwaway SSL object is enough to ask whether the manager would allow the connection.
        // The real stream is prepared again below, because the settings belong to the SSL object
        // they are made on.
        const bool allowed = client.prepareOutgoingSsl(probe, host);
        SSL_free(probe);
        if (!allowed)
            return OvConnectionRef();
        auto* connection = new SslConnection(std::make_unique<OvTestProtoChannel>());
        // Takes a reference before connecting, so the connection stays valid through a failed
        // connect and is let go when this method returns.
        OvConnectionRef hold(connection);
        connection->setPeer(host, port);
        EXPECT_TRUE(client.prepareOutgoingSsl(connection->peer().ssl(), host));
        ACE_Connector<SslConnection, ACE_SSL_SOCK_Connector> connector;
        // With a timeout and no reactor the connect is synchronous: it returns after the SSL
        // handshake has succeeded or failed, or after 60 seconds.
        const ACE_Synch_Options options(ACE_Synch_Options::USE_TIMEOUT, ACE_Time_Value(60));
        if (connector.connect(connection, ACE_INET_Addr(port, "127.0.0.1"), options) == -1)
            return OvConnectionRef();
        // Only a connected one is remembered for TearDown. A caller that takes the accepted end
        // has to add that one itself.
        m_made.push_back(hold);
        return hold;
    }

    // Must be set before SetUp runs; a later change has no effect on the event loop.
    int m_loopThreads = 2;
    // The listening side. Tests that connect make their own client managers, so trust settings are
    // not shared between cases.
    OvConnectionManager m_server{false};
    std::unique_ptr<ManagerSupervisor> m_supervisor;
    OvConnection::ProtoChannelFactory m_previousFactory;
    std::vector<OvConnectionRef> m_made;
    OvTempDir m_dir;
};

} // namespace

TEST_F(OvConnectionManagerSslTest, RightCaConnectsBothEnds)
{
    const uint16_t port = listenSsl();
    ASSERT_NE(port, 0);
    EXPECT_EQ(m_server.getPlainListenPort(), 0);
    const OvString ca = widen(OvTestCertificate::instance().certificateFile());
    // The same certificate has to match both as a DNS name and as an IP address.
    for (const OvString host : {L"localhost", L"127.0.0.1"}) {
        OvConnectionManager client(false);
        client.loadTrustedCAs(ca);
        OvConnectionRef made = connect(client, host, port);
        ASSERT_TRUE(made) << ovToOsString(host);
        OvConnectionRef accepted = m_supervisor->takeIncoming();
        ASSERT_TRUE(accepted);
        // The cast holds because the connect helper gives each connection it makes an
        // OvTestProtoChannel.
        auto* proto = static_cast<OvTestProtoChannel*>(made->getProtoChannel());
        EXPECT_TRUE(proto->opened().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
        m_made.push_back(accepted);
    }
}

TEST_F(OvConnectionManagerSslTest, UntrustedOrMisnamedServersAreRefusedBeforeAnyData)
{
    const OvTestCertificate& good = OvTestCertificate::instance();
    // This one is valid from an hour ago to an hour ahead, so as the trusted CA it fails only
    // because it did not issue the server's certificate. The next one ended an hour ago and is
    // trusted itself, which leaves its age as the only reason to refuse it.
    const auto other = OvTestCertificate::writeSelfSigned(m_dir.path(), "other", "localhost", -3600, 3600);
    const auto expired = OvTestCertificate::writeSelfSigned(m_dir.path(), "expired", "localhost", -7200, -3600);
    struct Case {
        const char* what;
        std::string serverCertificate, serverKey, trusted;
        OvString host;
    };
    const Case cases[] = {
        {"wrong CA", good.certificateFile(), good.privateKeyFile(), other.first, L"localhost"},
        {"host name mismatch", good.certificateFile(), good.privateKeyFile(), good.certificateFile(),
         L"other.example"},
        {"expired certificate", expired.first, expired.second, expired.first, L"localhost"},
    };
    for (const Case& c : cases) {
        RawTlsServer server(c.serverCertificate, c.serverKey);
        OvConnectionManager client(false);
        client.loadTrustedCAs(widen(c.trusted));
        EXPECT_FALSE(connect(client, c.host, server.port())) << c.what;
        // Asking joins the server thread. That ends at once because connect has already dropped
        // the refused client's socket.
        EXPECT_FALSE(server.handshakeCompleted()) << c.what;
        EXPECT_EQ(server.applicationBytes(), 0) << c.what;
    }
}

TEST_F(OvConnectionManagerSslTest, MissingCaFileRefusesEveryConnection)
{
    const uint16_t port = listenSsl();
    OvConnectionManager client(false);
    EXPECT_THROW(client.loadTrustedCAs(m_dir.wfile("missing.pem")), OvInvalidConfigException);
    // The failed load leaves the manager refusing, not connecting unverified. The helper returns
    // before it opens a socket, so the listener sees nothing and the first connection it hands
    // over later is the good one.
    EXPECT_FALSE(connect(client, L"localhost", port));
    // A CA file that loads later makes the trust store usable again.
    client.loadTrustedCAs(widen(OvTestCertificate::instance().certificateFile()));
    OvConnectionRef made = connect(client, L"localhost", port);
    ASSERT_TRUE(made);
    OvConnectionRef accepted = m_supervisor->takeIncoming();
    ASSERT_TRUE(accepted);
    m_made.push_back(accepted);
    auto* proto = static_cast<OvTestProtoChannel*>(made->getProtoChannel());
    EXPECT_TRUE(proto->opened().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
}

TEST_F(OvConnectionManagerSslTest, VerificationSwitchedOffAcceptsAnyServer)
{
    const auto other = OvTestCertificate::writeSelfSigned(m_dir.path(), "other", "localhost", -3600, 3600);
    RawTlsServer server(other.first, other.second);
    OvConnectionManager client(false);
    // The server's certificate is signed by nobody the client knows and its name differs from the
    // host, so both checks have to be off for the connect to succeed.
    client.setVerifyPeer(false);
    EXPECT_TRUE(connect(client, L"other.example", server.port()));
    // After the handshake the server waits in its read. Closing the client ends that read, and
    // without it the join in handshakeCompleted would not return.
    m_made.front()->close(0);
    EXPECT_TRUE(server.handshakeCompleted());
}

TEST_F(OvConnectionManagerSslTest, PlainListenWithoutAddressBindsAllInterfaces)
{
    OvTestLogCapture capture(OvConnectionManager::s_plog, 6);
    const uint16_t port = ovTestFreeLoopbackPort();
    m_server.configure(*sslListenConfig(port, false, OvString()));
    // This starts listening through the listener object, where the SSL tests call startListening
    // on the manager.
    OvListenForConnections listener(&m_server);
    listener.start();
    EXPECT_TRUE(m_server.isListening());
    EXPECT_EQ(m_server.getPlainListenPort(), port);
    EXPECT_EQ(m_server.getSslListenPort(), 0);
    EXPECT_TRUE(capture.contains(L"No address specified.  Listening on default address."));
    EXPECT_TRUE(capture.contains(L"Listening on  0.0.0.0:" + std::to_wstring(port)));

    ACE_SOCK_Stream stream;
    ACE_SOCK_Connector connector;
    ACE_Time_Value timeout(30);
    // A plain connection needs no handshake, so a bare TCP connect is enough for the manager to
    // hand it over as incoming.
    ASSERT_EQ(connector.connect(stream, ACE_INET_Addr(port, "127.0.0.1"), &timeout), 0);
    OvConnectionRef accepted = m_supervisor->takeIncoming();
    ASSERT_TRUE(accepted);
    m_made.push_back(accepted);
    stream.close();
}

TEST_F(OvConnectionManagerSslTest, ListenFailureIsFatalAndCounted)
{
    ACE_SOCK_Acceptor holder;
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    // Holds a port for the whole test, so that the manager's attempt to listen on the same address
    // and port has to fail.
    ASSERT_EQ(holder.open(any, 0), 0);
    ACE_INET_Addr bound;
    holder.get_local_addr(bound);

    // Throwing carries the message and the code out of start to the catch below, where the test
    // can check them.
    const OvFatalHandler previous = setFatalHandler([](const OvString& message, int code) {
        throw std::make_pair(message, code);
    });
    const int64_t before = OvPlatformMonitorAgent::instance().getMetricValue(L"/fatal/network");
    m_server.configure(*sslListenConfig(bound.get_port_number(), false));
    OvListenForConnections listener(&m_server);
    try {
        listener.start();
        ADD_FAILURE() << "listening did not fail";
    } catch (const std::pair<OvString, int>& fatal) {
        EXPECT_EQ(fatal.second, 1);
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(fatal.first.rfind(L"listen failed", 0), 0u);
    }
    setFatalHandler(previous);
    // A negative value from before means there was no count yet, so the first failure must give 1.
    // With 3 before, it must give 4.
    EXPECT_EQ(OvPlatformMonitorAgent::instance().getMetricValue(L"/fatal/network"), before < 0 ? 1 : before + 1);
    holder.close();
}

TEST_F(OvConnectionManagerSslTest, ManagerConnectsOnlyToVerifiedServers)
{
    const OvTestCertificate& good = OvTestCertificate::instance();
    const auto other = OvTestCertificate::writeSelfSigned(m_dir.path(), "other", "localhost", -3600, 3600);
    const auto expired = OvTestCertificate::writeSelfSigned(m_dir.path(), "expired", "localhost", -7200, -3600);
    // Trusted by its own client and still in date, so the host name is the only thing wrong with
    // it.
    const auto misnamed = OvTestCertificate::writeSelfSigned(m_dir.path(), "misnamed", "other.example", -3600, 3600);
    struct Case {
        const char* what;
        std::string serverCertificate, serverKey, trusted;
        OvString host;
        bool connected;
        // The text the log must contain for a refusal; it is not looked at when the connection is
        // expected.
        const wchar_t* error;
    };
    const Case cases[] = {
        {"right CA", good.certificateFile(), good.privateKeyFile(), good.certificateFile(), L"localhost", true, L""},
        {"wrong CA", good.certificateFile(), good.privateKeyFile(), other.first, L"localhost", false,
         L"certificate verification failed"},
        {"host name mismatch", misnamed.first, misnamed.second, misnamed.first, L"localhost", false,
         L"certificate verification failed: hostname mismatch"},
        {"expired certificate", expired.first, expired.second, expired.first, L"localhost", false,
         L"certificate verification failed: certificate has expired"},
        {"missing CA file", good.certificateFile(), good.privateKeyFile(), m_dir.file("missing.pem"), L"localhost",
         false, L"the trusted CA certificates did not load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool missingCa = c.trusted == m_dir.file("missing.pem");
        // A refusal before connecting leaves the server waiting: it gets a
        // bare TCP connection at the end instead.
        RawTlsServer server(c.serverCertificate, c.serverKey);
        OvTestLogCapture capture(OvConnectionManager::s_plog, 6);
        {
            // The inner block ends the client before the server is asked for its results, so a
            // server still waiting for this client sees its end close.
            OvConnectionManager client(false);
            if (missingCa)
                EXPECT_THROW(client.loadTrustedCAs(widen(c.trusted)), OvInvalidConfigException);
            else
                client.loadTrustedCAs(widen(c.trusted));
            client.start();
            OvTestChannel channel(1);
            // Returns nothing about success, so the result is read from the channel's connection
            // or, for a refusal, from the log.
            client.connectChannel(OvServerAddr(c.host, server.port(), true), channel, false, 0, nullptr);
            if (c.connected) {
                OvConnectionRef connection = channel.getConnection();
                ASSERT_TRUE(connection);
                auto* proto = static_cast<OvTestProtoChannel*>(connection->getProtoChannel());
                EXPECT_TRUE(proto->opened().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
                // Something the server can read once the handshake is done.
                connection->queueMessage(proto->makeStatusMessage(L"ov.heartbeat", 0, 1, 0, OvString()), true);
            } else {
                EXPECT_TRUE(capture.contains(c.error)) << ovToOsString(c.error);
                EXPECT_TRUE(capture.contains(L"initiateConnection - could not connect: "));
            }
            channel.close(nullptr, false);
        }
        if (missingCa) {
            // The server would otherwise sit in accept for its 30 seconds. Connecting and closing
            // at once makes its handshake fail, so the checks below still see no handshake and no
            // data.
            ACE_SOCK_Stream stream;
            ACE_SOCK_Connector connector;
            connector.connect(stream, ACE_INET_Addr(server.port(), "127.0.0.1"));
            stream.close();
        }
        EXPECT_EQ(c.connected, server.handshakeCompleted());
        // Both counts follow the same flag: a refused server must see neither a handshake nor a
        // single byte of application data.
        EXPECT_EQ(c.connected, server.applicationBytes() > 0);
    }
}

namespace {

// The test protocol channel with the silence an accepted connection is
// allowed, which bounds its handshake too.
class ShortIdleProtoChannel : public OvTestProtoChannel {
public:
    explicit ShortIdleProtoChannel(const ACE_Time_Value& idle) : m_idle(idle) {}
    ACE_Time_Value getAcceptIdleTimeout() override { return m_idle; }

private:
    ACE_Time_Value m_idle;
};

// A bare TCP peer of the SSL listener that sends what the test says.
class RawPeer {
public:
    explicit RawPeer(uint16_t port)
    {
        ACE_Time_Value timeout(60);
        m_connected = ACE_SOCK_Connector().connect(m_stream, ACE_INET_Addr(port, "127.0.0.1"), &timeout) == 0;
    }
    ~RawPeer() { m_stream.close(); }
    bool connected() const { return m_connected; }
    // Sends the bytes as they are, with no TLS around them, so a test can offer half a handshake
    // or none.
    void send(const std::string& bytes) { m_stream.send_n(bytes.data(), bytes.size()); }
    // True once the server has closed its end: whatever it still sends (an
    // alert) is read and dropped until the end of the stream.
    bool waitForClose()
    {
        char buffer[512];
        for (;;) {
            // Set anew for each read, so the 60 seconds limit one silence and not the whole loop.
            ACE_Time_Value timeout(60);
            const ssize_t n = m_stream.recv(buffer, sizeof buffer, &timeout);
            if (n > 0)
                continue;
            // Zero is an orderly close, and an error such as a reset also counts as closed. Only
            // running out of time means the server still holds the connection, and then the result
            // is false.
            return n == 0 || (errno != ETIME && errno != EWOULDBLOCK);
        }
    }

private:
    ACE_SOCK_Stream m_stream;
    bool m_connected = false;
};

// Incoming handshakes run on the event loop without holding its thread: with
// only one, a handshake that waited on it would stall every other connection.
class OvConnectionManagerSslHandshakeTest : public OvConnectionManagerSslTest {
protected:
    // The base SetUp reads the number when it starts the event loop, and the constructor runs
    // before that.
    OvConnectionManagerSslHandshakeTest() { m_loopThreads = 1; }

    // A verified client connection through its handshake; empty if it failed.
    OvConnectionRef connectVerified(uint16_t port)
    {
        // This manager lives only for the connect. The connection goes on without it and stays in
        // m_made until TearDown.
        OvConnectionManager client(false);
        client.loadTrustedCAs(widen(OvTestCertificate::instance().certificateFile()));
        return connect(client, L"localhost", port);
    }

    // The client sends a heartbeat request and the accepting end answers it.
    static bool requestAnswered(OvConnection& connection)
    {
        auto* proto = static_cast<OvTestProtoChannel*>(connection.getProtoChannel());
        connection.queueMessage(proto->makeStatusMessage(L"ov.heartbeat", 0, 1, 0, OvString()), true);
        // True once one message has come in, which takes the event loop for both the request and
        // the answer. With one thread this shows that the thread is free.
        return proto->inbox().waitForMessages(1);
    }
};

} // namespace

TEST_F(OvConnectionManagerSslHandshakeTest, SilentPeersDoNotHoldTheEventLoop)
{
    const uint16_t port = listenSsl();
    ASSERT_NE(port, 0);
    // Connected before the clients below, so accepted before them; one has
    // sent the start of a handshake and stops there.
    RawPeer silent(port);
    RawPeer stalled(port);
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(stalled.connected());
    // The length is passed because the bytes contain zeros: built from the literal alone, the
    // string would stop after the third byte instead of holding all seven.
    stalled.send(std::string("\x16\x03\x01\x00\xf0\x01\x00", 7));
    // A second round shows that the loop goes on serving while both peers are still waiting, not
    // just that one connection slipped through.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        OvConnectionRef client = connectVerified(port);
        ASSERT_TRUE(client);
        OvConnectionRef accepted = m_supervisor->takeIncoming();
        ASSERT_TRUE(accepted);
        m_made.push_back(accepted);
        EXPECT_TRUE(requestAnswered(*client));
    }
}

TEST_F(OvConnectionManagerSslHandshakeTest, StopAbandonsHandshakesUnderWay)
{
    const uint16_t port = listenSsl();
    RawPeer silent(port);
    ASSERT_TRUE(silent.connected());
    // Once this one is through, the silent peer has been accepted and waits.
    ASSERT_TRUE(connectVerified(port));
    // Takes the finished connection out of the supervisor, so that the check at the end finds only
    // what the silent peer might have left.
    m_made.push_back(m_supervisor->takeIncoming());
    // Stopping runs on another thread so that a stop that hangs is noticed after 60 seconds and
    // does not hang the test.
    auto stopped = std::async(std::launch::async, [this] { m_server.stop(); });
    const bool returned = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "stop waited for a handshake";
    if (!returned)
        silent.send("unblock"); // ends a handshake that waits, so the test can end
    stopped.wait();
    // The peer sent nothing and never closed, so the end of its stream can only come from the
    // server's side.
    EXPECT_TRUE(silent.waitForClose());
    // Nothing of the abandoned connection was handed on.
    EXPECT_TRUE(m_supervisor->drainIncoming().empty());
}

TEST_F(OvConnectionManagerSslHandshakeTest, APeerThatSendsNoHandshakeIsClosed)
{
    // The handshake messages go to the connection's log, not to the manager's log that other tests
    // capture.
    OvTestLogCapture capture(OvConnection::s_plog, 6);
    const uint16_t port = listenSsl();
    RawPeer garbage(port);
    ASSERT_TRUE(garbage.connected());
    // Plain text instead of a TLS record makes the handshake fail straight away, well before a
    // timeout could close the connection.
    garbage.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(garbage.waitForClose());
    EXPECT_TRUE(capture.waitForCount(L"SSL handshake failed: ", 1));
    // The listener goes on serving.
    OvConnectionRef client = connectVerified(port);
    ASSERT_TRUE(client);
    m_made.push_back(m_supervisor->takeIncoming());
    EXPECT_TRUE(requestAnswered(*client));
}

TEST_F(OvConnectionManagerSslHandshakeTest, AHandshakeLongerThanTheIdleTimeoutIsClosed)
{
    OvTestLogCapture capture(OvConnection::s_plog, 6);
    // Replaces the fixture's factory before listening begins, so the accepted connection gets the
    // short limit. TearDown still puts back the factory from before SetUp.
    OvConnection::setProtoChannelFactory([](OvConnection&) -> std::unique_ptr<OvProtoChannelBase> {
        // The second argument counts microseconds: 200 * 1000 makes 0.2 seconds.
        return std::make_unique<ShortIdleProtoChannel>(ACE_Time_Value(0, 200 * 1000));
    });
    const uint16_t port = listenSsl();
    RawPeer silent(port);
    ASSERT_TRUE(silent.connected());
    // The server must close by itself here. The peer waits up to 60 seconds for it, far longer
    // than the 0.2 seconds allowed.
    EXPECT_TRUE(silent.waitForClose());
    EXPECT_TRUE(capture.waitForCount(L"SSL handshake timed out", 1));
    EXPECT_TRUE(m_supervisor->drainIncoming().empty());
}

namespace {

// Counts down when the event loop gets round to its timer.
class LoopPing : public ACE_Event_Handler {
public:
    int handle_timeout(const ACE_Time_Value&, const void*) override
    {
        m_fired.countDown();
        // Zero keeps the handler registered. The timer is scheduled without an interval, so it
        // fires just once.
        return 0;
    }
    OvCountdown& fired() { return m_fired; }

private:
    OvCountdown m_fired{1};
};

} // namespace

// A delayed connect fires on the event loop, but an SSL connect waits for the
// server's handshake: it runs elsewhere, and the loop's only thread goes on.
TEST_F(OvConnectionManagerSslHandshakeTest, ADelayedSslConnectDoesNotHoldTheEventLoop)
{
    const OvTestCertificate& good = OvTestCertificate::instance();
    // Declared before the server, whose thread waits on it through a pointer, so it outlives that
    // thread.
    OvCountdown handshakeGoesOn(1);
    RawTlsServer server(good.certificateFile(), good.privateKeyFile(), &handshakeGoesOn);
    {
        OvConnectionManager client(false);
        client.loadTrustedCAs(widen(good.certificateFile()));
        client.setConnectTimeout(600);
        client.start();
        OvTestChannel channel(1);
        // The delay of 1 sends the connect through a timer of the event loop; the other
        // connectChannel test passes 0 here.
        client.connectChannel(OvServerAddr(L"localhost", server.port(), true), channel, false, 1, nullptr);
        // The connect has begun; its handshake waits for the server.
        EXPECT_TRUE(server.accepted().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
        LoopPing ping;
        // A timer with no delay is due at once, so it fires as soon as the loop's thread is free.
        // If the connect held that thread, it could not fire before the gate opens.
        ASSERT_NE(ACE_Reactor::instance()->schedule_timer(&ping, nullptr, ACE_Time_Value::zero), -1);
        EXPECT_TRUE(ping.fired().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)))
            << "the event loop waited for the handshake";
        // The ping lives on the stack, so the reactor must not keep a timer that points to it,
        // even when the wait above ran out.
        ACE_Reactor::instance()->cancel_timer(&ping);
        // Opened only after the ping was checked; otherwise the handshake could finish first and
        // the ping would prove nothing.
        handshakeGoesOn.countDown();
        OvConnectionRef connection = channel.getConnection();
        ASSERT_TRUE(connection);
        auto* proto = static_cast<OvTestProtoChannel*>(connection->getProtoChannel());
        EXPECT_TRUE(proto->opened().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
        connection->queueMessage(proto->makeStatusMessage(L"ov.heartbeat", 0, 1, 0, OvString()), true);
        // Joins the server thread, which ends once it has read the heartbeat. It therefore has to
        // come after the gate is open and the message is queued.
        EXPECT_GT(server.applicationBytes(), 0);
        channel.close(nullptr, false);
    }
    EXPECT_TRUE(server.handshakeCompleted());
}
