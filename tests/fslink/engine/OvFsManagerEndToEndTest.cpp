// The folder sync engine as a client runs it: an ovtestclient with a home of
// its own, synced through an ovserver over loopback, starts its engine on its
// data directory and is asked what the engine holds; local edits reach the
// account, where a plain client of the same account reads and downloads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OvFsRoadTestUtil.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestServer.h"
#include "OvTestSha1.h"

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
        ASSERT_TRUE(startRoadClient(client, home, computer));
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
        const std::vector<std::string> wanted{"fsmanager",        "watcher",      "scanner", "chidmanager",
                                              "retrymanager",     "pendingdownloads", "upload_queue",
                                              "roots",            "roots_map"};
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

// The program ends while the engine is still starting: the step under way
// is waited for and the rest never run, before the sessions and the
// datastore they use close. Held at the beginning of each step in turn, and
// once unheld, wherever the chain happens to be.
TEST_F(OvFsManagerEndToEndTest, AProgramEndingDuringTheEnginesStartEndsCleanlyAtEachStep)
{
    for (int step : {1, 2, 3, 0}) {
        SCOPED_TRACE("held at step " + std::to_string(step));
        const std::string computer = std::to_string(3500 + step);
        OvTestClient client{m_server};
        startClient(client, m_homes.file("h" + computer), computer);
        ASSERT_TRUE(client.ok("fshold " + std::to_string(step)));
        client.command("fsstart 0");
        if (step != 0) {
            ASSERT_TRUE(client.ok("fsheld 30", 60)) << fsDiagnostics(m_server, client);
            EXPECT_EQ((std::vector<std::string>{"recochid 1", "ok starting"}), client.command("fsstate"));
        }
        EXPECT_EQ(0, client.quit()) << fsDiagnostics(m_server, client);
        // The third step's first query never ran when the chain was held
        // before it.
        if (step != 0)
            EXPECT_EQ(std::string::npos, client.log().find("fs-init")) << client.log();
    }
}

// Files made in A's root, an empty one too, each become a group whose one
// version B downloads with A's bytes; renames and deletes follow.
TEST_F(OvFsManagerEndToEndTest, NewFilesInTheRootReachTheAccountWithTheirBytes)
{
    const std::string homeA = m_homes.file("a");
    const std::string synced = homeA + "/sync";
    std::filesystem::create_directories(synced);
    OvTestClient a{m_server};
    OvTestClient b{m_server};
    startClient(a, homeA, "4101");
    startClient(b, m_homes.file("b"), "4102");
    ASSERT_TRUE(a.ok("fsroot sync " + synced));
    ASSERT_TRUE(a.ok("fsstart 30", 60)) << roadDiagnostics(m_server, a, b);
    ASSERT_EQ("ok", a.command("fsroots 1 30", 60).back()) << roadDiagnostics(m_server, a, b);

    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const std::map<std::string, std::string> files{
        {"big.bin", big}, {"empty.txt", ""}, {"small.txt", "a few bytes"}};
    for (const auto& file : files)
        ovTestWriteFile(synced + "/" + file.first, file.second);
    ASSERT_TRUE(a.ok("fsidle 60", 90)) << roadDiagnostics(m_server, a, b);

    ASSERT_TRUE(b.ok("waitgroups 3 120", 150)) << roadDiagnostics(m_server, a, b);
    const std::map<std::string, std::string> groups = roadGroups(b);
    for (const auto& file : files) {
        SCOPED_TRACE(file.first);
        const auto found = groups.find(file.first);
        ASSERT_NE(groups.end(), found) << testing::PrintToString(groups);
        const std::vector<std::string> keys = roadVersions(b, found->second);
        ASSERT_EQ(1u, keys.size()) << testing::PrintToString(b.command("fileinfo " + found->second));
        ASSERT_TRUE(b.ok("download " + found->second + " " + keys[0]));
        ASSERT_TRUE(b.ok("waitdownload " + found->second + " " + keys[0] + " 120", 150))
            << roadDiagnostics(m_server, a, b);
        const std::vector<std::string> copy = b.command("localcopy " + found->second + " " + keys[0]);
        ASSERT_FALSE(copy.empty());
        EXPECT_NE(std::string::npos, copy.back().find("sha1=" + OvTestSha1::of(file.second))) << copy.back();
    }
    EXPECT_EQ(3u, groups.size()) << testing::PrintToString(groups);

    // A rename renames the group; a deleted file's group goes to the recycle
    // bin with its deletion time; neither makes a version.
    std::filesystem::rename(synced + "/big.bin", synced + "/renamed.bin");
    std::filesystem::remove(synced + "/empty.txt");
    ASSERT_TRUE(a.ok("fsidle 60", 90)) << roadDiagnostics(m_server, a, b);
    EXPECT_TRUE(b.ok("waitfield " + groups.at("big.bin") + " dn 'renamed.bin' 60", 90))
        << testing::PrintToString(b.command("fileinfo " + groups.at("big.bin")));
    EXPECT_TRUE(b.ok("waitfield " + groups.at("empty.txt") + " date_deleted * 60", 90))
        << testing::PrintToString(b.command("fileinfo " + groups.at("empty.txt")));
    EXPECT_EQ(1u, roadVersions(b, groups.at("big.bin")).size());
    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, b.quit()) << b.log();
}

