// The bootstrap and name resolver channels end to end: ovserver mounts a
// server volume on SQLite from its "volume_manager" section and serves both
// channel types to a client that logged in.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvCountdown.h"
#include "OvException.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvNameResolverMsg.h"
#include "OvResponseHandler.h"
#include "OvServiceChannelTestUtil.h"
#include "OvTestPatience.h"
#include "OvTestProtoChannel.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"
#include "OvVolumeBootstrapChannel.h"

namespace {

// The client end of a name resolver channel: keeps the replies.
class ResolverClient : public OvMessageChannel {
public:
    // Runs while opened and inbox still exist, since members are destroyed after this body. It is
    // also what closes the channel when a failed ASSERT returns before the test's own close.
    ~ResolverClient() override { close(nullptr, false); }
    OvString getPeerObjectType() const override { return L"OvNameResolverChannel"; }
    void handleOpened(OvConnection& connection) override
    {
        // The base class handles the opening first, so a test released by the countdown finds that
        // work done.
        OvMessageChannel::handleOpened(connection);
        opened.countDown();
    }
    void recvMessage(OvMessage& message, OvConnection&) override { inbox.addMessage(message); }

    // One opening releases the wait; the test must not send requests before it.
    OvCountdown opened{1};
    OvTestInbox inbox;
};

OvTestServer::Options serviceOptions()
{
    OvTestServer::Options options;
    // The resolver test depends on these ids: it expects 40 for the user that logs in and 41 for
    // bob.
    options.accounts = {{OvTestServer::kUserName, OvTestServer::kPassword, OvTestServer::kDisplayName, 40, 1},
                        {"bob@example.org", "bob-secret", "Bob", 41, 1}};
    // The volume sits at "/" and is marked as a server volume, which the bootstrap channel needs
    // for its counter. The second channel type is the string ResolverClient gives as its peer
    // type.
    options.extraConfig = "  <volume_manager server_type=\"volume\">\n"
                          "    <local_volume mount_point=\"/\" id=\"1\" server=\"true\">\n"
                          "      <database type=\"Sqlite\" path=\"@DATA_DIR@/volume\"/>\n"
                          "    </local_volume>\n"
                          "  </volume_manager>\n"
                          "  <served_channels>\n"
                          "    <channel type=\"OvVolumeBootstrapChannel\" role=\"server\"/>\n"
                          "    <channel type=\"OvNameResolverChannel\" role=\"server\"/>\n"
                          "  </served_channels>\n";
    return options;
}

// Volume ids come from the server volume's counter, which survives a restart
// of the server.
TEST(OvServiceChannelsServerTest, VolumeIdsComeFromTheServersSqliteVolume)
{
    OvTestServer server(serviceOptions());
    // One server object is started twice. The first run hands out 10001 and 10002, so the second
    // must go on with 10003 and 10004; a counter kept only in memory would give 10001 again.
    for (uint32_t first : {10001u, 10003u}) {
        ASSERT_TRUE(server.start()) << server.output();
        {
            // This scope ends the channel, the login and the client, in that order, before the
            // server is stopped.
            OvTestServerClient client;
            OvTestServerClient::Login login(server.login());
            OvVolumeBootstrapChannel channel;
            OvConnectionRef connection = client.openChannel(server, login, channel);
            ASSERT_TRUE(connection) << server.output();
            // An exception leaving the test would skip the close and the stop below; caught here,
            // it becomes a failure that shows the server's output.
            try {
                EXPECT_EQ(first, channel.bootstrap());
                EXPECT_EQ(first + 1, channel.bootstrap());
            } catch (const OvException& e) {
                ADD_FAILURE() << ovToOsString(e.getMessage()) << "\n" << server.output();
            }
            channel.close(nullptr, true);
        }
        EXPECT_EQ(0, server.stop()) << server.output();
    }
    // 10004 is the last id of the second run: 10003 + 1.
    EXPECT_NE(std::string::npos, server.output().find("provisioning volume ID 10004"));
}

TEST(OvServiceChannelsServerTest, TheNameResolverAnswersFromTheServersUsers)
{
    OvTestServer server(serviceOptions());
    ASSERT_TRUE(server.start()) << server.output();
    {
        OvTestServerClient client;
        OvTestServerClient::Login login(server.login());
        ResolverClient resolver;
        OvConnectionRef connection = client.openChannel(server, login, resolver);
        ASSERT_TRUE(connection) << server.output();
        ASSERT_TRUE(resolver.opened.timedWait(testDeadline()));

        // Stands for "no id" both in what is asked and in what is expected back.
        const uint32_t none = OvNameResolverMsg::kNoId;
        const OvString domain = ovFromOsString(OvTestServer::kDomain);
        const OvString demo = ovFromOsString(OvTestServer::kUserName);
        // Each row gives a label, the domain, id and name asked for, then whether a user is found
        // and the id and name expected. Asking for id 40 with an empty name brings back the login
        // user's name; an unknown name comes back unchanged with no id.
        ovCheckResolveCases(resolver, resolver.inbox,
                            {
                                {"by name", domain.c_str(), none, L"bob@example.org", true, 41, L"bob@example.org"},
                                {"by id", domain.c_str(), 40, L"", true, 40, demo.c_str()},
                                {"unknown name", domain.c_str(), none, L"nobody@example.org", false, none,
                                 L"nobody@example.org"},
                                {"neither", domain.c_str(), none, L"", false, none, L""},
                            });
        resolver.close(nullptr, true);
    }
    EXPECT_EQ(0, server.stop()) << server.output();
}

} // namespace
