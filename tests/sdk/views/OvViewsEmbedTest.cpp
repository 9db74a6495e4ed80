// The folder module's views as an embedding program uses them (ovembed, the
// API's headers alone) against a real service on loopback: this computer's
// workspace is missing at first, the program makes it, and the views that
// need a session open on the one the client created; a second data directory
// of this machine hears that the service holds this computer's workspace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestEmbed.h"
#include "OvTestServer.h"

namespace {

constexpr int kViewsEmbedWaitSeconds = 40;

class OvViewsEmbedTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()) << m_server.output(); }

    // Started, its workspaces view made, connecting.
    bool connect(OvTestEmbed& embed)
    {
        return embed.start() && embed.ok("workspaces") &&
               embed.ok(std::string("credentials ") + OvTestServer::kUserName + " " + OvTestServer::kPassword) &&
               embed.ok("connect");
    }

    // Every event line an embed printed so far is kept, so a later wait for
    // one seen already returns at once.
    bool heard(OvTestEmbed& embed, const std::string& event)
    {
        std::vector<std::string>& seen = m_seen[&embed];
        if (std::find(seen.begin(), seen.end(), event) != seen.end())
            return true;
        const std::vector<std::string> answer =
            embed.command("wait " + event + " " + std::to_string(kViewsEmbedWaitSeconds));
        seen.insert(seen.end(), answer.begin(), answer.end() - 1);
        return answer.back() == "ok" && std::find(seen.begin(), seen.end(), event) != seen.end();
    }
    // A new account's program: nothing of this computer here or at the
    // service, so the program makes its workspace, which starts the engine.
    void makeLocalWorkspace(OvTestEmbed& embed, const std::string& name)
    {
        ASSERT_TRUE(connect(embed)) << embed.log();
        ASSERT_TRUE(heard(embed, "workspaces needed 0")) << seen(embed) << embed.log();
        ASSERT_TRUE(embed.ok("createlocal " + name));
        ASSERT_TRUE(heard(embed, "workspace 0 " + name)) << seen(embed) << embed.log();
        ASSERT_TRUE(heard(embed, "workspaces complete")) << seen(embed) << embed.log();
    }
    void discoverFromAnotherDataDirectory(const std::string& config, bool found);
    std::string seen(OvTestEmbed& embed)
    {
        std::string text;
        for (const std::string& line : m_seen[&embed])
            text += line + "\n";
        return text;
    }

    OvTestServer m_server{OvTestServer::clientService()};
    std::map<const OvTestEmbed*, std::vector<std::string>> m_seen;
};

