// Downloads through two processes: versions seeded on ovserver sync down to
// a client computer (ovtestclient), which fetches the ones marked for
// download over its sync manager's file channel into its own storage.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OvFileChannelTestServer.h"
#include "OvTestClient.h"
#include "OvTestSha1.h"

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

} // namespace
