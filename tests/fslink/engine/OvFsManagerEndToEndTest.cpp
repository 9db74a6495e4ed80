// The folder sync engine as a client runs it: an ovtestclient with a home of
// its own, synced through an ovserver over loopback, starts its engine on its
// data directory and is asked what the engine holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestServer.h"

namespace {

std::string fsDiagnostics(OvTestServer& server, OvTestClient& client)
{
    return "--- server\n" + server.output() + "--- client\n" + client.log();
}

// The names of the dump's elements in the order they open, without "audit"
// and "os" (the dump's own).
std::vector<std::string> elementOrder(const std::vector<std::string>& lines)
{
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        const size_t open = line.find('<');
        if (open == std::string::npos || line.compare(open, 2, "</") == 0 || line.compare(open, 2, "<?") == 0)
            continue;
        const size_t end = line.find_first_of(" />", open + 1);
        const std::string name = line.substr(open + 1, end - open - 1);
        if (name != "audit" && name != "os")
            names.push_back(name);
    }
    return names;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

class OvFsManagerEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start()) << m_server.output();
    }
    void TearDown() override { EXPECT_EQ(0, m_server.stop()) << m_server.output(); }

    // A client on the home, its workspace bound.
    void startClient(OvTestClient& client, const std::string& home, const std::string& computer)
    {
        std::filesystem::create_directories(home);
        client.setHome(home);
        client.setExtraConfig("<this_computer id=\"" + computer + "\"/>\n");
        ASSERT_TRUE(client.start()) << client.log();
        ASSERT_TRUE(client.ok("fsworkspace ws_" + computer)) << client.log();
    }

    OvTempDir m_homes;
    OvTestServer m_server{OvTestServer::clientService()};
};

} // namespace

// The folded form the engine keeps a path in.
std::string folded(std::string path)
{
    for (char& c : path)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return path;
}

TEST_F(OvFsManagerEndToEndTest, ARootLinkedAtHomeIsWatchedAfterEachStartWithAFreshReconcileChangeId)
{
    const std::string home = m_homes.file("a");
    const std::string synced = home + "/sync";
    std::filesystem::create_directories(synced);
    for (const char* expected : {"1", "2"}) {
        OvTestClient client{m_server};
        startClient(client, home, "3001");
        EXPECT_EQ((std::vector<std::string>{"ok not started"}), client.command("fsstate"));
        if (std::string(expected) == "1")
            ASSERT_TRUE(client.ok("fsroot sync " + synced));
        ASSERT_TRUE(client.ok("fsstart 30", 60)) << fsDiagnostics(m_server, client);
        EXPECT_EQ((std::vector<std::string>{std::string("recochid ") + expected, "ok running"}),
                  client.command("fsstate"));
        // A second start changes nothing.
        EXPECT_TRUE(client.ok("fsstart 30", 60));

        // The root is linked once the user's bucket has synced.
        EXPECT_EQ((std::vector<std::string>{"root " + folded(synced), "ok"}), client.command("fsroots 1 30", 60))
            << fsDiagnostics(m_server, client);
        EXPECT_TRUE(client.ok("fsidle 30", 60)) << fsDiagnostics(m_server, client);
        const std::vector<std::string> dump = client.command("fsdump");
        ASSERT_EQ("ok", dump.back()) << fsDiagnostics(m_server, client);
        EXPECT_TRUE(hasLine(dump, "state=\"running\"")) << testing::PrintToString(dump);
        EXPECT_TRUE(hasLine(dump, folded(synced))) << testing::PrintToString(dump);
        const std::vector<std::string> wanted{"fsmanager",    "watcher", "chidmanager", "retrymanager",
                                              "upload_queue", "roots",   "roots_map"};
        std::vector<std::string> order = elementOrder(dump);
        order.erase(std::remove_if(order.begin(), order.end(),
                                   [&](const std::string& name) {
                                       return std::find(wanted.begin(), wanted.end(), name) == wanted.end();
                                   }),
                    order.end());
        EXPECT_EQ(wanted, order) << testing::PrintToString(dump);
        EXPECT_TRUE(hasLine(dump, "<volume")) << testing::PrintToString(dump);
        EXPECT_EQ(0, client.quit()) << client.log();
    }
}