TEST_F(OvViewsEmbedTest, AMissingWorkspaceIsMadeByTheProgramAndTheViewsOpenOnTheSession)
{
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_NO_FATAL_FAILURE(makeLocalWorkspace(embed, "Laptop"));

    ASSERT_TRUE(embed.ok("rootfolders")) << seen(embed);
    ASSERT_TRUE(heard(embed, "rootfolders complete")) << seen(embed) << embed.log();
    // The engine the new workspace started may still be running its start
    // steps when the program ends: it is stopped before the session closes.
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

// Views opened once their records are stored here list them from their first
// scan, not only the changes that come later: a second root-folders view
// hears this computer's workspace and the root folder added before it opened.
TEST_F(OvViewsEmbedTest, AViewOpenedAfterItsRecordsAreStoredListsThem)
{
    OvTempDir dir;
    const std::string local = dir.file("Docs");
    std::filesystem::create_directories(local);
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_NO_FATAL_FAILURE(makeLocalWorkspace(embed, "Laptop"));
    ASSERT_TRUE(embed.ok("rootfolders")) << seen(embed);
    ASSERT_TRUE(heard(embed, "rootfolders complete")) << seen(embed) << embed.log();
    const std::vector<std::string> added = embed.command("addroot Docs " + local);
    ASSERT_EQ(0u, added.back().rfind("ok ", 0)) << added.back() << embed.log();
    ASSERT_TRUE(heard(embed, "rootfolder 0 Docs")) << seen(embed) << embed.log();

    // The events of the first view are forgotten: only the second one's count.
    m_seen[&embed].clear();
    ASSERT_TRUE(embed.ok("rootfolders")) << seen(embed);
    ASSERT_TRUE(heard(embed, "rootfolders complete")) << seen(embed) << embed.log();
    const std::vector<std::string>& events = m_seen[&embed];
    for (const char* expected : {"workspace 0 Laptop", "rootfolder 0 Docs"})
        EXPECT_TRUE(std::find(events.begin(), events.end(), expected) != events.end())
            << "not heard: " << expected << "\n" << seen(embed);
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

// A new account holds the service's two pseudo-computers from its first
// sync: the recycle-bin and web workspaces, with the folders the program
// finds at the ids the folder module gives. A file another computer's
// engine deleted goes into the recycle-bin folder, and the deleted-files
// view of its old folder lists it.
TEST_F(OvViewsEmbedTest, TheAccountsBinAndWebFoldersAreSeenAndTheBinListsADeletedFile)
{
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_NO_FATAL_FAILURE(makeLocalWorkspace(embed, "Laptop"));
    for (const char* expected : {"workspace 0 Recycle Bin", "workspace 0 Web"})
        EXPECT_TRUE(heard(embed, expected)) << seen(embed) << embed.log();
    const std::vector<std::string> bin = embed.command("binid");
    const std::vector<std::string> deepstore = embed.command("deepstoreid");
    ASSERT_EQ(0u, bin.back().rfind("ok /", 0)) << bin.back();
    ASSERT_EQ(0u, deepstore.back().rfind("ok /", 0)) << deepstore.back();
    // The folders view of the account lists both folders, and the folder
    // module's ids name them.
    ASSERT_TRUE(embed.ok("foldersview")) << embed.log();
    for (const char* expected : {"folder 0 Deleted Files", "folder 0 Deepstore"})
        EXPECT_TRUE(heard(embed, expected)) << seen(embed) << embed.log();
    for (const std::string& id : {bin.back().substr(3), deepstore.back().substr(3)})
        EXPECT_TRUE(embed.ok("haverecord " + id + " 30", 60)) << id << "\n" << embed.log();

    // Another computer's engine syncs a folder with a file, then the file
    // is deleted there.
    OvTempDir dir;
    const std::string root = dir.file("home/sync");
    std::filesystem::create_directories(root);
    std::ofstream(root + "/gone.txt") << "soon deleted";
    OvTestClient desk(m_server);
    desk.setHome(dir.file("home"));
    desk.setExtraConfig("<this_computer id=\"7011\"/>\n");
    ASSERT_TRUE(desk.start()) << desk.log();
    ASSERT_TRUE(desk.ok("fsworkspace desk")) << desk.log();
    ASSERT_TRUE(desk.ok("fsroot sync " + root)) << desk.log();
    ASSERT_TRUE(desk.ok("fsstart 30", 60)) << desk.log();
    const std::vector<std::string> record = desk.command("fsrecord " + root + "/gone.txt 30", 60);
    ASSERT_EQ("ok", record.back()) << desk.log();
    ASSERT_EQ(0u, record.front().rfind("record /", 0)) << record.front();
    const std::string file = record.front().substr(7, record.front().find(' ', 7) - 7);
    ASSERT_TRUE(desk.ok("fsidle 30", 60)) << desk.log();
    const std::vector<std::string> folder = desk.command("parent " + file);
    ASSERT_EQ(0u, folder.back().rfind("ok /", 0)) << folder.back();
    std::filesystem::remove(root + "/gone.txt");
    ASSERT_TRUE(desk.ok("waitparent " + file + " " + bin.back().substr(3) + " 30", 60)) << desk.log();

    ASSERT_TRUE(embed.ok("deletedview " + folder.back().substr(3))) << embed.log();
    EXPECT_TRUE(heard(embed, "deleted 0 gone.txt")) << seen(embed) << embed.log();
    EXPECT_EQ(0, desk.quit()) << desk.log();
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

// The account holds a workspace that a program on another data directory of
// this machine made; a program on a data directory of its own finds nothing
// bound there, so only the service can tell it whether that one is its
// computer's. config: the second program's configuration (empty keeps this
// machine's id, which its data directories share).
void OvViewsEmbedTest::discoverFromAnotherDataDirectory(const std::string& config, bool found)
{
    {
        OvTestEmbed first(m_server.host(), m_server.port());
        ASSERT_NO_FATAL_FAILURE(makeLocalWorkspace(first, "Desk"));
        EXPECT_EQ(0, first.quit()) << first.log();
    }
    OvTestEmbed second(m_server.host(), m_server.port());
    second.setExtraConfig(config);
    ASSERT_TRUE(connect(second)) << second.log();
    ASSERT_TRUE(heard(second, std::string("workspaces needed ") + (found ? "1" : "0")))
        << seen(second) << second.log();
    ASSERT_TRUE(heard(second, "workspace 0 Desk")) << seen(second) << second.log();
    if (found) {
        // Adopted: the engine starts on it and the view completes.
        ASSERT_TRUE(second.ok("startfssync"));
        ASSERT_TRUE(heard(second, "workspaces complete")) << seen(second) << second.log();
    }
    EXPECT_EQ(0, second.quit()) << second.log();
}

TEST_F(OvViewsEmbedTest, AnotherDataDirectoryOfThisMachineHearsThatTheServiceHoldsItsWorkspace)
{
    discoverFromAnotherDataDirectory("", true);
}

TEST_F(OvViewsEmbedTest, AnotherComputerHearsOfNoWorkspaceOfItsOwn)
{
    discoverFromAnotherDataDirectory("<this_computer id=\"4242\"/>", false);
}

} // namespace
