// The server host program around its stop and restart: answers still on
// their way when the volumes go, a client that stops answering in the middle
// of its requests, and user buckets on a user volume after a restart.
#include <csignal>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "OvCompOp.h"
#include "OvDatastoreMsg.h"
#include "OvPathMsg.h"
#include "OvProtoChannel.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRelayServerTestUtil.h"
#include "OvTestClient.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"

namespace {

constexpr uint32_t kSuperuserId = 10009;
constexpr uint32_t kUserId = 10007;

// A root volume and a user volume, which new users are placed on: user
// buckets are then found through their user's record.
const char* const kUserVolumeConfig =
    "  <volume_manager>\n"
    "    <local_volume mount_point=\"/\" id=\"1\" server=\"true\">\n"
    "      <database type=\"Sqlite\" path=\"@DATA_DIR@\" name=\"root.sqlite\"/>\n"
    "    </local_volume>\n"
    "    <local_volume mount_point=\"/Users/*\" id=\"2\" server=\"true\" assign_new_users=\"true\">\n"
    "      <database type=\"Sqlite\" path=\"@DATA_DIR@\" name=\"users.sqlite\"/>\n"
    "    </local_volume>\n"
    "  </volume_manager>\n"
    "  <served_channels>\n"
    "    <channel type=\"OvVolumeRelayServer\" role=\"server\"/>\n"
    "  </served_channels>\n";

OvAuthToken superuserToken()
{
    OvAuthToken token;
    token.setUserId(kSuperuserId);
    token.setRoles(OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER);
    return token;
}

OvTestServer::Options userVolumeServer()
{
    OvTestServer::Options options;
    options.ssl = false;
    // The first account is the one the test logs in with.
    options.accounts = {{"root@orvantide.local", "pw-root", "Root", kSuperuserId,
                         OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER},
                        {"seven@orvantide.local", "pw-seven", "Seven", kUserId, OvAuthToken::ROLE_REGISTERED}};
    options.extraConfig = kUserVolumeConfig;
    return options;
}

// A logged-in connection to the server and a raw relay channel on it.
struct RelaySession {
    OvTestServerClient client;
    OvConnectionRef connection;
    OvRawRelayClient relay;

