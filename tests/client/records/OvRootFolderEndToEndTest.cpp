// Two computers of one account, each an ovtestclient process with an identity
// of its own, synced through an ovserver over loopback: the shape of the
// account (workspaces and root folders) travels between them, and what only
// one computer may know stays there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OvTempDir.h"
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

// Each workspace names its computer on both clients; only its own computer
// holds it as the local one ("loc_ws" never travels).
void expectWorkspacesLocalAtHome(OvTestClient& a, const std::string& workspaceA, const std::string& computerA,
                                 OvTestClient& b, const std::string& workspaceB, const std::string& computerB)
{
    struct Case {
        OvTestClient* reader;
        const std::string& workspace;
        const std::string& computer;
        bool local;
    };
    for (const Case& c : {Case{&a, workspaceA, computerA, true}, Case{&a, workspaceB, computerB, false},
                          Case{&b, workspaceB, computerB, true}, Case{&b, workspaceA, computerA, false}}) {
        const std::vector<std::string> info = c.reader->command("fileinfo " + c.workspace);
        ASSERT_EQ("ok", info.back()) << c.workspace;
        EXPECT_EQ("group comp_id " + c.computer + " 0", fieldLine(info, "comp_id")) << c.workspace;
        EXPECT_EQ(c.local ? "group loc_ws true 1" : "", fieldLine(info, "loc_ws"))
            << c.workspace << " read on " << (c.reader == &a ? "A" : "B");
    }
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

    expectWorkspacesLocalAtHome(a, "home_a", "1001", b, "home_b", "1002");

    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, b.quit()) << b.log();
    EXPECT_EQ(0, server.stop()) << server.output();
}

TEST(OvRootFolderEndToEndTest, EachComputerMapsTheRootToAFolderOfItsOwnHome)
{
    // Each client has a home of its own with a Documents folder in it.
    OvTempDir homes;
    const std::string homeA = homes.file("a");
    const std::string homeB = homes.file("b");
    for (const std::string& home : {homeA, homeB}) {
        std::filesystem::create_directories(home + "/.config");
        ovTestWriteFile(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    }
    OvTestServer server{OvTestServer::clientService()};
    ASSERT_TRUE(server.start()) << server.output();
    OvTestClient a{server};
    OvTestClient b{server};
    a.setHome(homeA);
    b.setHome(homeB);
    a.setExtraConfig("<this_computer id=\"2001\"/>\n");
    b.setExtraConfig("<this_computer id=\"2002\"/>\n");
    ASSERT_TRUE(a.start()) << a.log();
    ASSERT_TRUE(b.start()) << b.log();
    // The application's data lies in the home, where a user's would.
    EXPECT_EQ(homeA + "/.local/share/ovtest", a.dataDirectory());
    EXPECT_TRUE(std::filesystem::exists(a.dataDirectory() + "/client.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(b.dataDirectory() + "/client.sqlite"));

    EXPECT_EQ("error no workspace", a.command("fsroot sync " + homeA + "/Documents/Sync").back());
    ASSERT_TRUE(a.ok("fsworkspace ws_a"));
    ASSERT_TRUE(b.ok("fsworkspace ws_b"));
    ASSERT_TRUE(a.ok("fsroot sync " + homeA + "/Documents/Sync"));

    // The root arrives at B, where its portable form resolves in B's home.
    const std::vector<std::string> arrived = b.command("rootinfo sync 1 120", 180);
    ASSERT_EQ("ok", arrived.back()) << rootFolderDiagnostics(server, a, b);
    EXPECT_EQ((std::vector<std::string>{"map_ws ws_a " + homeA + "/Documents/Sync " + homeB + "/Documents/Sync",
                                        "map_ap ws_a $Documents$/Sync|$UserHome$/Documents/Sync", "ok"}),
              arrived);

    // B adds its own mapping to the root that arrived, not a root of its own.
    ASSERT_TRUE(b.ok("fsroot sync " + homeB + "/Elsewhere"));
    EXPECT_EQ("error mapped already", b.command("fsroot sync " + homeB + "/Other").back());
    const std::vector<std::string> both = a.command("rootinfo sync 2 120", 180);
    ASSERT_EQ("ok", both.back()) << rootFolderDiagnostics(server, a, b);
    EXPECT_EQ((std::vector<std::string>{"map_ws ws_a " + homeA + "/Documents/Sync " + homeA + "/Documents/Sync",
                                        "map_ws ws_b " + homeB + "/Elsewhere " + homeA + "/Elsewhere",
                                        "map_ap ws_a $Documents$/Sync|$UserHome$/Documents/Sync",
                                        "map_ap ws_b $UserHome$/Elsewhere", "ok"}),
              both);
    EXPECT_EQ(both.size(), b.command("rootinfo sync").size());

    ASSERT_TRUE(a.ok("wait ws_b 120", 180)) << rootFolderDiagnostics(server, a, b);
    expectWorkspacesLocalAtHome(a, "ws_a", "2001", b, "ws_b", "2002");

    // Bound again after a restart, the workspace keeps its root's mapping.
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_TRUE(a.start()) << a.log();
    ASSERT_TRUE(a.ok("fsworkspace ws_a"));
    EXPECT_EQ("error mapped already", a.command("fsroot sync " + homeA + "/Again").back());

    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, b.quit()) << b.log();
    EXPECT_EQ(0, server.stop()) << server.output();
}
