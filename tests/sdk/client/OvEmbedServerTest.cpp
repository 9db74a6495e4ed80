// The client API as an embedding program uses it (ovembed, which sees only
// the API's headers), against a real service on loopback: the connection
// codes in their order, the session on the program's own thread, status
// events, quota and log requests, and the codes when the service is gone.
// The core's services are process-wide: one program per client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "OvTestClient.h"
#include "OvTestEmbed.h"
#include "OvTestPort.h"
#include "OvTestServer.h"

namespace {

constexpr int kEmbedWaitSeconds = 40;

std::string embedAnswer(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

bool embedSaw(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The connection codes among the event lines, in order.
std::vector<int> embedCodes(const std::vector<std::string>& lines)
{
    std::vector<int> codes;
    for (const std::string& line : lines) {
        if (line.compare(0, 11, "connection ") == 0)
            codes.push_back(std::stoi(line.substr(11)));
    }
    return codes;
}

std::string embedWait(const std::string& event, int seconds = kEmbedWaitSeconds)
{
    return "wait " + event + " " + std::to_string(seconds);
}

bool embedIsEvent(const std::string& line, const std::string& event)
{
    return line == event || line.compare(0, event.size() + 1, event + " ") == 0;
}

size_t embedFirst(const std::vector<std::string>& lines, const std::string& event)
{
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return embedIsEvent(line, event); }) -
           lines.begin();
}

// A wait prints every event line up to the one it waits for: the fixture
// keeps them all, in order, so that a later wait for an event printed
// already returns at once.
class OvEmbedServerTest : public ::testing::Test {
protected:
    explicit OvEmbedServerTest(OvTestServer::Options options = OvTestServer::clientService())
        : m_server(std::move(options))
    {
    }
    void SetUp() override { ASSERT_TRUE(m_server.start()) << m_server.output(); }

    bool heard(OvTestEmbed& embed, const std::string& event, int seconds = kEmbedWaitSeconds)
    {
        if (embedFirst(m_seen, event) < m_seen.size())
            return true;
        const std::vector<std::string> answer = embed.command(embedWait(event, seconds));
        m_seen.insert(m_seen.end(), answer.begin(), answer.end() - 1);
        return answer.back() == "ok";
    }
    // Signs in with the account's password and waits for the session.
    bool signIn(OvTestEmbed& embed, const std::string& password = OvTestServer::kPassword)
    {
        return embed.ok(std::string("credentials ") + OvTestServer::kUserName + " " + password) &&
               embed.ok("connect") && heard(embed, "session created");
    }
    std::string seen() const { return embedAnswer(m_seen); }