    ::testing::AssertionResult open(OvTestServer& server)
    {
        OvTestServerClient::Login& login = client.makeLogin(server.login());
        connection = client.connect(server, login);
        if (!connection || login.waitForResult() != 0)
            return ::testing::AssertionFailure() << "login failed";
        relay.setInitiator(true);
        connection->addChannel(&relay);
        relay.setConnection(connection.get());
        static_cast<OvProtoChannel*>(connection->getProtoChannel())->connectChannel(relay);
        if (!relay.waitOpened())
            return ::testing::AssertionFailure() << "the relay channel did not open";
        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST(OvServerStopEndToEndTest, AUserBucketIsFoundAgainAfterARestart)
{
    OvTestServer server(userVolumeServer());
    const OvString kept = L"/ov/" + std::to_wstring(kUserId) + L"/kept";
    ASSERT_TRUE(server.start()) << server.output();
    {
        RelaySession session;
        ASSERT_TRUE(session.open(server)) << server.output();
        session.relay.request(L"SaveObject", OvDatastoreMsg(superuserToken(), ovRelayNote(kept.c_str()), 0), 1);
        auto saved = OvRawRelayClient::decode<OvDatastoreMsg>(session.relay.reply(1).body);
        ASSERT_TRUE(saved);
        ASSERT_EQ(0u, saved->getStatus()) << server.output();
        session.relay.close(nullptr, true);
    }
    ASSERT_EQ(0, server.stop()) << server.output();

    // After the restart nobody has logged in as the user: its bucket is
    // mapped through the user's record, in the domain the users live in.
    ASSERT_TRUE(server.start()) << server.output();
    RelaySession session;
    ASSERT_TRUE(session.open(server)) << server.output();
    session.relay.request(L"GetObject", OvPathMsg(superuserToken(), OvPath(kept), 0, 0), 2);
    auto read = OvRawRelayClient::decode<OvDatastoreMsg>(session.relay.reply(2).body);
    ASSERT_TRUE(read);
    EXPECT_EQ(0u, read->getStatus()) << server.output();
    ASSERT_TRUE(read->getRecord());
    EXPECT_EQ(OvDsId(kept), OvDatastoreObject::getRecordPath(*read->getRecord()));
    EXPECT_EQ(std::string::npos, server.output().find("invalid domain")) << server.output();
    session.relay.close(nullptr, true);
    EXPECT_EQ(0, server.stop()) << server.output();
}

TEST(OvServerStopEndToEndTest, StoppingWithAnswersStillOnTheirWayEndsCleanly)
{
    // The volumes go at stop before the connections close: saves, gets and
    // a standing query still being answered then must not reach them (a
    // sanitizer build of the server would fail its exit code).
    OvTestServer server(userVolumeServer());
    ASSERT_TRUE(server.start()) << server.output();
    RelaySession session;
    ASSERT_TRUE(session.open(server)) << server.output();
    const OvString bucket = L"/ov/" + std::to_wstring(kUserId);
    auto query = std::make_unique<OvQuery>();
    query->setPath(OvPath(bucket));
    query->addTypeTestSpec(OvDatastoreObject::getObjectType(), nullptr, -1, 0);
    session.relay.request(L"OpenQuery", OvQueryMsg(std::move(query), superuserToken()), 5);
    uint32_t id = 100;
    for (int i = 0; i < 300; ++i) {
        const OvString path = bucket + L"/n" + std::to_wstring(i);
        session.relay.request(L"SaveObject", OvDatastoreMsg(superuserToken(), ovRelayNote(path.c_str()), 0), id++);
        session.relay.request(L"GetObject", OvPathMsg(superuserToken(), OvPath(path), 0, 0), id++);
    }
    // Some answers have come, many have not.
    ASSERT_TRUE(session.relay.waitForCount(10));
    EXPECT_EQ(0, server.stop()) << server.output();
    session.relay.close(nullptr, true);
    // The connections close before the volumes go: a request either got its
    // answer from the volume or none at all (its connection went first),
    // never a failure because the volume had gone meanwhile.
    EXPECT_EQ(std::string::npos, server.output().find("Volume not found")) << server.output();
    std::set<uint32_t> answered;
    for (const OvRawRelayClient::Received& received : session.relay.received()) {
        const uint32_t msgId = received.header.m_msgID;
        if (msgId < 100 || msgId >= id)
            continue; // the schema sent at open, the standing query's stream
        EXPECT_TRUE(answered.insert(msgId).second) << "message " << msgId << " answered twice";
        auto body = OvRawRelayClient::decode<OvDatastoreMsg>(received.body);
        ASSERT_TRUE(body) << "message " << msgId;
        EXPECT_EQ(0u, body->getStatus()) << "message " << msgId << "\n" << server.output();
    }
}

TEST(OvServerStopEndToEndTest, AClientThatStopsInTheMiddleOfItsRequestsDoesNotKeepTheServerFromEnding)
{
    OvTestServer server(OvTestServer::clientService());
    ASSERT_TRUE(server.start()) << server.output();
    // Two client computers on the account, each stopped (SIGSTOP) while
    // its uploads are being answered: one is then killed, the other is
    // still stopped when the server is asked to end.
    OvTestClient killed(server);
    OvTestClient frozen(server);
    ASSERT_TRUE(killed.start()) << killed.log();
    ASSERT_TRUE(frozen.start()) << frozen.log();
    ASSERT_TRUE(killed.ok("savemany k 300 v"));
    killed.signal(SIGSTOP);
    ASSERT_TRUE(frozen.ok("savemany f 300 v"));
    frozen.signal(SIGSTOP);
    killed.kill();
    EXPECT_EQ(0, server.stop()) << server.output();
    frozen.kill();
}
