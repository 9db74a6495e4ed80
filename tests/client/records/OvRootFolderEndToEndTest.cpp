// Two computers of one account, each an ovtestclient process with an identity
// of its own, synced through an ovserver over loopback: the shape of the
// account (workspaces and root folders) travels between them, and what only
// one computer may know stays there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OvTestClient.h"
#include "OvTestServer.h"
#include "OvTestUserDirs.h"

namespace {

std::string rootFolderDiagnostics(OvTestServer& server, OvTestClient& a, OvTestClient& b)
{
    return "--- server\n" + server.output() + "--- client A\n" + a.log() + "--- client B\n" + b.log();
}

// The "fileinfo" line of a top-level field, or empty when the record lacks it.
std::string fieldLine(const std::vector<std::string>& info, const std::string& field)
{
    for (const std::string& line : info) {
        if (line.compare(0, 7 + field.size(), "group " + field + " ") == 0)
            return line;
    }
    return std::string();
}

} // namespace

TEST(OvRootFolderEndToEndTest, ARootFolderArrivesWithItsMappingsAndEachComputerKeepsItsLocalFlag)
{
    // Both clients see the same home folder with a Documents folder in it:
    // the portable form written on A resolves on B.
    OvTestUserDirs dirs;
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    OvTestServer server{OvTestServer::clientService()};
    ASSERT_TRUE(server.start()) << server.output();
    OvTestClient a{server};
    OvTestClient b{server};
    // Two data directories on one machine share its machine id: each names
    // an identity of its own.
    a.setExtraConfig("<this_computer id=\"1001\"/>\n");
    b.setExtraConfig("<this_computer id=\"1002\"/>\n");
    ASSERT_TRUE(a.start()) << a.log();
    ASSERT_TRUE(b.start()) << b.log();

    ASSERT_TRUE(a.ok("bindworkspace home_a"));
    ASSERT_TRUE(b.ok("bindworkspace home_b"));
    ASSERT_TRUE(a.ok("wait home_b 120", 180)) << rootFolderDiagnostics(server, a, b);

    const std::string synced = dirs.home() + "/Documents/Sync";
    ASSERT_TRUE(a.ok("rootfolder docs home_a " + synced + " Raw Music/Live"));
    EXPECT_EQ("error mapped already", a.command("rootfolder docs home_a /srv/other").back());
    ASSERT_TRUE(a.ok("rootfolder docs home_b /srv/b"));
    const std::vector<std::string> both = b.command("rootinfo docs 2 120", 180);
    ASSERT_EQ("ok", both.back()) << rootFolderDiagnostics(server, a, b);
    EXPECT_EQ((std::vector<std::string>{"map_ws home_a " + synced + " " + synced, "map_ws home_b /srv/b -",
                                        "map_ap home_a $Documents$/Sync|$UserHome$/Documents/Sync", "vec_sf Raw",
                                        "vec_sf Music/Live", "ok"}),
              both);

    // The mapping A drops is gone on B too, not left behind as stale.
    ASSERT_TRUE(a.ok("rootunmap docs home_b"));
    const std::vector<std::string> one = b.command("rootinfo docs 1 120", 180);
    ASSERT_EQ("ok", one.back()) << rootFolderDiagnostics(server, a, b);
    EXPECT_EQ((std::vector<std::string>{"map_ws home_a " + synced + " " + synced,
                                        "map_ap home_a $Documents$/Sync|$UserHome$/Documents/Sync", "vec_sf Raw",
                                        "vec_sf Music/Live", "ok"}),
              one);
    EXPECT_EQ(one, a.command("rootinfo docs"));

    // Each workspace names its computer everywhere; only its own computer
    // holds it as the local one.
    struct Case {
        OvTestClient* reader;
        const char* workspace;
        const char* computer;
        bool local;
    };
    for (const Case& c : {Case{&a, "home_a", "1001", true}, Case{&a, "home_b", "1002", false},
                          Case{&b, "home_b", "1002", true}, Case{&b, "home_a", "1001", false}}) {
        const std::vector<std::string> info = c.reader->command(std::string("fileinfo ") + c.workspace);
        ASSERT_EQ("ok", info.back()) << c.workspace;
        EXPECT_EQ(std::string("group comp_id ") + c.computer + " 0", fieldLine(info, "comp_id")) << c.workspace;
        EXPECT_EQ(c.local ? "group loc_ws true 1" : "", fieldLine(info, "loc_ws"))
            << c.workspace << " read on " << (c.reader == &a ? "A" : "B");
    }

    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, b.quit()) << b.log();
    EXPECT_EQ(0, server.stop()) << server.output();
}
