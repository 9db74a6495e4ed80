// Local edits reaching the account: computer A runs the folder sync engine
// on a root in its home, synced through an ovserver over loopback; computer
// B is a plain client of the same account that reads what arrived and
// downloads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestServer.h"
#include "OvTestSha1.h"

namespace {

std::string roadDiagnostics(OvTestServer& server, OvTestClient& a, OvTestClient& b)
{
    return "--- server\n" + server.output() + "--- A\n" + a.log() + "--- B\n" + b.log();
}

// The live file groups B sees, by display name: their paths.
std::map<std::string, std::string> roadGroups(OvTestClient& client)
{
    std::map<std::string, std::string> out;
    for (const std::string& line : client.command("groups")) {
        std::istringstream in(line);
        std::string path;
        std::string name;
        if (line.compare(0, 3, "ok ") != 0 && (in >> path >> name))
            out[name] = path;
    }
    return out;
}

// The keys of the group's versions.
std::vector<std::string> roadVersions(OvTestClient& client, const std::string& path)
{
    std::vector<std::string> keys;
    for (const std::string& line : client.command("fileinfo " + path)) {
        std::istringstream in(line);
        std::string what;
        std::string key;
        std::string field;
        if ((in >> what >> key >> field) && what == "version" && field == "total_size")
            keys.push_back(key);
    }
    return keys;
}

class OvFsLocalRoadEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()) << m_server.output(); }
    void TearDown() override { EXPECT_EQ(0, m_server.stop()) << m_server.output(); }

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

// Files made in A's root, one of them three new folders deep, and an empty
// one, each become a group whose one version B downloads with A's bytes.
TEST_F(OvFsLocalRoadEndToEndTest, NewFilesInTheRootReachTheAccountWithTheirBytes)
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
        {"big.bin", big}, {"empty.txt", ""}, {"deep.txt", "three folders down"}};
    ovTestWriteFile(synced + "/big.bin", files.at("big.bin"));
    ovTestWriteFile(synced + "/empty.txt", files.at("empty.txt"));
    // One folder at a time: what a new folder already holds when its watch
    // begins is the scanner's to find.
    for (const char* folder : {"/a", "/a/b", "/a/b/c"}) {
        std::filesystem::create_directory(synced + folder);
        ASSERT_TRUE(a.ok("fsidle 60", 90)) << roadDiagnostics(m_server, a, b);
    }
    ovTestWriteFile(synced + "/a/b/c/deep.txt", files.at("deep.txt"));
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
    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, b.quit()) << b.log();
}
