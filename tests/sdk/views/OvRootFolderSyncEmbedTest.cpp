// Root folder sync completion as an embedding program registers for it
// (ovembed, the API's headers alone) against a real service on loopback:
// the first file of the account that arrives tells the program once, on the
// core's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestEmbed.h"
#include "OvTestServer.h"

namespace {

constexpr int kRootSyncEmbedWaitSeconds = 40;

class OvRootFolderSyncEmbedTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()) << m_server.output(); }

    // Waits for the event and keeps every line printed up to it.
    bool heard(OvTestEmbed& embed, const std::string& event)
    {
        const std::vector<std::string> answer =
            embed.command("wait " + event + " " + std::to_string(kRootSyncEmbedWaitSeconds));
        m_seen.insert(m_seen.end(), answer.begin(), answer.end() - 1);
        return answer.back() == "ok";
    }
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& line : m_seen) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                found.push_back(line);
        }
        return found;
    }
    std::string seen() const
    {
        std::string text;
        for (const std::string& line : m_seen)
            text += line + "\n";
        return text;
    }

    OvTestServer m_server{OvTestServer::clientService()};
    std::vector<std::string> m_seen;
};

TEST_F(OvRootFolderSyncEmbedTest, AFileFromAnotherComputerTellsTheProgramOnceOnTheCoresThread)
{
    OvTestClient other(m_server);
    ASSERT_TRUE(other.start()) << other.log();
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_TRUE(embed.start()) << embed.log();
    ASSERT_TRUE(embed.ok(std::string("credentials ") + OvTestServer::kUserName + " " + OvTestServer::kPassword));
    ASSERT_TRUE(embed.ok("connect"));
    ASSERT_TRUE(heard(embed, "session created")) << seen() << embed.log();
    ASSERT_TRUE(embed.ok("rootsync"));
    OvTempDir files;
    ovTestWriteFile(files.file("note.txt"), "a note");
    ASSERT_TRUE(other.ok("addfile note " + files.file("note.txt"))) << other.log();
    ASSERT_TRUE(heard(embed, "rootsync")) << seen() << embed.log();
    // A file, not one of the account's standard folders, came first.
    EXPECT_EQ(lines("rootsync"), std::vector<std::string>{"rootsync 0 other"}) << seen();

    // Told once: a registration after the report is a new one, and after
    // the unregistration nothing more comes.
    ASSERT_TRUE(embed.ok("rootsync"));
    ASSERT_TRUE(heard(embed, "rootsync")) << seen() << embed.log();
    ASSERT_TRUE(embed.ok("unrootsync"));
    const std::vector<std::string> rest = embed.command("events");
    m_seen.insert(m_seen.end(), rest.begin(), rest.end() - 1);
    EXPECT_EQ(lines("rootsync").size(), 2u) << seen();
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

} // namespace
