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
        const std::vector<std::string> wanted{"fsmanager", "watcher", "chidmanager", "retrymanager", "roots",
                                              "roots_map"};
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
