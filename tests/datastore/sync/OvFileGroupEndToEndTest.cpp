// File groups between two client computers on one account (ovtestclient
// processes) through an ovserver over loopback: what travels of a group and
// its versions, and what stays on the computer that wrote it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OvTestClient.h"
#include "OvTestServer.h"

namespace {

// A shorter first restart, as the other end-to-end tests use.
constexpr int kFileSyncRestartDelayMs = 5000;

// The "fileinfo" answer: group field to "VALUE FLAGS", and per version key
// the same for every field of the version.
struct StoredGroup {
    std::map<std::string, std::string> fields;
    std::map<std::string, std::map<std::string, std::string>> versions;
};

StoredGroup storedGroup(OvTestClient& client, const std::string& name)
{
    StoredGroup group;
    for (const std::string& line : client.command("fileinfo " + name)) {
        std::istringstream in(line);
        std::string kind, key, field, rest;
        in >> kind;
        if (kind == "group" && (in >> field)) {
            std::getline(in >> std::ws, rest);
            group.fields[field] = rest;
        } else if (kind == "version" && (in >> key >> field)) {
            std::getline(in >> std::ws, rest);
            group.versions[key][field] = rest;
        }
    }
    return group;
}

// A field of a stored group or version, "missing" when it has none.
std::string fieldOf(const std::map<std::string, std::string>& fields, const std::string& name)
{
    const auto it = fields.find(name);
    return it == fields.end() ? "missing" : it->second;
}

std::map<std::string, std::string> versionOf(const StoredGroup& group, const std::string& key)
{
    const auto it = group.versions.find(key);
    return it == group.versions.end() ? std::map<std::string, std::string>() : it->second;
}

// The key of an "ok KEY" answer.
std::string answeredKey(const std::vector<std::string>& answer)
{
    const std::string& last = answer.back();
    return last.compare(0, 3, "ok ") == 0 ? last.substr(3) : std::string();
}

std::string fileDiagnostics(OvTestServer& server, OvTestClient& a, OvTestClient& b)
{
    return "--- server\n" + server.output() + "--- client A\n" + a.log() + "--- client B\n" + b.log();
}

size_t fileLogCount(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

class OvFileGroupEndToEndTest : public ::testing::Test {
protected:
    void startAll()
    {
        ASSERT_TRUE(server.start()) << server.output();
        ASSERT_TRUE(a.start()) << a.log();
        ASSERT_TRUE(b.start()) << b.log();
    }
    void stopAll()
    {
        EXPECT_EQ(0, a.quit()) << a.log();
        EXPECT_EQ(0, b.quit()) << b.log();
        EXPECT_EQ(0, server.stop()) << server.output();
    }

    OvTestServer server{OvTestServer::clientService()};
    OvTestClient a{server, kFileSyncRestartDelayMs};
    OvTestClient b{server, kFileSyncRestartDelayMs};
};

TEST_F(OvFileGroupEndToEndTest, GroupReachesTheOtherComputerWithoutLocalFieldsAndKeepsItsLocalFields)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    const std::string first = answeredKey(a.command("savefile report 10"));
    ASSERT_FALSE(first.empty()) << a.log();
    ASSERT_TRUE(b.ok("waitversions report 1 120", 180)) << fileDiagnostics(server, a, b);

    const StoredGroup onA = storedGroup(a, "report");
    ASSERT_EQ(1u, onA.versions.count(first));
    EXPECT_EQ("'file:///nowhere/report' 1", fieldOf(versionOf(onA, first), "storage_key"));
    EXPECT_EQ("true 1", fieldOf(onA.fields, "mon_tmp"));

    StoredGroup onB = storedGroup(b, "report");
    ASSERT_EQ(1u, onB.versions.count(first));
    auto version = versionOf(onB, first);
    EXPECT_EQ("'report'", fieldOf(onB.fields, "dn").substr(0, 8));
    EXPECT_EQ("10", fieldOf(version, "total_size").substr(0, 2));
    EXPECT_EQ("false", fieldOf(version, "present_on_server").substr(0, 5));
    // A's own fields stay on A.
    EXPECT_EQ(0u, version.count("storage_key"));
    EXPECT_EQ(0u, version.count("local_size"));
    EXPECT_EQ(0u, onB.fields.count("mon_tmp"));

    // B's own fields, then a new version from A.
    ASSERT_TRUE(b.ok("filelocal report file:///b/report"));
    const std::string second = answeredKey(a.command("addversion report 20"));
    ASSERT_FALSE(second.empty()) << a.log();
    ASSERT_TRUE(b.ok("waitversions report 2 120", 180)) << fileDiagnostics(server, a, b);

    onB = storedGroup(b, "report");
    ASSERT_EQ(1u, onB.versions.count(second));
    EXPECT_EQ("20", fieldOf(versionOf(onB, second), "total_size").substr(0, 2));
    EXPECT_EQ("'" + first + "' 0", fieldOf(versionOf(onB, second), "previous_key"));
    EXPECT_EQ(0u, versionOf(onB, second).count("storage_key"));
    EXPECT_EQ("'file:///b/report' 1", fieldOf(versionOf(onB, first), "storage_key"));
    EXPECT_EQ("true 1", fieldOf(onB.fields, "mon_tmp"));
    // And B's fields never reached A: its new version has its own.
    EXPECT_EQ("'file:///nowhere/report' 1", fieldOf(versionOf(storedGroup(a, "report"), second), "storage_key"));
    stopAll();
}

TEST_F(OvFileGroupEndToEndTest, VersionsAddedOnBothComputersWhileTheServerIsAwayEndInOneConflictCopy)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    ASSERT_EQ("ok", a.command("workspace Laptop").back()) << a.log();
    ASSERT_EQ("ok", b.command("workspace Desktop").back()) << b.log();
    const std::string first = answeredKey(a.command("savefile report 10 report.doc"));
    ASSERT_FALSE(first.empty()) << a.log();
    ASSERT_TRUE(b.ok("waitversions report 1 120", 180)) << fileDiagnostics(server, a, b);
    ASSERT_TRUE(b.ok("wait workspace_laptop 120", 180)) << fileDiagnostics(server, a, b);
    ASSERT_TRUE(a.ok("wait workspace_desktop 120", 180)) << fileDiagnostics(server, a, b);

