// Downloads through two processes: versions seeded on ovserver sync down to
// a client computer (ovtestclient), which fetches the ones marked for
// download over its sync manager's file channel into its own storage.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OvAuthToken.h"
#include "OvDsId.h"
#include "OvFileChannelTestServer.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvRemoteVolume.h"
#include "OvTestClient.h"
#include "OvTestOpenWatch.h"
#include "OvTestRelayConnector.h"
#include "OvTestSha1.h"
#include "OvTestTcpRelay.h"
#include "OvTestWireRecord.h"
#include "OvVolumeRelayClient.h"

namespace {

#if defined(OV_SANITIZER_BUILD)
constexpr int64_t kVersionSize = 2 * 1024 * 1024;
#else
constexpr int64_t kVersionSize = 8 * 1024 * 1024;
#endif

// A shorter first restart, as the other end-to-end tests use.
constexpr int kClientRestartDelayMs = 5000;

class OvFileDownloadEndToEndTest : public ::testing::Test, public OvFileChannelTestServer {
protected:
    std::string diagnostics() { return "--- server\n" + server().output() + "--- client\n" + m_client.log(); }

    OvTestClient m_client{server(), kClientRestartDelayMs};
};

TEST_F(OvFileDownloadEndToEndTest, MarkedVersionsArriveByteIdenticalAndHeld)
{
    // One group per version: each version is its group's only head.
    struct Case {
        const char* group;
        int64_t size;
    };
    const std::vector<Case> cases = {{"empty", 0}, {"large", kVersionSize}};
    seed({{L"/ov/40/empty", {{L"!1_1", 0, 0, true, false, true}}},
          {L"/ov/40/large", {{L"!1_1", kVersionSize, kVersionSize, true, false, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(m_client.start()) << m_client.log();
    ASSERT_EQ("ok /ov/40", m_client.command("path").back());
    ASSERT_TRUE(m_client.ok("waitgroups 2 40")) << diagnostics();

    // Known but not asked for: nothing is fetched.
    EXPECT_EQ("ok local_size=-1 have_local_copy=false sha1=none", m_client.command("localcopy large !1_1").back());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const std::string version = std::string(c.group) + " !1_1";
        ASSERT_TRUE(m_client.ok("download " + version)) << diagnostics();
        ASSERT_TRUE(m_client.ok("waitdownload " + version + " 40")) << diagnostics();
        EXPECT_EQ("ok local_size=" + std::to_string(c.size) +
                      " have_local_copy=true sha1=" + OvTestSha1::of(ovFilePatternBytes(c.size)),
                  m_client.command("localcopy " + version).back());
    }
    EXPECT_TRUE(server().waitForOutput("Received GET request for file /ov/40/large:!1_1, at offset 0, requested size " +
                                       std::to_string(kVersionSize)));
    EXPECT_EQ(0, m_client.quit()) << m_client.log();
}

// The client reaches the service through a relay that can stop a large
// reply part way on its own connection, so that small versions asked for
// while it is held either pass on the other lanes or wait behind it.
class OvFileDownloadLanesTest : public ::testing::Test, public OvFileChannelTestServer {
protected:
    OvFileDownloadLanesTest() { m_client.setServerPort(m_relay.port()); }
    std::string diagnostics() { return "--- server\n" + server().output() + "--- client\n" + m_client.log(); }

    OvTestTcpRelay m_relay{server().port()};
    OvTestClient m_client{server(), kClientRestartDelayMs};
};

TEST_F(OvFileDownloadLanesTest, SmallVersionsAskedForBehindALargeOneArriveBeforeIt)
{
    const int64_t bigSize = 16 * 1024 * 1024;
    const int64_t smallSize = 4096;
    // Far more than a small version's reply, far less than the large one's.
    const int64_t replyHold = 1024 * 1024;
    const std::vector<std::string> smalls = {"s0", "s1", "s2"};
    seed({{L"/ov/40/big", {{L"!1_1", bigSize, bigSize, true, false, true}}},
          {L"/ov/40/s0", {{L"!1_1", smallSize, smallSize, true, false, true}}},
          {L"/ov/40/s1", {{L"!1_1", smallSize, smallSize, true, false, true}}},
          {L"/ov/40/s2", {{L"!1_1", smallSize, smallSize, true, false, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(m_client.start()) << m_client.log();
    ASSERT_TRUE(m_client.ok("waitgroups 4 40")) << diagnostics();

    m_relay.holdRepliesAfter(replyHold);
    ASSERT_TRUE(m_client.ok("download big !1_1")) << diagnostics();
    ASSERT_TRUE(m_relay.waitRepliesHeld()) << "the large reply never reached the hold\n" << diagnostics();
    for (const std::string& small : smalls)
        ASSERT_TRUE(m_client.ok("download " + small + " !1_1")) << diagnostics();
    for (const std::string& small : smalls) {
        ASSERT_TRUE(m_client.ok("waitdownload " + small + " !1_1 60")) << small << " waited for the large file\n"
                                                                       << diagnostics();
        EXPECT_EQ("ok local_size=" + std::to_string(smallSize) +
                      " have_local_copy=true sha1=" + OvTestSha1::of(ovFilePatternBytes(smallSize)),
                  m_client.command("localcopy " + small + " !1_1").back());
    }
    // The large one is still held part way: the small ones did not follow it.
    EXPECT_EQ(std::string::npos, m_client.log().find("Completed downloading file /ov/40/big:!1_1")) << diagnostics();

    m_relay.releaseReplies();
    ASSERT_TRUE(m_client.ok("waitdownload big !1_1 120")) << diagnostics();
    EXPECT_EQ("ok local_size=" + std::to_string(bigSize) +
                  " have_local_copy=true sha1=" + OvTestSha1::of(ovFilePatternBytes(bigSize)),
              m_client.command("localcopy big !1_1").back());
    EXPECT_EQ(0, m_client.quit()) << m_client.log();
}

} // namespace

namespace {

// The demo account as one of the service's own superusers: the service hands
// such a peer its records whole, its fields about its own storage included.
OvTestServer::Options trustedPeerService()
{
    OvTestServer::Options options = OvFileChannelTestServer::options();
    options.accounts.front().roles = OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER;
    return options;
}

// Per field of the version KEY of the client's group NAME: "VALUE FLAGS".
std::map<std::string, std::string> clientVersionFields(OvTestClient& client, const std::string& name,
                                                       const std::string& key)
{
    std::map<std::string, std::string> fields;
    for (const std::string& line : client.command("fileinfo " + name)) {
        std::istringstream in(line);
        std::string kind, versionKey, field, rest;
        if ((in >> kind >> versionKey >> field) && kind == "version" && versionKey == key) {
            std::getline(in >> std::ws, rest);
            fields[field] = rest;
        }
    }
    return fields;
}

std::set<std::string> localFieldsOf(const std::map<std::string, std::string>& fields)
{
    std::set<std::string> found;
    for (const std::string& name : OvFileInfo::localFieldNames())
        if (fields.count(name))
            found.insert(name);
    return found;
}

} // namespace

class OvFileDownloadLocalFieldsTest : public ::testing::Test, public OvFileChannelTestServer {
protected:
    OvFileDownloadLocalFieldsTest() : OvFileChannelTestServer(trustedPeerService()) {}
    std::string diagnostics() { return "--- server\n" + server().output() + "--- client\n" + m_client.log(); }

    OvTestClient m_client{server(), kClientRestartDelayMs};
};

TEST_F(OvFileDownloadLocalFieldsTest, TheServicesLocalFieldsAreNeverTakenAndTheDownloadGoesToThisComputersStorage)
{
    constexpr int64_t kSize = 3 * 4096 + 5;
    const std::string sha1 = OvTestSha1::of(ovFilePatternBytes(kSize));
    // Every local field of the version set by the service, none flagged:
    // its storage key names the service's own stored file.
    seedWithoutLocalFlags(L"/ov/40/report", {{L"!1_1", kSize, kSize, true, false, true}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(m_client.start()) << m_client.log();
    ASSERT_TRUE(m_client.ok("waitgroups 1 40")) << diagnostics();

    auto fields = clientVersionFields(m_client, "report", "!1_1");
    ASSERT_EQ(1u, fields.count("total_size")) << diagnostics();
    EXPECT_EQ(std::set<std::string>(), localFieldsOf(fields));
    EXPECT_EQ("ok local_size=-1 have_local_copy=false sha1=none", m_client.command("localcopy report !1_1").back());

    // Fetched from the service into this computer's own storage.
    ASSERT_TRUE(m_client.ok("download report !1_1")) << diagnostics();
    ASSERT_TRUE(m_client.ok("waitdownload report !1_1 40")) << diagnostics();
    const std::string own = "ok local_size=" + std::to_string(kSize) + " have_local_copy=true sha1=" + sha1;
    EXPECT_EQ(own, m_client.command("localcopy report !1_1").back());
    const std::string ownKey = clientVersionFields(m_client, "report", "!1_1")["storage_key"];
    EXPECT_EQ(0u, ownKey.find("'file://" + m_client.dataDirectory() + "/")) << ownKey;

    // The service sends the group again with other values for the version's
    // local fields, and a new version with all of them set: this computer
    // keeps its own copy and size and takes none of the new version's.
    OvTestRelayConnector connector(server(), server().login());
    OvRemoteVolume remote(1);
    remote.setServerAddr(server().address());
    OvTestOpenWatch watch;
    remote.getChannel(0).registerStatusListener(&watch);
    remote.connect(true, true, 0);
    ASSERT_TRUE(watch.wait()) << diagnostics();
    remote.getChannel(0).removeStatusListener(&watch);
    OvAuthToken token;
    token.setUserId(kFileTestDemoId);
    token.setRoles(OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER);
    std::unique_ptr<OvRecord> stored;
    ASSERT_EQ(0, remote.getRecord(token, OvDsId(L"/ov/40/report"), stored)) << diagnostics();
    OvFileGroup group;
    group.load(*stored);
    OvFileInfo& first = group.getGlobalMap()[L"!1_1"];
    first.setStorageKey(L"file:///etc/passwd");
    first.setLocalSize(5);
    first.setHaveLocalCopy(false);
    OvFileInfo second = first;
    second.setPreviousKey(L"!1_1");
    second.setHaveLocalCopy(true);
    group.getGlobalMap()[L"!1_2"] = second;
    OvRecord record = group.getRecord();
    ovTestUnflagged(record);
    ASSERT_EQ(0, remote.saveRecord(token, record, 0)) << diagnostics();
    ASSERT_TRUE(m_client.ok("waitversions report 2 40")) << diagnostics();

    EXPECT_EQ(own, m_client.command("localcopy report !1_1").back());
    EXPECT_EQ(ownKey, clientVersionFields(m_client, "report", "!1_1")["storage_key"]);
    fields = clientVersionFields(m_client, "report", "!1_2");
    ASSERT_EQ(1u, fields.count("total_size")) << diagnostics();
    EXPECT_EQ(std::set<std::string>(), localFieldsOf(fields));
    remote.closeChannels();
    EXPECT_EQ(0, m_client.quit()) << m_client.log();
}
