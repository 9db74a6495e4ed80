// The relay server inside the server host program: ovserver mounts a server
// local volume on SQLite from its volume_manager section, serves relay
// channels, and a raw relay client in this process talks to it over loopback.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvBucketChidMsg.h"
#include "OvCompOp.h"
#include "OvDatastoreMsg.h"
#include "OvPathMsg.h"
#include "OvProtoChannel.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRelayServerTestUtil.h"
#include "OvRemoteQueryResult.h"
#include "OvTestServer.h"
#include "OvTestOp.h"
#include "OvTestServerClient.h"

namespace {

OvAuthToken anyToken()
{
    OvAuthToken token;
    token.setUserId(8);
    token.setRoles(OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER);
    return token;
}

int32_t kindOf(const OvRawRelayClient::Received& received)
{
    auto result = OvRawRelayClient::decode<OvRemoteQueryResult>(received.body);
    return result ? result->getKind() : -1;
}

} // namespace

TEST(OvRelayServerEndToEndTest, OvserverAnswersARelayClientFromItsConfiguredVolume)
{
    OvTestServer::Options options;
    options.ssl = false;
    options.accounts = {{"seven@orvantide.local", "pw-seven", "Seven", 7, 1}};
    options.extraConfig = kOvRelayServerConfig;
    OvTestServer server(options);
    ASSERT_TRUE(server.start()) << server.output();

    OvTestServerClient client;
    OvTestServerClient::Login login(server.login());
    OvConnectionRef connection = client.connect(server, login);
    ASSERT_TRUE(connection);
    ASSERT_EQ(0, login.waitForResult());

    OvRawRelayClient relay;
    relay.setInitiator(true);
    connection->addChannel(&relay);
    relay.setConnection(connection.get());
    static_cast<OvProtoChannel*>(connection->getProtoChannel())->connectChannel(relay);
    ASSERT_TRUE(relay.waitOpened()) << server.output();

    // The body's token claims another user with the superuser bit; the
    // server acts as the login (user 7) all the same.
    relay.request(L"SaveObject", OvDatastoreMsg(anyToken(), ovRelayNote(L"/ov/7/e2e"), 0), 1);
    relay.request(L"SaveObject", OvDatastoreMsg(anyToken(), ovRelayNote(L"/ov/8/e2e"), 0), 2);
    relay.request(L"GetObject", OvPathMsg(anyToken(), OvPath(L"/ov/7/e2e"), 0, 0), 3);
    relay.request(L"BucketChid", OvBucketChidMsg(anyToken(), 7, 0), 4);
    struct Expected {
        uint32_t msgId;
        uint32_t status;
    };
    for (const Expected& e : std::vector<Expected>{{1, 0}, {2, 2}, {3, 0}}) {
        auto reply = OvRawRelayClient::decode<OvDatastoreMsg>(relay.reply(e.msgId).body);
        ASSERT_TRUE(reply) << e.msgId;
        EXPECT_EQ(e.status, reply->getStatus()) << e.msgId;
    }
    auto chid = OvRawRelayClient::decode<OvBucketChidMsg>(relay.reply(4).body);
    ASSERT_TRUE(chid);
    EXPECT_GT(chid->getChid(), 0);

    auto query = [] {
        auto q = std::make_unique<OvQuery>();
        q->setPath(OvPath(L"/ov/7"));
        // The notes only: the user's bucket also holds its new-user records.
        q->addTypeTestSpec(OvDatastoreObject::getObjectType(),
                           std::make_unique<OvEqualOp>("dn", OvValue(L"note"), false), -1, 0);
        return q;
    };
    relay.request(L"OpenQuery", OvQueryMsg(query(), anyToken()), 17);
    std::vector<OvRawRelayClient::Received> opened = relay.waitFor(17, 2);
    ASSERT_EQ(2u, opened.size());
    EXPECT_EQ(1, kindOf(opened[0]));
    EXPECT_EQ(3, kindOf(opened[1]));
    relay.request(L"SaveObject", OvDatastoreMsg(anyToken(), ovRelayNote(L"/ov/7/live"), 0), 5);
    ASSERT_EQ(3u, relay.waitFor(17, 3).size());
    EXPECT_EQ(1, kindOf(relay.under(17).back()));
    OvQuery close17;
    close17.setId(17);
    relay.request(L"CloseQuery", close17, 6);

    relay.request(L"ExecuteQuery", OvQueryMsg(query(), anyToken()), 18);
    std::vector<OvRawRelayClient::Received> executed = relay.waitFor(18, 3);
    ASSERT_EQ(3u, executed.size());
    EXPECT_EQ(3, kindOf(executed.back()));
    relay.request(L"QueryResultCount", OvQueryMsg(query(), anyToken()), 19);
    auto count = OvRawRelayClient::decode<OvRemoteQueryResult>(relay.reply(19).body);
    ASSERT_TRUE(count);
    EXPECT_EQ(8, count->getKind());
    EXPECT_EQ(2u, count->getResultCount());
    EXPECT_EQ(3u, relay.under(17).size()) << "nothing after the close";

    relay.close(nullptr, true);
    EXPECT_EQ(0, server.stop()) << server.output();
}