    ASSERT_EQ(0, server.stop()) << server.output();
    const std::string fromA = answeredKey(a.command("addversion report 20"));
    const std::string fromB = answeredKey(b.command("addversion report 30"));
    ASSERT_FALSE(fromA.empty()) << a.log();
    ASSERT_FALSE(fromB.empty()) << b.log();
    ASSERT_TRUE(server.start()) << server.output();

    ASSERT_TRUE(a.ok("waitgroups 2 120", 180)) << fileDiagnostics(server, a, b);
    ASSERT_TRUE(b.ok("waitgroups 2 120", 180)) << fileDiagnostics(server, a, b);
    // Whichever computer's version reached the server second was split off,
    // named after that computer.
    const std::vector<std::string> listed = a.command("groups");
    ASSERT_EQ("ok 2", listed.back());
    std::map<std::string, std::string> groups;
    for (size_t i = 0; i + 1 < listed.size(); ++i) {
        std::istringstream in(listed[i]);
        std::string name, display;
        in >> name;
        std::getline(in >> std::ws, display);
        groups[name] = display;
    }
    ASSERT_EQ(1u, groups.count("report"));
    std::string copyName;
    for (const auto& entry : groups)
        if (entry.first != "report")
            copyName = entry.first;
    const std::string copyDisplay = groups[copyName];
    ASSERT_TRUE(copyDisplay == "report (from Laptop).doc" || copyDisplay == "report (from Desktop).doc")
        << copyDisplay;
    const bool branchedB = copyDisplay == "report (from Desktop).doc";
    const std::string branched = branchedB ? fromB : fromA;
    const std::string current = branchedB ? fromA : fromB;
    EXPECT_EQ(listed, b.command("groups"));

    const std::string groupPath = a.command("path").back().substr(3) + "/report";
    for (OvTestClient* client : {&a, &b}) {
        const StoredGroup copy = storedGroup(*client, copyName);
        ASSERT_EQ(1u, copy.versions.size()) << client->log();
        ASSERT_EQ(1u, copy.versions.count(branched));
        EXPECT_EQ("'" + groupPath + "' 0", fieldOf(versionOf(copy, branched), "source_dsid"));
        EXPECT_EQ("'" + branched + "' 5", fieldOf(copy.fields, "last_key"));
        // The original goes on with the other version. It reached the client
        // before the copy, which the server saved after it.
        const StoredGroup original = storedGroup(*client, "report");
        EXPECT_EQ("'" + current + "' 5", fieldOf(original.fields, "last_key")) << client->log();
        ASSERT_EQ(1u, original.versions.count(current));
    }
    EXPECT_EQ(1u, fileLogCount(server.output(), "Branching file at")) << server.output();
    // The service holds the same two groups: what a new computer gets.
    OvTestClient fresh(server);
    ASSERT_TRUE(fresh.start()) << fresh.log();
    ASSERT_TRUE(fresh.ok("waitgroups 2 120", 180)) << fresh.log();
    EXPECT_EQ(listed, fresh.command("groups"));
    EXPECT_EQ(0, fresh.quit()) << fresh.log();
    stopAll();
}