    OvTestServer m_server;
    std::vector<std::string> m_seen;
};

TEST_F(OvEmbedServerTest, SignsInAndHearsTheSessionStatusAndQuotaOnItsOwnThread)
{
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_TRUE(embed.start()) << embed.log();
    ASSERT_TRUE(signIn(embed)) << seen() << embed.log();
    ASSERT_TRUE(heard(embed, "connection 0")) << seen() << embed.log();
    ASSERT_TRUE(heard(embed, "status")) << seen() << embed.log();
    ASSERT_TRUE(heard(embed, "quota updated 1073741824")) << seen() << embed.log();
    // Credentials are asked for first; the session arrives on the program's
    // notification thread; quota availability comes once, before the first
    // figures.
    EXPECT_EQ((std::vector<int>{2, 0}), embedCodes(m_seen)) << seen();
    EXPECT_TRUE(embedSaw(m_seen, "session created main")) << seen();
    EXPECT_LT(embedFirst(m_seen, "quota available"), embedFirst(m_seen, "quota updated")) << seen();

    const std::vector<std::string> session = embed.command("session");
    ASSERT_EQ(1u, session.size());
    EXPECT_NE(std::string::npos, session[0].find(std::string(" user=") + OvTestServer::kUserName)) << session[0];
    EXPECT_NE(std::string::npos, session[0].find(std::string(" display=") + OvTestServer::kDisplayName))
        << session[0];
    EXPECT_EQ(std::string::npos, session[0].find("user_id=-1")) << session[0];
    EXPECT_EQ((std::vector<std::string>{std::string("ok ") + OvTestServer::kUserName}), embed.command("user"));
    EXPECT_EQ((std::vector<std::string>{"ok quota=1073741824 usage=0"}), embed.command("quota"));
    EXPECT_EQ((std::vector<std::string>{"ok 0"}), embed.command("checkpoint"));
    EXPECT_EQ(0, embed.quit()) << embed.log();
    EXPECT_EQ(0, m_server.stop()) << m_server.output();
}

TEST_F(OvEmbedServerTest, TheDataDirectoryAndEveryFileInItAreTheUsersAloneFromTheFirstStart)
{
    struct Case {
        const char* name;
        int startMode;
    };
    for (const Case& c : {Case{"Berkeley DB volume", 0}, Case{"in-memory volume", 1}}) {
        SCOPED_TRACE(c.name);
        m_seen.clear();
        // A user's usual umask, which leaves new files readable by everyone;
        // the program inherits it. The fixture writes the configuration as
        // the program's own first start does, before the core starts.
        const mode_t previous = ::umask(022);
        OvTestEmbed embed(m_server.host(), m_server.port());
        embed.setStartMode(c.startMode);
        const bool started = embed.start();
        ::umask(previous);
        ASSERT_TRUE(started) << embed.log();
        ASSERT_TRUE(signIn(embed)) << seen() << embed.log();
        ASSERT_TRUE(heard(embed, "connection 0")) << seen() << embed.log();
        ASSERT_TRUE(heard(embed, "quota updated 1073741824")) << seen() << embed.log();
        // The databases are on disk, their logs and regions too.
        EXPECT_EQ((std::vector<std::string>{"ok 0"}), embed.command("checkpoint"));

        // Every folder 0700, every file 0600, the links (none) left alone.
        const std::string data = embed.dataDirectory();
        std::vector<std::string> wrong;
        const auto check = [&](const std::string& path) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                return;
            const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
            if ((st.st_mode & 07777) != wanted) {
                char mode[8];
                std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
                wrong.push_back(path.substr(data.size()) + " " + mode);
            }
        };
        check(data);
        size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
            check(entry.path().string());
            files += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(std::vector<std::string>(), wrong);
        EXPECT_GT(files, 3u);
        EXPECT_EQ(0, embed.quit()) << embed.log();
    }
}

