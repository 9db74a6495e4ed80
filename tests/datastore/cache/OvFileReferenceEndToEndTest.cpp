// References to versions on ovserver through a client process: the file
// cache manager queues the download, the client's file syncer fetches it,
// and the reference reaches the caller; across a killed client and a killed
// server the resumable download goes on from the bytes already stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "OvFileChannelTestServer.h"
#include "OvTestClient.h"
#include "OvTestSha1.h"

namespace {

#if defined(OV_SANITIZER_BUILD)
constexpr int64_t kRefVersionSize = 8 * 1024 * 1024;
#else
constexpr int64_t kRefVersionSize = 100 * 1024 * 1024;
#endif

// Short: each test waits for the client to find a restarted server.
constexpr int kRefClientRestartDelayMs = 2000;
const std::string kVersion = "large !1_1";
const std::string kGetLine = "Received GET request for file /ov/40/large:!1_1, at offset ";

// The (offset, size) of every request for the version in the server's
// output, in order.
std::vector<std::pair<int64_t, int64_t>> getRequests(const std::string& output)
{
    std::vector<std::pair<int64_t, int64_t>> found;
    const std::regex line("Received GET request for file /ov/40/large:!1_1, at offset ([0-9]+), requested size ([0-9]+)");
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
        found.emplace_back(std::stoll((*it)[1]), std::stoll((*it)[2]));
    return found;
}

// The number in "name=N" of an answer line, -1 when missing.
int64_t field(const std::string& answer, const std::string& name)
{
    const size_t at = answer.find(name + "=");
    return at == std::string::npos ? -1 : std::stoll(answer.substr(at + name.size() + 1));
}

class OvFileReferenceEndToEndTest : public ::testing::Test, public OvFileChannelTestServer {
protected:
    void SetUp() override
    {
        seed({{L"/ov/40/large", {{L"!1_1", kRefVersionSize, kRefVersionSize, true, false, true}}}});
        ASSERT_TRUE(server().start()) << server().output();
        ASSERT_TRUE(m_client.start()) << m_client.log();
        ASSERT_EQ("ok /ov/40", m_client.command("path").back());
        ASSERT_TRUE(m_client.ok("waitgroups 1 60")) << diagnostics();
    }

    std::string diagnostics() { return "--- server\n" + server().output() + "--- client\n" + m_client.log(); }
    std::string expectedRef() { return "ok local_size=" + std::to_string(kRefVersionSize) + " sha1=" + m_sha1; }