// The account's two web folders, saved here as the service keeps them (in no
// workspace), are linked by the start under the standard folders the user's
// settings name: the documents one under Documents by its display name,
// made a local name ("..", which would climb out, becomes "__"), the photos
// one under Pictures. A later start finds them linked and leaves them.
TEST_F(OvFsManagerEndToEndTest, TheWebFoldersAreLinkedUnderTheStandardFoldersAndLeftAtTheNextStart)
{
    const std::string home = m_homes.file("a");
    std::filesystem::create_directories(home + "/.config");
    ovTestWriteFile(home + "/.config/user-dirs.dirs",
                    "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\n");
    const std::string documents = home + "/Docs/__";
    const std::string photos = home + "/Pics/Phone Photos";
    const std::vector<std::string> linked{"root " + folded(documents), "root " + folded(photos), "ok"};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        OvTestClient client{m_server};
        startClient(client, home, "3501");
        if (run == 0) {
            ASSERT_TRUE(client.ok("rootname 2 .."));
            ASSERT_TRUE(client.ok("rootname 3 Phone Photos"));
        }
        ASSERT_TRUE(client.ok("fsstart 30", 60)) << fsDiagnostics(m_server, client);
        EXPECT_EQ(linked, client.command("fsroots 2 30", 60)) << fsDiagnostics(m_server, client);
        EXPECT_TRUE(std::filesystem::is_directory(documents));
        EXPECT_TRUE(std::filesystem::is_directory(photos));
        // One mapping each, this computer's.
        const std::vector<std::string> docs = client.command("rootinfo 2");
        ASSERT_EQ("ok", docs.back()) << testing::PrintToString(docs);
        EXPECT_TRUE(hasLine(docs, "map_ws ws_3501 " + documents)) << testing::PrintToString(docs);
        EXPECT_EQ(1, std::count_if(docs.begin(), docs.end(),
                                   [](const std::string& line) { return line.rfind("map_ws ", 0) == 0; }));
        EXPECT_TRUE(hasLine(client.command("rootinfo 3"), "map_ws ws_3501 " + photos));
        // Mapped by the first start only.
        const std::string log = client.log();
        int mapped = 0;
        for (size_t at = log.find("auto linked"); at != std::string::npos; at = log.find("auto linked", at + 1))
            ++mapped;
        EXPECT_EQ(run == 0 ? 2 : 0, mapped) << log;
        EXPECT_EQ(0, client.quit()) << client.log();
    }
    // Nothing climbed out of the standard folders.
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(home))
        top.push_back(entry.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ((std::vector<std::string>{".config", ".local", "Docs", "Pics"}), top);
}
