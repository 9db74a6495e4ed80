/*
 * Runs the proxy connector against a scripted proxy on loopback and checks both what the proxy was
 * sent and what the caller gets back. A script stands for one connection and its steps for the
 * requests answered on it, so the nesting of the lists tells whether an exchange stays on its
 * connection or needs a new one. Most tests go through the fixture's connect, which reports the
 * errno of a failure. The last ones cover the settings taken from the configuration and the
 * connection manager's own route, where a refusal has to reach the login of a channel.
 */
#include "OvHTTPProxyConnector.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>
#include <ace/SSL/SSL_SOCK_Stream.h>
#include <gtest/gtest.h>

#include "OvConfigElement.h"
#include "OvConnectionManager.h"
#include "OvEventLoop.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvMessageChannel.h"
#include "OvProtoChannel.h"
#include "OvProxyText.h"
#include "OvSSLConnector.h"
#include "OvStringInetAddr.h"
#include "OvTestCertificate.h"
#include "OvTestLogCapture.h"
#include "OvTestScriptedProxy.h"
#include "OvTestServerClient.h"
#include "OvThreadTaskManager.h"

namespace {

using Step = OvTestScriptedProxy::Step;

// Ends with the blank line that completes the reply, so whatever follows it belongs to the tunnel.
const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// Each challenge line must bring its own line end, because Content-Length is put directly behind
// them. The length is taken from the body: "denied" gives 6, and no body gives 0, so the reply is
// complete with its header.
std::string challengeReply(const std::string& challenges, const std::string& body = "")
{
    return "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenges +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The value of the header up to its line end, or an empty string when the request has none. Tests
// use the empty result to show that a first request goes out without the account. The name is
// compared with its exact case.
std::string authorizationOf(const std::string& request)
{
    const std::string name = "Proxy-Authorization: ";
    const size_t at = request.find(name);
    if (at == std::string::npos)
        return std::string();
    const size_t end = request.find("\r\n", at);
    return request.substr(at + name.size(), end - at - name.size());
}

class OvHTTPProxyConnectorTest : public testing::Test {
protected:
    // Connects through the proxy to server.example:4321; the errno of a
    // failure in *error.
    int connect(OvTestScriptedProxy& proxy, ACE_SOCK_Stream& stream, int* error = nullptr,
                const OvProxyCredentials& credentials = OvProxyCredentials(L"user", L"Password", L"D"),
                double timeoutSeconds = 20)
    {
        OvHTTPProxyConnector connector(&m_manager);
        connector.setProxy(L"127.0.0.1", proxy.port());
        connector.setCredentials(credentials);
        ACE_Time_Value timeout;
        timeout.set(timeoutSeconds);
        // Cleared so that a number left over from an earlier call cannot pass for the result of
        // this one.
        errno = 0;
        const int result = connector.connect(stream, OvStringInetAddr(L"server.example", 4321), &timeout);
        // Taken straight after the connect, before the connector is destroyed and other calls can
        // change errno.
        if (error)
            *error = errno;
        return result;
    }

    // A connect that must succeed; the requests the proxy read, once the
    // tunnel is closed again.
    std::vector<std::string> requestsOfGoodConnect(
        OvTestScriptedProxy& proxy, const OvProxyCredentials& credentials = OvProxyCredentials(L"user", L"Password", L"D"))
    {
        ACE_SOCK_Stream stream;
        EXPECT_EQ(0, connect(proxy, stream, nullptr, credentials));
        // The requests are fetched only after the tunnel is closed and the script has run to its
        // end, so the list is complete.
        stream.close();
        EXPECT_TRUE(proxy.waitDone());
        return proxy.requests();
    }

    // Used by connect and by the tests that build a connector of their own. Each test has a new
    // fixture and so a new manager.
    OvConnectionManager m_manager{false};
};

} // namespace

TEST_F(OvHTTPProxyConnectorTest, TunnelBytesAfterASplitReplyStayForTheConnection)
{
    // The reply is cut inside the status code and again before the blank line, and the last piece
    // carries five bytes of the tunnel along with the end of the header.
    OvTestScriptedProxy proxy({{Step{{"HTTP/1.1 2", "00 Connection established\r\n", "\r\nhello"}}}});
    ACE_SOCK_Stream stream;
    ASSERT_EQ(0, connect(proxy, stream));
    // An account is set, yet the first request does not offer it: it is sent only when the proxy
    // asks.
    EXPECT_EQ("CONNECT server.example:4321 HTTP/1.1\r\nHost: server.example\r\nProxy-Connection: Keep-Alive\r\n\r\n",
              proxy.requests().at(0));
    char data[5];
    ACE_Time_Value wait(20);
    // A connector that read past the blank line would have swallowed these bytes, and the read
    // would run into its 20 seconds.
    ASSERT_EQ(5, stream.recv_n(data, 5, &wait));
    EXPECT_EQ("hello", std::string(data, 5));
    stream.close();
    EXPECT_TRUE(proxy.waitDone());
}

TEST_F(OvHTTPProxyConnectorTest, FailuresCarryTheirErrorNumbers)
{
    struct Case {
        const char* name;
        std::vector<OvTestScriptedProxy::Script> scripts;
        int error;
    };
    const std::string basic = "Proxy-Authenticate: Basic realm=\"p\"\r\n";
    // A redirect gives 20003, a refused Basic account 20004 and a refused NTLM account 20005. The
    // rest end in 20006: another status, a reply that is not HTTP, an unsupported scheme and a
    // connection closed too early.
    const Case cases[] = {
        {"redirect", {{Step{{"HTTP/1.1 302 Found\r\nLocation: http://x/\r\nContent-Length: 0\r\n\r\n"}}}}, 20003},
        {"forbidden", {{Step{{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}}}}, 20006},
        {"not HTTP", {{Step{{"SSH-2.0-OpenSSH\r\n"}}}}, 20006},
        {"no scheme we speak", {{Step{{challengeReply("Proxy-Authenticate: Digest realm=\"p\"\r\n")}}}}, 20006},
        {"Basic refused", {{Step{{challengeReply(basic)}}, Step{{challengeReply(basic)}}}}, 20004},
        // Closed with an incomplete reply and no authorized request pending:
        // nothing more can come.
        {"closed mid-reply", {{Step{{"HTTP/1.1 200 Conn"}, true}}}, 20006},
        // The NTLM account refused: a bare challenge after the authenticate
        // message.
        {"NTLM refused",
         {{Step{{challengeReply("Proxy-Authenticate: NTLM\r\n")}},
           Step{{challengeReply("Proxy-Authenticate: NTLM TlRMTVNTUAACAAAAAAAAAAAAAAAAAAAAASNFZ4mrze8AAAAAAAAAAA==\r\n")}},
           Step{{challengeReply("Proxy-Authenticate: NTLM\r\n")}}}},
         20005},
    };
    for (const Case& c : cases) {
        OvTestScriptedProxy proxy(c.scripts);
        ACE_SOCK_Stream stream;
        int error = 0;
        EXPECT_EQ(-1, connect(proxy, stream, &error)) << c.name;
        EXPECT_EQ(c.error, error) << c.name;
        // After a failure the stream must not be left holding a handle, even where the proxy
        // itself kept the connection open.
        EXPECT_EQ(ACE_INVALID_HANDLE, stream.get_handle()) << c.name;
    }
}

TEST_F(OvHTTPProxyConnectorTest, BasicChallengeInLowerCaseWithItsBodyInPieces)
{
    OvTestLogCapture capture(ovGetLogger(L"framework.connection.proxy"), 10);
    // The length of 10 covers "01234" here and "56789" in the next piece. The body has to be read
    // to its end before the request is repeated on the same connection, or its rest would be taken
    // for the start of the next reply.
    const std::string reply = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "proxy-authenticate: Basic realm=\"p\"\r\n"
                              "content-length: 10\r\n\r\n01234";
    OvTestScriptedProxy proxy({{Step{{reply, "56789"}}, Step{{kEstablished}}}});
    const std::vector<std::string> requests = requestsOfGoodConnect(proxy);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("", authorizationOf(requests[0]));
    EXPECT_EQ("Basic dXNlcjpQYXNzd29yZA==", authorizationOf(requests[1])); // user:Password
    // The value is as good as the password: the log never shows it.
    EXPECT_FALSE(capture.contains(L"dXNlcjpQYXNzd29yZA"));
    // Shows that the header was logged with its value replaced, so the check above does not pass
    // merely because nothing was written.
    EXPECT_TRUE(capture.contains(L"Proxy-Authorization: (not shown)"));
}

TEST_F(OvHTTPProxyConnectorTest, ReconnectsWhenTheProxyClosesAfterItsChallenge)
{
    const std::string basic = "Proxy-Authenticate: Basic realm=\"p\"\r\n";
    // With a length, and without one: then the page ends with the connection.
    const std::string replies[] = {challengeReply(basic, "<html></html>"),
                                   "HTTP/1.0 407 Proxy Authentication Required\r\n" + basic +
                                       "Connection: close\r\n\r\n<html></html>"};
    for (const std::string& reply : replies) {
        // Two scripts, so two connections: the first is closed by the proxy after its challenge,
        // and the second accepts the first request it gets.
        OvTestScriptedProxy proxy({{Step{{reply}, true}}, {Step{{kEstablished}}}});
        const std::vector<std::string> requests = requestsOfGoodConnect(proxy);
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ("", authorizationOf(requests.front()));
        // The answer to the challenge has to outlive the connection it came on. Without it the new
        // connection would start with a request that lacks the account.
        EXPECT_EQ("Basic dXNlcjpQYXNzd29yZA==", authorizationOf(requests.back()));
    }
}

TEST_F(OvHTTPProxyConnectorTest, NtlmNegotiateAndAuthenticateExchange)
{
    // Server challenge 0123456789abcdef at offset 24 of the type 2 message.
    const std::string type2 = "TlRMTVNTUAACAAAAAAAAAAAAAAAAAAAAASNFZ4mrze8AAAAAAAAAAA==";
    // Basic is offered first and NTLM is still chosen. The three steps belong to one script, so
    // the whole exchange must stay on one connection, which includes reading the 6 bytes of
    // "denied" before going on.
    OvTestScriptedProxy proxy({{Step{{challengeReply("Proxy-Authenticate: Basic realm=\"p\"\r\n"
                                                     "Proxy-Authenticate: NTLM\r\n",
                                                     "denied")}},
                                Step{{challengeReply("Proxy-Authenticate: NTLM " + type2 + "\r\n")}},
                                Step{{kEstablished}}}});
    const std::vector<std::string> requests = requestsOfGoodConnect(proxy, OvProxyCredentials(L"u", L"Password", L"D"));
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("NTLM TlRMTVNTUAABAAAAA7IAAAAAAAAgAAAAAAAAACAAAAAAAA==", authorizationOf(requests[1]));
    std::vector<uint8_t> type3;
    // Five characters are skipped, the length of "NTLM " with its blank.
    ASSERT_TRUE(ovproxy::base64Decode(authorizationOf(requests[2]).substr(5), type3));
    // The least possible size, with a host name of one character: 64 + 2 + 2 + 2 + 48 = 118. A
    // longer name adds two bytes a character.
    ASSERT_GE(type3.size(), 118u);
    EXPECT_EQ(3u, type3[8]);
    static const uint8_t nt[24] = {0x67, 0xc4, 0x30, 0x11, 0xf3, 0x02, 0x98, 0xa2, 0xad, 0x35, 0xec, 0xe6,
                                   0x4f, 0x16, 0x33, 0x1c, 0x44, 0xbd, 0xbe, 0xd9, 0x27, 0x84, 0x1f, 0x94};
    // The NT response ends the message, so it is found from the end whatever the host is called.
    // It depends only on the password and the server challenge.
    EXPECT_EQ(0, std::memcmp(type3.data() + type3.size() - 24, nt, 24));
}

TEST_F(OvHTTPProxyConnectorTest, SilentProxyEndsAtTheTimeOut)
{
    // A step without any pieces: the request is read and never answered.
    OvTestScriptedProxy proxy({{Step{{}}}});
    ACE_SOCK_Stream stream;
    int error = 0;
    EXPECT_EQ(-1, connect(proxy, stream, &error, OvProxyCredentials(), 0.3));
    // Running out of time has no number of its own but shares that of the general failure.
    EXPECT_EQ(20006, error);
}

TEST_F(OvHTTPProxyConnectorTest, SilentServerBehindTheTunnelEndsTheSslHandshakeAtTheTimeOut)
{
    // The process's SSL context is set up once, the way the SSL fixtures
    // expect it, before the first SSL stream would set it up by default.
    OvTestCertificate::installInAceContext();
    OvTestScriptedProxy proxy({{Step{{kEstablished}}}});
    auto inner = std::make_unique<OvHTTPProxyConnector>(&m_manager);
    inner->setProxy(L"127.0.0.1", proxy.port());
    OvSSLConnector<OvHTTPProxyConnector> connector;
    // The SSL connector takes over the proxy connector, which has to be fully set up by then, as
    // inner is empty afterwards.
    connector.setInner(std::move(inner));
    ACE_SSL_SOCK_Stream stream;
    // Half a second. The proxy opens the tunnel at once, so it is the handshake that uses up this
    // time, with nobody behind the tunnel to answer.
    ACE_Time_Value timeout(0, 500000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, connector.connect(stream, OvStringInetAddr(L"127.0.0.1", 4321), &timeout));
    // Far above the half second to allow for a slow machine, and still low enough to show that the
    // handshake does not wait without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(ACE_INVALID_HANDLE, stream.get_handle());
}

TEST_F(OvHTTPProxyConnectorTest, TargetMustBeAHostNameAndPort)
{
    OvHTTPProxyConnector connector(&m_manager);
    connector.setProxy(L"127.0.0.1", 1);
    ACE_SOCK_Stream stream;
    // A plain ACE_INET_Addr instead of the OvStringInetAddr the other tests pass, and the connect
    // has to fail.
    EXPECT_EQ(-1, connector.connect(stream, ACE_INET_Addr(static_cast<u_short>(80), "127.0.0.1")));
}

TEST(OvHTTPProxyConnectorConfigTest, ConnectTimeOutIsConfiguredWithTheProxy)
{
    OvConnectionManager manager(false);
    // The value in seconds when nothing is configured.
    EXPECT_EQ(30u, manager.getConnectTimeout());
    // Builds a root element with one proxy child, differing between calls only in the time-out.
    // The child is moved into the root, which owns it from then on.
    auto config = [](const wchar_t* timeout) {
        auto root = std::make_unique<OvConfigElement>();
        auto proxy = std::make_unique<OvConfigElement>();
        proxy->setName(L"proxy");
        proxy->addAttribute(L"host", L"proxy.test");
        proxy->addAttribute(L"port", L"3128");
        proxy->addAttribute(L"connect_timeout", timeout);
        root->addChild(std::move(proxy));
        return root;
    };
    manager.configure(*config(L"5"));
    EXPECT_EQ(5u, manager.getConnectTimeout());

    OvHTTPProxyConnector connector(&manager);
    // The connector does not read the configuration itself; the manager hands it the host and
    // port.
    manager.configureProxyConnector(connector);
    EXPECT_EQ(L"proxy.test", connector.getProxyHost());
    EXPECT_EQ(3128, connector.getProxyPort());

    // Zero is rejected as a configuration error and not taken to mean no limit.
    EXPECT_THROW(manager.configure(*config(L"0")), OvInvalidConfigException);
}

// The connection manager's own proxy route: an account the proxy refuses
// fails the connect before the connection opens, and the channel's login
// still hears which credentials the proxy wanted.
TEST_F(OvHTTPProxyConnectorTest, ARefusedAccountOnTheManagersRouteReachesTheLogin)
{
    const std::string basic = "Proxy-Authenticate: Basic realm=\"p\"\r\n";
    struct Case {
        const char* name;
        OvTestScriptedProxy::Script script;
        int32_t result;
    };
    // The login's result tells the schemes apart: 10 for a refused Basic account, 11 for a refused
    // NTLM one. Both scripts stay on one connection until the proxy repeats its challenge.
    const Case cases[] = {
        {"Basic", {Step{{challengeReply(basic)}}, Step{{challengeReply(basic)}}}, 10},
        {"NTLM",
         {Step{{challengeReply("Proxy-Authenticate: NTLM\r\n")}},
          Step{{challengeReply("Proxy-Authenticate: NTLM TlRMTVNTUAACAAAAAAAAAAAAAAAAAAAAASNFZ4mrze8AAAAAAAAAAA==\r\n")}},
          Step{{challengeReply("Proxy-Authenticate: NTLM\r\n")}}},
         11},
    };
    // The factory is shared by the whole process, so the previous one is kept and put back at the
    // end for the tests that follow.
    const OvConnection::ProtoChannelFactory previous = OvProtoChannel::install();
    OvThreadTaskManager::instance()->start();
    OvEventLoop::instance()->setNumThreads(2);
    OvEventLoop::instance()->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Started anew for each case, because each case ends by stopping it.
        m_manager.start();
        OvTestScriptedProxy proxy({c.script});
        const OvString user = L"user", password = L"Password", domain = L"D";
        m_manager.setProxy(L"127.0.0.1", proxy.port(), &user, &password, &domain);
        // Declared outside the inner block so that it outlives the channel that points to it and
        // can still be read once the channel is gone.
        OvTestServerClient::Login login{OvLoginInfo()};
        {
            OvMessageChannel channel;
            channel.setLoginOverride(&login);
            channel.connect(OvServerAddr(L"server.example", 4321, false), false, false, 0);
            EXPECT_EQ(c.result, login.waitForResult());
            EXPECT_TRUE(proxy.waitDone());
            // The manager is stopped while the channel still exists; the channel is destroyed only
            // at the end of the block.
            m_manager.stop();
        }
        // Counted after the manager has stopped and the channel is gone, so a second report made
        // during the teardown would be seen as well.
        EXPECT_EQ(1u, login.results().size()) << "the refusal is reported once";
    }
    // Taken down in the reverse order of the start.
    OvEventLoop::instance()->close();
    OvThreadTaskManager::instance()->stop();
    OvConnection::setProtoChannelFactory(previous);
}
