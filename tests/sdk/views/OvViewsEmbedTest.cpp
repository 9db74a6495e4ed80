// The folder module's views as an embedding program uses them (ovembed, the
// API's headers alone) against a real service on loopback: this computer's
// workspace is missing at first, the program makes it, and the views that
// need a session open on the one the client created.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OvTestEmbed.h"
#include "OvTestServer.h"

namespace {

constexpr int kViewsEmbedWaitSeconds = 40;

class OvViewsEmbedTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()) << m_server.output(); }

    // Every event line printed so far is kept, so a later wait for one seen
    // already returns at once.
    bool heard(OvTestEmbed& embed, const std::string& event)
    {
        if (std::find(m_seen.begin(), m_seen.end(), event) != m_seen.end())
            return true;
        const std::vector<std::string> answer =
            embed.command("wait " + event + " " + std::to_string(kViewsEmbedWaitSeconds));
        m_seen.insert(m_seen.end(), answer.begin(), answer.end() - 1);
        return answer.back() == "ok" && std::find(m_seen.begin(), m_seen.end(), event) != m_seen.end();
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

TEST_F(OvViewsEmbedTest, AMissingWorkspaceIsMadeByTheProgramAndTheViewsOpenOnTheSession)
{
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_TRUE(embed.start()) << embed.log();
    ASSERT_TRUE(embed.ok("workspaces"));
    ASSERT_TRUE(embed.ok(std::string("credentials ") + OvTestServer::kUserName + " " + OvTestServer::kPassword));
    ASSERT_TRUE(embed.ok("connect"));
    // A new account: nothing of this computer here or at the service.
    ASSERT_TRUE(heard(embed, "workspaces needed 0")) << seen() << embed.log();
    ASSERT_TRUE(embed.ok("createlocal Laptop"));
    ASSERT_TRUE(heard(embed, "workspace 0 Laptop")) << seen() << embed.log();
    ASSERT_TRUE(heard(embed, "workspaces complete")) << seen() << embed.log();

    ASSERT_TRUE(embed.ok("rootfolders")) << seen();
    ASSERT_TRUE(heard(embed, "rootfolders complete")) << seen() << embed.log();
    // The engine the new workspace started may still be running its start
    // steps when the program ends: it is stopped before the session closes.
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

} // namespace
