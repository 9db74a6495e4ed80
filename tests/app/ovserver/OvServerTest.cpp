// The server host program end to end: started as a child process, logged in
// to by this process's protocol channel, stopped by a signal.
#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <gtest/gtest.h>

#include "OvLifecycleRegistration.h"
#include "OvLoginResult.h"
#include "OvProtoChannel.h"
#include "OvTempDir.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"

namespace {

OvLoginInfo credentials(const std::string& user, const std::string& password)
{
    OvLoginInfo login;
    login.setDomain(ovFromOsString(OvTestServer::kDomain));
    login.setUsername(ovFromOsString(user));
    login.setPassword(ovFromOsString(password));
    return login;
}

// Logs in once on a new connection; the result code.
int32_t logIn(OvTestServerClient& client, const OvTestServer& server, const OvLoginInfo& login, bool ssl = false)
{
    OvTestServerClient::Login& handler = client.makeLogin(login);
    OvConnectionRef connection = client.connect(server, handler, ssl);
    if (!connection)
        return -1;
    const int32_t result = handler.waitForResult();
    connection->close(0);
    return result;
}

std::string sampleConfiguration() { return ovTestReadFile(std::string(OV_SOURCE_DIR) + "/conf/ovserver.xml"); }

} // namespace

class OvServerSignalTest : public ::testing::TestWithParam<int> {};

// Either signal ends the service cleanly, also with a logged-in client still
// connected: every service stops, and the exit code is 0.
TEST_P(OvServerSignalTest, StopsCleanlyWithExitZero)
{
    const int signal = GetParam();
    OvTestServer server;
    ASSERT_TRUE(server.start()) << server.output();
    {
        OvTestServerClient client;
        OvTestServerClient::Login& login = client.makeLogin(server.login());
        OvConnectionRef connection = client.connect(server, login);
        ASSERT_TRUE(connection);
        ASSERT_EQ(LOGIN_SUCCESS, login.waitForResult()) << server.output();

        EXPECT_EQ(0, server.stop(signal)) << server.output();
    }
    const std::string output = server.output();
    EXPECT_NE(std::string::npos, output.find(signal == SIGTERM ? "received SIGTERM" : "received SIGINT")) << output;
    EXPECT_NE(std::string::npos, output.find("stopping... done.")) << output;
    EXPECT_NE(std::string::npos, output.find("cleaning up... done.")) << output;
}

INSTANTIATE_TEST_SUITE_P(Signals, OvServerSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// The accounts of "user_database" log in with their passwords over plain
// and SSL connections; everything else is refused with its own code.
TEST(OvServerLoginTest, ConfiguredAccountsLogInAndOthersAreRefused)
{
    OvTestServer::Options options;
    options.accounts = {
        {"alice@example.org", "alice-secret", "Alice", 0, 1},
        {"Bob@Example.org", "bob-secret", "Bob", 40, 1},
        {"carol@example.org", "carol-secret", "Carol", 0, 1 | 8},
        {"dave@example.org", "dave-secret", "Dave", 0, 0},
    };
    OvTestServer server(options);
    ASSERT_TRUE(server.start()) << server.output();

    struct Case {
        const char* what;
        std::string user;
        std::string password;
        bool ssl;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"right password", "alice@example.org", "alice-secret", false, LOGIN_SUCCESS},
        {"right password over SSL", "alice@example.org", "alice-secret", true, LOGIN_SUCCESS},
        {"user name in another letter case", "bob@example.ORG", "bob-secret", false, LOGIN_SUCCESS},
        {"wrong password", "alice@example.org", "alice-secret ", false, LOGIN_WRONG_HASH},
        {"another account's password", "alice@example.org", "bob-secret", true, LOGIN_WRONG_HASH},
        {"unknown user", "mallory@example.org", "alice-secret", false, LOGIN_UNKNOWN_USER},
        {"disabled account", "carol@example.org", "carol-secret", false, LOGIN_REFUSED},
        {"unregistered account", "dave@example.org", "dave-secret", false, LOGIN_UNVERIFIED},
    };
    {
        OvTestServerClient client;
        for (const Case& c : cases)
            EXPECT_EQ(c.expected, logIn(client, server, credentials(c.user, c.password), c.ssl))
                << c.what << "\n" << server.output();
    }
    EXPECT_EQ(0, server.stop()) << server.output();
    // The passwords never reach the log.
    const std::string output = server.output();
    for (const char* secret : {"alice-secret", "bob-secret", "carol-secret", "dave-secret"})
        EXPECT_EQ(std::string::npos, output.find(secret)) << secret;
}

// A configuration that asks for a service this build has only as a
// placeholder, or for a channel type nobody registered, is refused at start
// with the service named and a non-zero exit.
TEST(OvServerStartTest, ConfigurationNeedingAMissingServiceFailsTheStart)
{
    const OvLifecycleStep* placeholder = nullptr;
    for (const OvLifecycleStep& step : getLifecycleOrder()) {
        if (!step.obtain && !step.sections.empty()) {
            placeholder = &step;
            break;
        }
    }
    struct Case {
        std::string extraConfig;
        std::string named;
    };
    std::vector<Case> cases = {
        {"<served_channels><channel type=\"OvNoSuchChannel\" role=\"server\"/></served_channels>\n",
         "OvNoSuchChannel"},
    };
    // Once every configurable service is built there is no placeholder left
    // to ask for; the unknown channel type still is one.
    if (placeholder) {
        const std::string section = ovToOsString(placeholder->sections.front());
        cases.push_back({"<" + section + "/>\n", ovToOsString(placeholder->service)});
    }
    for (const Case& c : cases) {
        OvTestServer::Options options;
        options.extraConfig = c.extraConfig;
        OvTestServer server(options);
        EXPECT_FALSE(server.start()) << c.extraConfig;
        EXPECT_EQ(1, server.waitForExit()) << server.output();
        const std::string output = server.output();
        EXPECT_NE(std::string::npos, output.find("cannot start")) << output;
        EXPECT_NE(std::string::npos, output.find(c.named)) << output;
        EXPECT_EQ(std::string::npos, output.find("ovserver: ready")) << output;
    }
}

