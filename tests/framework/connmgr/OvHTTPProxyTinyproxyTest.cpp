// Connections through a real HTTP proxy (tinyproxy with Basic authentication)
// to connection ends on loopback, plain and over SSL.
#include <cerrno>
#include <memory>

#include <ace/Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/SSL/SSL_SOCK_Stream.h>
#include <gtest/gtest.h>

#include "OvConnectionManager.h"
#include "OvConnectionT.h"
#include "OvEventLoop.h"
#include "OvLog.h"
#include "OvMessageChannel.h"
#include "OvProtoChannel.h"
#include "OvThreadTaskManager.h"
#include "OvHTTPProxyConnector.h"
#include "OvSSLConnector.h"
#include "OvStringInetAddr.h"
#include "OvTestCertificate.h"
#include "OvTestLogCapture.h"
#include "OvTestLoopback.h"
#include "OvTestProtoChannel.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"
#include "OvTestTinyproxy.h"

namespace {

// The same account the fixture starts the proxy with; the two have to be changed together.
const OvProxyCredentials kAccount(L"proxyuser", L"proxy-secret", L"");

// The parameter chooses the connection inside the tunnel: true for SSL, false for plain.
class OvHTTPProxyTinyproxyTest : public testing::TestWithParam<bool> {
protected:
    OvHTTPProxyTinyproxyTest() : m_proxy("proxyuser", "proxy-secret") {}

    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so a machine where the proxy cannot
        // be started reports skipped tests and not failed ones.
        if (!m_proxy.isRunning())
            GTEST_SKIP() << "tinyproxy could not be started";
    }

    // Opens a connection of the given stream type through a connector that is already set up for
    // the proxy. The stream type must be the one the connector was made for. On failure the result
    // is an empty reference, which the caller has to check.
    template <class Stream, class Connector>
    OvConnectionRef connectThrough(Connector& connector, uint16_t serverPort)
    {
        auto* connection = new OvConnectionT<Stream>(std::make_unique<OvTestProtoChannel>());
        // The reference is taken before the connect, so that the connection is held while the
        // connector works on it and, after a failure, is let go on return.
        OvConnectionRef hold(connection);
        connection->setPeer(L"127.0.0.1", serverPort);
        if (connector.connect(connection, OvStringInetAddr(L"127.0.0.1", serverPort)) == -1)
            return OvConnectionRef();
        return hold;
    }

    // Messages cross the tunnel both ways.
    static void exchange(const OvConnectionRef& client, const OvConnectionRef& server)
    {
        OvTestChannel atServer(5), atClient(5);
        // Both channels are registered before anything is sent, so neither message can arrive
        // ahead of its receiver.
        server->addChannel(&atServer);
        client->addChannel(&atClient);
        client->queueMessage(atClient.makeStatusMessage(L"up", 0, 1, 0, OvString()), true);
        server->queueMessage(atServer.makeStatusMessage(L"down", 0, 1, 0, OvString()), true);
        // Waits for both directions before the headers are read, as at(0) throws on an empty
        // inbox.
        EXPECT_TRUE(atServer.inbox().waitForMessages(1));
        EXPECT_TRUE(atClient.inbox().waitForMessages(1));
        EXPECT_EQ(L"up", atServer.inbox().headers().at(0).m_strType);
        EXPECT_EQ(L"down", atClient.inbox().headers().at(0).m_strType);
        // The channels are local to this function while the connections live on, so they have to
        // be removed before it returns.
        server->removeChannel(&atServer);
        client->removeChannel(&atClient);
    }

    // Started by the constructor and so anew for each test.
    OvTestTinyproxy m_proxy;
    // The SSL end's certificate is trusted by this manager only.
    OvConnectionManager m_manager{false};
};

} // namespace

TEST_P(OvHTTPProxyTinyproxyTest, ConnectionThroughTheProxyCarriesMessages)
{
    const bool ssl = GetParam();
    OvTestLoopback loop(ssl);
    OvConnectionRef client;
    // Declared before the connectors so that they outlive the connection.
    auto inner = std::make_unique<OvHTTPProxyConnector>(&m_manager);
    inner->setProxy(L"127.0.0.1", m_proxy.port());
    inner->setCredentials(kAccount);
    // Both connectors exist in either run, but only the one matching the parameter is set up and
    // used.
    ACE_Connector<OvConnectionT<ACE_SOCK_Stream>, OvHTTPProxyConnector> plain;
    ACE_Connector<OvConnectionT<ACE_SSL_SOCK_Stream>, OvSSLConnector<OvHTTPProxyConnector>> secure;
    if (ssl) {
        // The test certificate has to be known to the manager before the handshake, which takes
        // place inside the connect.
        m_manager.loadTrustedCAs(ovFromOsString(OvTestCertificate::instance().certificateFile()));
        // Layers from the outside in: the ACE connector, the SSL connector, and inside it the
        // proxy connector that opens the tunnel first.
        secure.connector().setInner(std::move(inner));
        client = connectThrough<ACE_SSL_SOCK_Stream>(secure, loop.port());
    } else {
        // Here the proxy connector is a direct part of the ACE connector and is set up in place;
        // the one prepared in inner is not used.
        plain.connector().setProxy(L"127.0.0.1", m_proxy.port());
        plain.connector().setCredentials(kAccount);
        client = connectThrough<ACE_SOCK_Stream>(plain, loop.port());
    }
    // The proxy's log goes with the failure, since the reason usually shows there and not at this
    // end.
    ASSERT_TRUE(client) << m_proxy.log();
    OvConnectionRef server = loop.accept();
    ASSERT_TRUE(server);
    exchange(client, server);
    client->close(0);
    // Both ends are let go before the loopback is asked whether everything could be closed.
    client.reset();
    server.reset();
    EXPECT_TRUE(loop.closeAll());
}

