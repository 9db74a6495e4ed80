// A relay client reaching ovserver through an HTTP proxy (tinyproxy with
// Basic authentication): the tunnel carries the login and relay requests, in
// plain TCP and in SSL.
#include <gtest/gtest.h>

#include "OvDatastoreMsg.h"
#include "OvPathMsg.h"
#include "OvProtoChannel.h"
#include "OvRelayServerTestUtil.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"
#include "OvTestTinyproxy.h"

// Each run starts a proxy and a server of its own, connects through the proxy with the test
// parameter choosing SSL or plain, and waits for the login before it attaches a relay channel to
// the connection. A save and a read of the same path then go out back to back, and both answers
// must carry status 0.
class OvRelayThroughProxyTest : public testing::TestWithParam<bool> {};

TEST_P(OvRelayThroughProxyTest, SaveAndReadBackThroughTheTunnel)
{
    OvTestTinyproxy proxy("proxyuser", "proxy-secret");
    if (!proxy.isRunning())
        GTEST_SKIP() << "tinyproxy could not be started";
    // ovRelayServerProcess() would not do here: it sets ssl to false, and the Ssl run needs a
    // server that takes SSL.
    OvTestServer::Options options;
    options.accounts = {{"seven@orvantide.local", "pw-seven", "Seven", 7, 1}};
    options.extraConfig = kOvRelayServerConfig;
    OvTestServer server(options);
    ASSERT_TRUE(server.start()) << server.output();

    OvTestServerClient client;
    OvTestServerClient::Login& login = client.makeLogin(server.login());
    const OvTestServerClient::Proxy through{proxy.port(), L"proxyuser", L"proxy-secret"};
    OvConnectionRef connection = client.connect(server, login, GetParam(), &through);
    ASSERT_TRUE(connection) << proxy.log();
    ASSERT_EQ(0, login.waitForResult()) << server.output();

    // Declared after the connection, so it is destroyed first and its destructor closes the
    // channel while the connection is still held.
    OvRawRelayClient relay;
    relay.setInitiator(true);
    connection->addChannel(&relay);
    relay.setConnection(connection.get());
    static_cast<OvProtoChannel*>(connection->getProtoChannel())->connectChannel(relay);
    ASSERT_TRUE(relay.waitOpened()) << server.output();

    OvAuthToken token;
    token.setUserId(7);
    token.setRoles(OvAuthToken::ROLE_REGISTERED);
    // User 7 in the token matches the account and the /ov/7/ path. The read does not wait for the
    // save's answer, so its status 0 also shows that the save took effect first.
    relay.request(L"SaveObject", OvDatastoreMsg(token, ovRelayNote(L"/ov/7/proxied"), 0), 1);
    relay.request(L"GetObject", OvPathMsg(token, OvPath(L"/ov/7/proxied"), 0, 0), 2);
    for (uint32_t msgId : {1u, 2u}) {
        auto reply = OvRawRelayClient::decode<OvDatastoreMsg>(relay.reply(msgId).body);
        ASSERT_TRUE(reply) << msgId;
        EXPECT_EQ(0u, reply->getStatus()) << msgId;
    }
    relay.close(nullptr, true);
    EXPECT_EQ(0, server.stop()) << server.output();
}

INSTANTIATE_TEST_SUITE_P(PlainAndSsl, OvRelayThroughProxyTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Ssl" : "Plain"; });