// A data directory whose stored-file URLs would read as a drive or a share
// name is refused, named, before anything is made there.
TEST(OvServerStartTest, DataDirectoryThatReadsAsADriveIsRefused)
{
    OvTestServer::Options options;
    options.dataDirectory = "/a:b/ovserver-data";
    OvTestServer server(options);
    EXPECT_FALSE(server.start());
    EXPECT_EQ(1, server.waitForExit()) << server.output();
    const std::string output = server.output();
    EXPECT_NE(std::string::npos, output.find("/a:b/ovserver-data cannot hold stored files")) << output;
    struct stat status;
    EXPECT_NE(0, ::stat("/a:b", &status));
}

// A listening port that another socket holds ends the process through the
// fatal hook: exit code 1, never a service that runs without listening.
TEST(OvServerStartTest, TakenPortEndsTheStartWithExitOne)
{
    OvTestServer server;
    ACE_SOCK_Acceptor holder;
    ASSERT_EQ(0, holder.open(ACE_INET_Addr(server.port(), server.host()), 0));
    EXPECT_FALSE(server.start());
    EXPECT_EQ(1, server.waitForExit()) << server.output();
    EXPECT_NE(std::string::npos, server.output().find("listen failed")) << server.output();
    holder.close();
}

// Parallel tests may take a port between its pick and the server's start:
// while the test has not read the ports, the fixture starts again on fresh
// ones.
TEST(OvServerStartTest, APortTakenBeforeTheTestReadItIsReplaced)
{
    OvTestServer server;
    // The configuration it would write names the plain port first.
    const std::string config = server.configText();
    std::smatch listen;
    ASSERT_TRUE(std::regex_search(config, listen, std::regex("port=\"([0-9]+)\"")));
    const u_short port = static_cast<u_short>(std::stoi(listen[1]));
    ACE_SOCK_Acceptor holder;
    ASSERT_EQ(0, holder.open(ACE_INET_Addr(port, "127.0.0.1"), 0));
    ASSERT_TRUE(server.start()) << server.output();
    EXPECT_NE(port, server.port());
    EXPECT_EQ(0, server.stop()) << server.output();
    holder.close();
}

// The sample configuration, as `make run` starts it from a private copy
// (only its port is moved to a free one): its demo account logs in, nothing
// draws a warning, and the differential sync service stays off. The data
// directory is made private to the service.
TEST(OvServerStartTest, SampleConfigurationServesItsDemoAccount)
{
    std::string sample = sampleConfiguration();
    const std::regex listen("(<listen address=\"127\\.0\\.0\\.1\" port=\")[0-9]+(\"/>)");
    ASSERT_TRUE(std::regex_search(sample, listen)) << "the sample listens on 127.0.0.1";
    std::smatch user;
    ASSERT_TRUE(std::regex_search(sample, user, std::regex("username=\"([^\"]+)\" password=\"([^\"]+)\"")));
    const std::string userName = user[1];
    const std::string password = user[2];

    // Each line shows its level, so that any warning shows.
    ASSERT_NE(std::string::npos, sample.find("<log_manager "));
    sample = std::regex_replace(sample, std::regex("<log_manager "), "<log_manager include_level=\"true\" ");
    OvTestServer::Options options;
    options.configText = std::regex_replace(sample, listen, "$1@PORT@$2");
    options.configMode = 0600;
    OvTestServer server(options);
    ASSERT_TRUE(server.start()) << server.output();
    {
        OvTestServerClient client;
        EXPECT_EQ(LOGIN_SUCCESS, logIn(client, server, credentials(userName, password))) << server.output();
        EXPECT_EQ(LOGIN_WRONG_HASH, logIn(client, server, credentials(userName, password + "x")));
    }
    EXPECT_EQ(0, server.stop()) << server.output();
    // The log's own start and end lines are written at the highest level.
    std::istringstream lines(server.output());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("LOGGING STARTS") != std::string::npos || line.find("LOGGING ENDS") != std::string::npos)
            continue;
        for (const char* level : {"[warning]", "[severe]", "[critical]"})
            EXPECT_EQ(std::string::npos, line.find(level)) << line;
    }
    EXPECT_EQ(std::string::npos, server.output().find("answering differential sync requests")) << server.output();
    EXPECT_EQ(std::string::npos, server.output().find(password)) << "the demo password reached the log";

    struct stat status {};
    ASSERT_EQ(0, ::stat(server.dataDirectory().c_str(), &status));
    EXPECT_EQ(0700u, status.st_mode & 0777u);
}

// A configuration file that others can read draws a warning; a private one
// none.
TEST(OvServerStartTest, OnlyAConfigurationOthersCanReadDrawsAWarning)
{
    for (const mode_t mode : {0600, 0644}) {
        SCOPED_TRACE(mode);
        OvTestServer::Options options;
        options.configMode = mode;
        OvTestServer server(options);
        ASSERT_TRUE(server.start()) << server.output();
        EXPECT_EQ(0, server.stop());
        EXPECT_EQ(mode == 0644, server.output().find("readable by other users") != std::string::npos)
            << server.output();
    }
}