TEST_P(OvHTTPProxyTinyproxyTest, WrongCredentialsAreRefusedWith20004)
{
    OvTestLoopback loop(GetParam());
    auto connector = std::make_unique<OvHTTPProxyConnector>(&m_manager);
    connector->setProxy(L"127.0.0.1", m_proxy.port());
    // The user exists and only the password is wrong.
    connector->setCredentials(OvProxyCredentials(L"proxyuser", L"wrong", L""));
    const OvStringInetAddr server(L"127.0.0.1", loop.port());
    // Cleared so that the number checked at the end cannot come from an earlier call.
    errno = 0;
    if (GetParam()) {
        // The refusal comes through the SSL connector unchanged.
        OvSSLConnector<OvHTTPProxyConnector> secure;
        secure.setInner(std::move(connector));
        ACE_SSL_SOCK_Stream stream;
        EXPECT_EQ(-1, secure.connect(stream, server));
    } else {
        ACE_SOCK_Stream stream;
        EXPECT_EQ(-1, connector->connect(stream, server));
    }
    // The same number a scripted proxy provokes by repeating its Basic challenge, here from a real
    // one and for both kinds of connection.
    EXPECT_EQ(20004, errno);
}

TEST_P(OvHTTPProxyTinyproxyTest, LoginToTheServerThroughTheProxy)
{
    OvTestServer server;
    ASSERT_TRUE(server.start()) << server.output();
    OvTestServerClient client;
    OvTestServerClient::Login& login = client.makeLogin(server.login());
    OvTestServerClient::Proxy proxy{m_proxy.port(), L"proxyuser", L"proxy-secret"};
    // The parameter chooses SSL for the connection to the server; the way to the proxy is the same
    // in both runs.
    OvConnectionRef connection = client.connect(server, login, GetParam(), &proxy);
    ASSERT_TRUE(connection) << m_proxy.log();
    // Result 0 is a successful login, so the whole path through the tunnel has worked, not just
    // its opening.
    EXPECT_EQ(0, login.waitForResult()) << server.output();
    connection.reset();
}

// The connection manager's own proxy route: a channel's connection goes
// through the proxy and logs in; a refused proxy account is recorded as a
// proxy authorization failure (the connect runs on the caller's thread) and
// reaches the login as its result.
TEST_P(OvHTTPProxyTinyproxyTest, ManagerConnectsThroughTheProxy)
{
    OvTestServer server;
    ASSERT_TRUE(server.start()) << server.output();
    // Kept to be restored at the end, because the factory is shared by the whole process.
    const OvConnection::ProtoChannelFactory previous = OvProtoChannel::install();
    OvThreadTaskManager::instance()->start();
    OvEventLoop::instance()->setNumThreads(2);
    OvEventLoop::instance()->start();
    m_manager.loadTrustedCAs(ovFromOsString(OvTestCertificate::instance().certificateFile()));
    m_manager.start();
    // The right password comes first and shows that the route works, so the failure in the second
    // round can only be due to the account.
    for (const wchar_t* proxyPassword : {L"proxy-secret", L"wrong"}) {
        // Compared as strings, since comparing the pointers would not compare the text.
        const bool right = std::wstring(proxyPassword) == L"proxy-secret";
        const OvString user = kAccount.getUser(), password = proxyPassword, domain;
        m_manager.setProxy(L"127.0.0.1", m_proxy.port(), &user, &password, &domain);
        // A new capture for each round, so a message from the first cannot satisfy the check in
        // the second.
        OvTestLogCapture capture(ovGetLogger(L"framework.connection.manager"), 8);
        // Declared before the channel, which keeps a pointer to it and is destroyed first.
        OvTestServerClient::Login login(server.login());
        OvMessageChannel channel;
        channel.setLoginOverride(&login);
        channel.connect(server.address(GetParam()), false, false, 0);
        if (right)
            EXPECT_EQ(0, login.waitForResult()) << m_proxy.log();
        else {
            EXPECT_EQ(10, login.waitForResult()) << "the login hears that the proxy refused its Basic account";
            EXPECT_TRUE(capture.contains(L"Proxy authorization failure")) << m_proxy.log();
        }
        // Stops the manager while the channel and its login still exist.
        m_manager.stop();
    }
    // The event loop ends before the task manager, the reverse of the start, and the server is
    // stopped last, when nothing can be connected to it any more.
    OvEventLoop::instance()->close();
    OvThreadTaskManager::instance()->stop();
    OvConnection::setProtoChannelFactory(previous);
    EXPECT_EQ(0, server.stop()) << server.output();
}

// Runs each test of the fixture twice, and the lambda replaces the numbered suffix by a readable
// one: false becomes "Plain" and true "Ssl".
INSTANTIATE_TEST_SUITE_P(PlainAndSsl, OvHTTPProxyTinyproxyTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Ssl" : "Plain"; });
