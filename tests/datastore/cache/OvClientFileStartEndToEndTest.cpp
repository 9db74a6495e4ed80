// The client's file start in the client process (ovtestclient against an
// ovserver over loopback): the rules on its volume, the three cache limits,
// a cache that comes back whole when the process starts again on its data
// directory, and the local volume as the desktop program sets it up.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "OvTestClient.h"
#include "OvTestServer.h"

namespace {

std::vector<std::string> withoutLast(std::vector<std::string> lines)
{
    if (!lines.empty())
        lines.pop_back();
    return lines;
}

} // namespace

TEST(OvClientFileStartEndToEndTest, TheCacheComesBackWholeInTheNextProcess)
{
    OvTestServer server{OvTestServer::clientService()};
    ASSERT_TRUE(server.start()) << server.output();
    OvTestClient client(server);
    ASSERT_TRUE(client.start()) << client.log();

    EXPECT_EQ((std::vector<std::string>{"post prune localize verify", "pre filter", "ok"}),
              client.command("callbacks"));
    for (const auto& expected : std::vector<std::pair<std::string, std::string>>{
             {"small_file", "limit 536870912"}, {"large_file", "limit 17179869184"},
             {"mapped_file", "limit 137438953472"}})
        EXPECT_EQ(expected.second, client.command("cachelist " + expected.first).front());

    ASSERT_TRUE(client.ok("savefile kept 1000")) << client.log();
    ASSERT_TRUE(client.ok("savefile other 2000")) << client.log();
    ASSERT_TRUE(client.ok("cacheput kept small_file")) << client.log();
    ASSERT_TRUE(client.ok("cacheput other small_file")) << client.log();
    const std::vector<std::string> before = withoutLast(client.command("cachelist small_file"));
    ASSERT_EQ(3u, before.size());
    EXPECT_EQ(0, client.quit()) << client.log();

    // The saved limit applies before the entries load, so both fit again.
    ASSERT_TRUE(client.start()) << client.log();
    EXPECT_EQ(before, withoutLast(client.command("cachelist small_file")));
    EXPECT_EQ((std::vector<std::string>{"post prune localize verify", "pre filter", "ok"}),
              client.command("callbacks"));
    EXPECT_EQ(0, client.quit()) << client.log();
    EXPECT_EQ(0, server.stop()) << server.output();
}

// The desktop program's volume in the client process: its database is
// Berkeley DB in the data directory, with the client's rules; a commit not
// synced to disk is still whole after the process is killed, and records go
// both ways with a client on the tests' own volume.
TEST(OvClientFileStartEndToEndTest, TheDesktopVolumeKeepsItsRecordsOverAKill)
{
    OvTestServer server{OvTestServer::clientService()};
    ASSERT_TRUE(server.start()) << server.output();
    OvTestClient desktop(server);
    desktop.setDesktopVolume(true);
    ASSERT_TRUE(desktop.start()) << desktop.log();
    OvTestClient other(server);
    ASSERT_TRUE(other.start()) << other.log();

    EXPECT_TRUE(std::filesystem::is_directory(desktop.dataDirectory() + "/lvol.db"));
    EXPECT_FALSE(std::filesystem::exists(desktop.dataDirectory() + "/client.sqlite"));
    EXPECT_EQ((std::vector<std::string>{"post prune localize verify", "pre filter", "ok"}),
              desktop.command("callbacks"));

    ASSERT_TRUE(desktop.ok("savemany kept 50 one 10")) << desktop.log();
    ASSERT_TRUE(desktop.ok("save last two")) << desktop.log();
    ASSERT_TRUE(other.ok("wait last 60")) << other.log();
    ASSERT_TRUE(other.ok("save fromother three")) << other.log();
    ASSERT_TRUE(desktop.ok("wait fromother 60")) << desktop.log();
    const std::map<std::string, std::string> before = desktop.records();
    ASSERT_EQ(52u, before.size());

    desktop.kill();
    ASSERT_TRUE(desktop.start()) << desktop.log();
    EXPECT_EQ(before, desktop.records());
    ASSERT_TRUE(other.ok("save afterkill four")) << other.log();
    EXPECT_TRUE(desktop.ok("waitvalue afterkill four 60")) << desktop.log();
    EXPECT_EQ(0, desktop.quit()) << desktop.log();
    EXPECT_EQ(0, other.quit()) << other.log();
    EXPECT_EQ(0, server.stop()) << server.output();
}