    OvTestClient m_client{server(), kRefClientRestartDelayMs, "debug2"};
    const std::string m_sha1 = OvTestSha1::of(ovFilePatternBytes(kRefVersionSize));
};

TEST_F(OvFileReferenceEndToEndTest, AKilledClientResumesItsDownloadAtTheStoredSizeAndTheCallerGetsItsReference)
{
    ASSERT_TRUE(m_client.ok("ref " + kVersion + " 3 large_file resumable")) << diagnostics();
    ASSERT_TRUE(server().waitForOutput(kGetLine + "0, requested size " + std::to_string(kRefVersionSize)))
        << diagnostics();
    m_client.kill();
    ASSERT_EQ(0, server().stop());

    // Started again without its server: what the killed run left.
    ASSERT_TRUE(m_client.start()) << m_client.log();
    const std::string left = m_client.command("localcopy " + kVersion).back();
    // A killed run records no progress after the download began: what the
    // datastore holds (none is -1) is where the transfer goes on.
    const int64_t stored = std::max<int64_t>(0, field(left, "local_size"));
    ASSERT_LT(stored, kRefVersionSize) << left;
    EXPECT_NE(std::string::npos, m_client.log().find("resetActiveDownloads: clearing /ov/40/large:!1_1"))
        << m_client.log();
    EXPECT_NE(std::string::npos,
              m_client.log().find("triggerResumableDownloads: triggering file ref request for /ov/40/large:!1_1"));

    // The earlier caller is gone with its process; the new one waits for the
    // resumed download.
    ASSERT_TRUE(m_client.ok("ref " + kVersion + " 3 large_file resumable")) << diagnostics();
    ASSERT_TRUE(server().start()) << server().output();
    EXPECT_EQ(expectedRef(), m_client.command("waitref " + kVersion + " 120").back()) << diagnostics();
    const auto requests = getRequests(server().output());
    ASSERT_EQ(1u, requests.size()) << server().output();
    // Bytes that reached the partial file before the kill count too: the
    // resumed request starts where the file on disk ends, as the client's
    // reconciliation found it.
    int64_t resumeAt = stored;
    const std::string clientLog = m_client.log();
    const std::regex reconciled("has (\\d+) previously uploaded bytes");
    for (auto it = std::sregex_iterator(clientLog.begin(), clientLog.end(), reconciled); it != std::sregex_iterator();
         ++it)
        resumeAt = std::stoll((*it)[1]); // the last reconciliation is the resumed request's
    EXPECT_LE(stored, resumeAt);
    EXPECT_EQ(resumeAt, requests[0].first) << clientLog;
    EXPECT_EQ(kRefVersionSize - resumeAt, requests[0].second);
    EXPECT_EQ("ok local_size=" + std::to_string(kRefVersionSize) + " have_local_copy=true sha1=" + m_sha1,
              m_client.command("localcopy " + kVersion).back());
    ASSERT_TRUE(m_client.ok("releaseref " + kVersion));

    // Marked resumable again while held (as a run that ended between the last
    // byte and the booking leaves it): booked at the next start, no transfer.
    ASSERT_TRUE(m_client.ok("resumable " + kVersion)) << diagnostics();
    EXPECT_EQ(0, m_client.quit()) << m_client.log();
    ASSERT_EQ(0, server().stop());
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(m_client.start()) << m_client.log();
    const std::vector<std::string> cached = m_client.command("cachelist large_file");
    ASSERT_EQ("ok 1", cached.back()) << diagnostics();
    EXPECT_NE(std::string::npos, cached[1].find("/ov/40/large/!1_1 " + std::to_string(kRefVersionSize) + " 0"));
    ASSERT_TRUE(m_client.ok("ref " + kVersion + " 3 large_file")) << diagnostics();
    EXPECT_EQ(expectedRef(), m_client.command("waitref " + kVersion + " 60").back()) << diagnostics();
    EXPECT_TRUE(getRequests(server().output()).empty()) << server().output();
    EXPECT_EQ(0, m_client.quit()) << m_client.log();
}

TEST_F(OvFileReferenceEndToEndTest, AServerKilledDuringAResumableDownloadIsRetriedToTheEnd)
{
    ASSERT_TRUE(m_client.ok("ref " + kVersion + " 3 large_file resumable")) << diagnostics();
    ASSERT_TRUE(server().waitForOutput(kGetLine + "0, requested size " + std::to_string(kRefVersionSize)))
        << diagnostics();
    server().stop(SIGKILL);
    // The caller hears of the failure; the manager retries by itself.
    EXPECT_EQ("error failed", m_client.command("waitref " + kVersion + " 60").back()) << diagnostics();
    const int64_t stored = field(m_client.command("localcopy " + kVersion).back(), "local_size");
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(server().waitForOutput(kGetLine + std::to_string(stored) + ", requested size " +
                                       std::to_string(kRefVersionSize - stored)))
        << diagnostics();
    EXPECT_NE(std::string::npos, m_client.log().find("scheduling retry in 4 seconds, after 1 failure(s)"));
    ASSERT_TRUE(m_client.ok("ref " + kVersion + " 3 large_file resumable")) << diagnostics();
    EXPECT_EQ(expectedRef(), m_client.command("waitref " + kVersion + " 120").back()) << diagnostics();
    EXPECT_EQ(0, m_client.quit()) << m_client.log();
}

} // namespace