TEST_F(OvEmbedServerTest, AWrongPasswordIsRefusedAndAskedForAgain)
{
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_TRUE(embed.start()) << embed.log();
    ASSERT_TRUE(embed.ok(std::string("credentials ") + OvTestServer::kUserName + " not-the-password"));
    ASSERT_TRUE(embed.ok("connect"));
    ASSERT_TRUE(heard(embed, "connection 102")) << seen() << embed.log();
    // A new request, which takes the right password.
    ASSERT_TRUE(embed.ok(std::string("credentials ") + OvTestServer::kUserName + " " + OvTestServer::kPassword));
    ASSERT_TRUE(heard(embed, "session created main")) << seen() << embed.log();
    const std::vector<int> codes = embedCodes(m_seen);
    ASSERT_GE(codes.size(), 3u) << seen();
    EXPECT_EQ((std::vector<int>{2, 102, 2}), std::vector<int>(codes.begin(), codes.begin() + 3)) << seen();
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

TEST_F(OvEmbedServerTest, AServiceThatStopsAndComesBackIsReportedBothWays)
{
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_TRUE(embed.start()) << embed.log();
    ASSERT_TRUE(signIn(embed)) << seen() << embed.log();
    ASSERT_TRUE(heard(embed, "connection 0")) << seen() << embed.log();
    ASSERT_EQ(0, m_server.stop()) << m_server.output();
    EXPECT_TRUE(heard(embed, "connection 1")) << seen() << embed.log();
    ASSERT_TRUE(m_server.start()) << m_server.output();
    m_seen.clear();
    EXPECT_TRUE(heard(embed, "connection 0", 90)) << seen() << embed.log();
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

TEST_F(OvEmbedServerTest, ALogRequestReachesTheProgramAndItsAcknowledgementTheService)
{
    OvTestClient other(m_server);
    ASSERT_TRUE(other.start()) << other.log();
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_TRUE(embed.start()) << embed.log();
    ASSERT_TRUE(signIn(embed)) << seen() << embed.log();
    const std::vector<std::string> path = other.command("path");
    ASSERT_EQ(1u, path.size());
    ASSERT_EQ(0u, path[0].find("ok /")) << path[0];
    const std::string request = path[0].substr(3) + "/logrequest_1";
    // The user's bucket is named by the service's user id.
    const std::string bucket = path[0].substr(path[0].rfind('/') + 1);
    EXPECT_NE(std::string::npos, embed.command("session")[0].find("ok user_id=" + bucket + " ")) << bucket;
    ASSERT_TRUE(other.ok("logrequest logrequest_1 workspace_1 audit"));
    ASSERT_TRUE(heard(embed, "logrequest " + request)) << seen() << embed.log();
    EXPECT_LT(embedFirst(m_seen, "logrequest ready"), embedFirst(m_seen, "logrequest " + request)) << seen();
    EXPECT_TRUE(embedSaw(m_seen, "logrequest " + request + " workspace_1 pending=1 audit=1")) << seen();

    ASSERT_TRUE(embed.ok("logsent " + request + " workspace_1"));
    EXPECT_TRUE(other.ok("waitlogsent logrequest_1 40")) << embedAnswer(other.command("fileinfo logrequest_1"));
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

// The address book through the contact module on the service: a contact is
// stored lower-case, found in any case, refused again, and removed. The
// service makes the account's three built-in groups at its first login;
// they reach the client by sync, at a time of the sync's choosing, so the
// case waits for them (the module is ready once they are there) instead of
// guessing whether they have arrived.
TEST_F(OvEmbedServerTest, AContactIsStoredLowerCaseFoundInAnyCaseAndRemoved)
{
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_TRUE(embed.start()) << embed.log();
    ASSERT_TRUE(signIn(embed)) << seen() << embed.log();
    ASSERT_TRUE(heard(embed, "connection 0")) << seen() << embed.log();
    for (const char* line : {"contacts ready", "contactgroup Accepted Shares 0", "contactgroup Pending Shares 0",
                             "contactgroup Blocked Shares 0"})
        ASSERT_TRUE(heard(embed, line)) << line << "\n" << seen() << embed.log();
    EXPECT_EQ((std::vector<std::string>{"ok"}), embed.command("accepted"));

    EXPECT_EQ((std::vector<std::string>{"ok 0"}), embed.command("addcontact Bob@X.org"));
    ASSERT_TRUE(heard(embed, "contact bob@x.org 0")) << seen() << embed.log();
    EXPECT_EQ((std::vector<std::string>{"ok bob@x.org"}), embed.command("findcontact BOB@x.org"));
    EXPECT_EQ((std::vector<std::string>{"ok 3"}), embed.command("addcontact bob@X.ORG"));
    EXPECT_EQ((std::vector<std::string>{"ok 4"}), embed.command("addcontact"));

    ASSERT_TRUE(embed.ok("removecontact BOB@x.org"));
    ASSERT_TRUE(heard(embed, "contact bob@x.org 2")) << seen() << embed.log();
    EXPECT_EQ((std::vector<std::string>{"ok none"}), embed.command("findcontact bob@x.org"));
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

// Two accounts on the service: the program's (the demo account, which a
// second computer of the same account also uses) and Bob's.
OvTestServer::Options embedTwoAccounts()
{
    OvTestServer::Options options = OvTestServer::clientService();
    options.accounts = {{OvTestServer::kUserName, OvTestServer::kPassword, OvTestServer::kDisplayName, 40, 1},
                        {"bob@example.org", "pw-bob", "Bob", 41, 1}};
    return options;
}

class OvEmbedSharingServerTest : public OvEmbedServerTest {
protected:
    OvEmbedSharingServerTest() : OvEmbedServerTest(embedTwoAccounts()) {}
};

// The request lines of another client of the account ("sharerequests"),
// without the record's name, which the service chose.
std::vector<std::string> embedShareRequests(OvTestClient& client)
{
    std::vector<std::string> lines = client.command("sharerequests");
    for (std::string& line : lines) {
        const size_t name = line.find(' ');
        const size_t rest = line.find(' ', name + 1);
        if (line.compare(0, 3, "ok ") != 0 && name != std::string::npos && rest != std::string::npos)
            line.erase(name, rest - name);
    }
    return lines;
}

// Another computer of the account files an album share for a recipient
// typed with blanks and capitals: the request reaches the service with the
// normalised recipient, and a third computer of the account reads it; Bob's
// computer, signed in as another account, never receives the album.
TEST_F(OvEmbedSharingServerTest, AnAlbumShareReachesTheServiceForTheAccountsOwnComputersOnly)
{
    OvTestClient sharer(m_server);
    ASSERT_TRUE(sharer.start()) << sharer.log();
    ASSERT_EQ("ok /ov/40", sharer.command("path").back());
    ASSERT_TRUE(sharer.ok("savealbum album_1"));
    ASSERT_TRUE(sharer.ok("sharealbum album_1  Bob@Example.ORG ")) << sharer.log();

    OvTestClient reader(m_server);
    ASSERT_TRUE(reader.start()) << reader.log();
    ASSERT_TRUE(reader.ok("waitsharerequests 1 40")) << reader.log() << m_server.output();
    EXPECT_EQ((std::vector<std::string>{"add recip=bob@example.org status=1 permset=default_perms targets=album_1",
                                        "ok 1"}),
              embedShareRequests(reader));
    // The account's own album was prepared for sharing on the way.
    EXPECT_TRUE(reader.ok("waitfield album_1 reshare true 40")) << embedAnswer(reader.command("fileinfo album_1"));
    EXPECT_EQ(0, reader.quit()) << reader.log();
    EXPECT_EQ(0, sharer.quit()) << sharer.log();

    OvTestClient bob(m_server);
    bob.setAccount(1);
    ASSERT_TRUE(bob.start()) << bob.log();
    ASSERT_EQ("ok /ov/41", bob.command("path").back());
    // Bob's own record makes the round trip, the demo account's album does
    // not come with it.
    ASSERT_TRUE(bob.ok("save note 1"));
    EXPECT_EQ((std::vector<std::string>{"ok 0"}), bob.command("sharerequests"));
    EXPECT_EQ("error time-out", bob.command("wait /ov/40/album_1 2").back());
    EXPECT_EQ(0, bob.quit()) << bob.log();
}

// The program removes a contact with whom an album of the account is shared
// (the share-list element came from another computer of the account): the
// unshare request reaches the service and that computer reads it, then the
// contact is gone. The built-in share groups stay whatever the program asks;
// a group of the user's own goes.
TEST_F(OvEmbedSharingServerTest, RemovingAContactWithdrawsItsSharesOnTheServiceAndBuiltInGroupsStay)
{
    OvTestClient other(m_server);
    ASSERT_TRUE(other.start()) << other.log();
    ASSERT_TRUE(other.ok("savealbum album_7"));
    ASSERT_TRUE(other.ok("shareelem share_1 eve@x.org album_7"));

    // The service makes the built-in groups at the account's first login.
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_TRUE(embed.start()) << embed.log();
    ASSERT_TRUE(signIn(embed)) << seen() << embed.log();
    for (const char* group : {"Accepted Shares", "Pending Shares", "Blocked Shares"})
        ASSERT_TRUE(heard(embed, std::string("contactgroup ") + group + " 0")) << seen() << embed.log();
    ASSERT_TRUE(embed.ok("haverecord /ov/40/share_1 40")) << embed.log();

    EXPECT_EQ((std::vector<std::string>{"ok 0"}), embed.command("addcontact Eve@X.org"));
    ASSERT_TRUE(heard(embed, "contact eve@x.org 0")) << seen() << embed.log();
    ASSERT_TRUE(embed.ok("removecontact EVE@x.org"));
    ASSERT_TRUE(heard(embed, "contact eve@x.org 2")) << seen() << embed.log();
    EXPECT_EQ((std::vector<std::string>{"ok none"}), embed.command("findcontact eve@x.org"));
    ASSERT_TRUE(other.ok("waitsharerequests 1 40")) << embed.log() << other.log();
    EXPECT_EQ((std::vector<std::string>{"remove recip=eve@x.org status=1 permset=default_perms targets=album_7",
                                        "ok 1"}),
              embedShareRequests(other));

    EXPECT_EQ((std::vector<std::string>{"ok 0"}), embed.command("addgroup Friends"));
    for (const char* group : {"Accepted Shares", "Pending Shares", "Blocked Shares", "Friends"})
        EXPECT_TRUE(embed.ok(std::string("removegroup ") + group)) << group;
    std::vector<std::string> groups = embed.command("groups");
    std::sort(groups.begin(), groups.end() - 1);
    EXPECT_EQ((std::vector<std::string>{"Accepted Shares", "Blocked Shares", "Pending Shares", "ok"}), groups);
    EXPECT_EQ(0, embed.quit()) << embed.log();
    EXPECT_EQ(0, other.quit()) << other.log();
}

// A client deleted while its login waits for the person to answer: nothing
// keeps the program from ending.
TEST_F(OvEmbedServerTest, AClientDeletedWhileItsLoginWaitsForCredentialsLetsTheProgramEnd)
{
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_TRUE(embed.start()) << embed.log();
    ASSERT_TRUE(embed.ok("connect"));
    ASSERT_EQ("ok", embed.command(embedWait("connection 2")).back()) << embed.log();
    EXPECT_EQ(0, embed.quit(5000)) << embed.log();
}

// No service at all: the first start waits for one, and the network check
// tells the program what is wrong.
TEST(OvEmbedNoServerTest, TheNetworkCheckTellsAProxyFromAServiceFault)
{
    struct Case {
        bool probeHostListens;
        int code;
    };
    for (const Case& c : {Case{false, 108}, Case{true, 100}}) {
        OvTestClosedLoopbackPort service;
        OvTestClosedLoopbackPort closedProbe;
        OvTestListeningLoopbackPort listening;
        const int probePort = c.probeHostListens ? listening.port() : closedProbe.port();
        ASSERT_NE(0, probePort);
        OvTestEmbed embed("127.0.0.1", service.port());
        embed.setExtraConfig("  <network_check host=\"127.0.0.1\" port=\"" + std::to_string(probePort) +
                             "\" delay_ms=\"100\"/>\n");
        ASSERT_TRUE(embed.start()) << embed.log();
        ASSERT_TRUE(embed.ok(std::string("credentials ") + OvTestServer::kUserName + " " + OvTestServer::kPassword));
        ASSERT_TRUE(embed.ok("connect"));
        const std::vector<std::string> heard = embed.command(embedWait("connection " + std::to_string(c.code)));
        EXPECT_EQ("ok", heard.back()) << c.code << "\n" << embedAnswer(heard) << embed.log();
        EXPECT_EQ(0, embed.quit(10000)) << embed.log();
    }
}

} // namespace