TEST_F(OvFsManagerEndToEndTest, ARootArrivingAtASecondComputerIsCreatedThereAndStoppingItKeepsTheOthers)
{
    const std::string homeA = m_homes.file("a");
    const std::string homeB = m_homes.file("b");
    const std::string syncA = homeA + "/sync";
    const std::string syncB = homeB + "/later/sync";
    std::filesystem::create_directories(syncA);
    ovTestWriteFile(syncA + "/kept.txt", "kept");
    OvTestClient a{m_server};
    OvTestClient b{m_server};
    startClient(a, homeA, "3101");
    startClient(b, homeB, "3102");
    ASSERT_TRUE(a.ok("fsroot sync " + syncA));
    ASSERT_TRUE(a.ok("fsstart 30", 60)) << fsDiagnostics(m_server, a);
    ASSERT_EQ("ok", a.command("fsroots 1 30", 60).back()) << fsDiagnostics(m_server, a);

    // B maps the arrived root to a folder that does not exist yet.
    ASSERT_EQ("ok", b.command("rootinfo sync 1 120", 180).back()) << fsDiagnostics(m_server, b);
    ASSERT_TRUE(b.ok("fsroot sync " + syncB));
    ASSERT_TRUE(b.ok("fsstart 30", 60)) << fsDiagnostics(m_server, b);
    EXPECT_EQ((std::vector<std::string>{"root " + folded(syncB), "ok"}), b.command("fsroots 1 30", 60))
        << fsDiagnostics(m_server, b);
    EXPECT_TRUE(std::filesystem::is_directory(syncB));
    const std::vector<std::string> dump = b.command("fsdump");
    EXPECT_TRUE(hasLine(dump, "<volume")) << testing::PrintToString(dump);

    // Stopping on B takes B's mapping out of the account and nothing else.
    EXPECT_EQ("error not a root: " + homeB, b.command("fsstop " + homeB).back());
    ASSERT_TRUE(b.ok("fsstop " + syncB));
    EXPECT_EQ((std::vector<std::string>{"ok"}), b.command("fsroots 0 30", 60));
    const std::vector<std::string> left = a.command("rootinfo sync 1 120", 180);
    ASSERT_EQ("ok", left.back()) << fsDiagnostics(m_server, a);
    EXPECT_TRUE(hasLine(left, "map_ws ws_3101 " + syncA)) << testing::PrintToString(left);
    EXPECT_FALSE(hasLine(left, "ws_3102")) << testing::PrintToString(left);
    EXPECT_TRUE(std::filesystem::is_directory(syncB));
    EXPECT_TRUE(std::filesystem::exists(syncA + "/kept.txt"));
    EXPECT_EQ((std::vector<std::string>{"root " + folded(syncA), "ok"}), a.command("fsroots"));

    // A root mapped once the engine runs reaches it through its update
    // query.
    const std::string more = homeA + "/more";
    ASSERT_TRUE(a.ok("rootfolder more ws_3101 " + more));
    EXPECT_EQ((std::vector<std::string>{"root " + folded(more), "root " + folded(syncA), "ok"}),
              a.command("fsroots 2 30", 60))
        << fsDiagnostics(m_server, a);
    EXPECT_TRUE(std::filesystem::is_directory(more));

    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, b.quit()) << b.log();
}

TEST_F(OvFsManagerEndToEndTest, MappingsThatMayNotBeRootsHereAreRefusedAndNothingIsMade)
{
    const std::string home = m_homes.file("a");
    OvTestClient client{m_server};
    startClient(client, home, "3201");
    struct Case {
        const char* name;
        std::string path;
    };
    const std::vector<Case> refused{{"etc", "/etc"},
                                    {"data", client.dataDirectory() + "/inside"},
                                    {"dots", home + "/x/../escaped"}};
    for (const Case& c : refused)
        ASSERT_TRUE(client.ok(std::string("rootfolder ") + c.name + " ws_3201 " + c.path)) << c.name;
    // A root mapped beside them is linked: the start handles them all.
    ASSERT_TRUE(client.ok("rootfolder last ws_3201 " + home + "/last"));
    ASSERT_TRUE(client.ok("fsstart 30", 60)) << fsDiagnostics(m_server, client);
    EXPECT_EQ((std::vector<std::string>{"root " + folded(home + "/last"), "ok"}),
              client.command("fsroots 1 30", 60))
        << fsDiagnostics(m_server, client);
    EXPECT_FALSE(std::filesystem::exists(client.dataDirectory() + "/inside"));
    EXPECT_FALSE(std::filesystem::exists(home + "/escaped"));
    EXPECT_FALSE(std::filesystem::exists(home + "/x"));
    // Each refusal names the path.
    const std::string log = client.log();
    for (const Case& c : refused)
        EXPECT_NE(std::string::npos, log.find("left alone: \"" + c.path + "\"")) << c.name;
    EXPECT_EQ(0, client.quit()) << client.log();
}

