// The client's file start in the client process (ovtestclient against an
// ovserver over loopback): the rules on its volume, the three cache limits,
// and a cache that comes back whole when the process starts again on its
// data directory.
#include <gtest/gtest.h>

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