TEST_F(OvFsManagerEndToEndTest, ARootFolderGoneWhileTheEngineWasOffIsUnsyncedWithAMessageAndTheOthersKeepIt)
{
    const std::string homeA = m_homes.file("a");
    const std::string homeB = m_homes.file("b");
    const std::string syncA = homeA + "/sync";
    const std::string syncB = homeB + "/sync";
    std::filesystem::create_directories(syncA);
    std::filesystem::create_directories(syncB);
    {
        OvTestClient a{m_server};
        startClient(a, homeA, "3301");
        ASSERT_TRUE(a.ok("fsroot sync " + syncA));
        ASSERT_TRUE(a.ok("fsstart 30", 60)) << fsDiagnostics(m_server, a);
        ASSERT_EQ("ok", a.command("fsroots 1 30", 60).back()) << fsDiagnostics(m_server, a);
        EXPECT_EQ(0, a.quit()) << a.log();
    }
    OvTestClient b{m_server};
    startClient(b, homeB, "3302");
    ASSERT_EQ("ok", b.command("rootinfo sync 1 120", 180).back()) << fsDiagnostics(m_server, b);
    ASSERT_TRUE(b.ok("fsroot sync " + syncB));

    std::filesystem::remove_all(syncA);
    OvTestClient a{m_server};
    startClient(a, homeA, "3301");
    ASSERT_TRUE(a.ok("fsstart 30", 60)) << fsDiagnostics(m_server, a);
    const std::vector<std::string> after = b.command("rootinfo sync 1 120", 180);
    ASSERT_EQ("ok", after.back()) << fsDiagnostics(m_server, a);
    EXPECT_TRUE(hasLine(after, "map_ws ws_3302 " + syncB)) << testing::PrintToString(after);
    EXPECT_FALSE(hasLine(after, "map_ws ws_3301")) << testing::PrintToString(after);
    const std::vector<std::string> messages = a.command("fsmessages");
    ASSERT_EQ(2u, messages.size()) << testing::PrintToString(messages);
    EXPECT_EQ(0u, messages[0].find("message Missing Folder|")) << messages[0];
    EXPECT_NE(std::string::npos, folded(messages[0]).find(folded(syncA))) << messages[0];
    EXPECT_EQ(messages[0].size() - 3, messages[0].rfind("|Ok")) << messages[0];
    EXPECT_EQ((std::vector<std::string>{"ok"}), a.command("fsroots"));
    EXPECT_FALSE(std::filesystem::exists(syncA));
    EXPECT_TRUE(std::filesystem::is_directory(syncB));
    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, b.quit()) << b.log();
}

TEST_F(OvFsManagerEndToEndTest, AnUnreadableChangeIdRecordFailsTheThirdStepAndOpensNoUpdateQuery)
{
    const std::string home = m_homes.file("a");
    OvTestClient client{m_server};
    startClient(client, home, "3401");
    // Another kind of object where the engine keeps its latest change id
    // (a record of the root bucket).
    ASSERT_TRUE(client.ok("savelocal /ov/1/fs_sync_chid junk")) << client.log();
    EXPECT_EQ((std::vector<std::string>{"error failed at step 3 startUpdates"}), client.command("fsstart 30", 60))
        << fsDiagnostics(m_server, client);
    EXPECT_EQ((std::vector<std::string>{"recochid 1", "ok failed at step 3 startUpdates"}),
              client.command("fsstate"));
    // The initial query is the first the third step runs: it never ran.
    const std::string log = client.log();
    EXPECT_NE(std::string::npos, log.find("chid record initialization failed")) << log;
    EXPECT_EQ(std::string::npos, log.find("fs-init")) << log;
    EXPECT_EQ(std::string::npos, log.find("Initial query's update complete")) << log;
    EXPECT_EQ(0, client.quit()) << client.log();
}
