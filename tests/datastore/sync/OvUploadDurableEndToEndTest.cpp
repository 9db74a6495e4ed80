// The upload syncer of a client on the desktop program's volume sends a
// record to the service only once the local commit it comes from is on the
// disk. A stands for a computer that loses power: its volume's commits stay
// in the process's log buffer until a flush, so killing it loses what a
// power loss would. Whatever B received from A through the service must
// then still be in A's volume when it opens again (with recovery, and with
// no service to bring anything back), and the log syncs that cost stay
// within one per batch.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "OvCommitBatcher.h"
#include "OvTestClient.h"
#include "OvTestServer.h"

namespace {

uint64_t logSyncs(OvTestClient& client)
{
    const std::string answer = client.command("logstat").back();
    const std::string prefix = "ok syncs=";
    EXPECT_EQ(0u, answer.rfind(prefix, 0)) << answer;
    return answer.rfind(prefix, 0) == 0 ? std::stoull(answer.substr(prefix.size())) : 0;
}

// The service, then A on the desktop program's volume whose commits a kill
// loses as a power loss would, and B on the tests' volume.
class OvUploadDurableEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start()) << m_server.output();
        m_a.setDesktopVolume(true);
        m_a.setPowerLossLog(true);
        ASSERT_TRUE(m_a.start()) << m_a.log();
        ASSERT_TRUE(m_b.start()) << m_b.log();
    }

    OvTestServer m_server{OvTestServer::clientService()};
    OvTestClient m_a{m_server};
    OvTestClient m_b{m_server};
};

} // namespace

TEST_F(OvUploadDurableEndToEndTest, WhatTheServiceGotFromAClientOutlivesItsPowerLoss)
{
    // A's volume, made with its id from the service, is closed cleanly
    // once: what follows is what a power loss could take.
    ASSERT_TRUE(m_a.ok("save first one")) << m_a.log();
    ASSERT_TRUE(m_b.ok("wait first 60")) << m_b.log();
    ASSERT_EQ(0, m_a.quit()) << m_a.log();
    ASSERT_TRUE(m_a.start()) << m_a.log();

    const uint64_t syncsBefore = logSyncs(m_a);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_a.ok("savemany kept 50 one 10")) << m_a.log();
    ASSERT_TRUE(m_a.ok("save last two")) << m_a.log();
    ASSERT_TRUE(m_b.ok("wait last 60")) << m_b.log();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t syncs = logSyncs(m_a) - syncsBefore;
    const std::map<std::string, std::string> received = m_b.records();
    ASSERT_EQ(1u, received.count("last"));

    m_a.kill();
    // Nothing listens on port 1: what A holds after the restart is what its
    // own disk kept.
    m_a.setServerPort(1);
    ASSERT_TRUE(m_a.start()) << m_a.log();
    const std::map<std::string, std::string> kept = m_a.records();
    for (const auto& record : received) {
        const auto found = kept.find(record.first);
        EXPECT_TRUE(found != kept.end() && found->second == record.second)
            << record.first << " reached B from A but A lost it";
    }
    // One sync per batch: the first at once, then at most one per spacing
    // (53 records never fill a batch); a start's own work may add one.
    const double spacing = OvCommitBatcher::kSpacingMs / 1000.0;
    EXPECT_LE(syncs, static_cast<uint64_t>(seconds / spacing + 3)) << seconds << " s";

    EXPECT_EQ(0, m_a.quit()) << m_a.log();
    EXPECT_EQ(0, m_b.quit()) << m_b.log();
    EXPECT_EQ(0, m_server.stop()) << m_server.output();
}

// A quit comes while the last changes still wait for their flush (a batch
// ran within the spacing, so the next waits) or for the service's answer:
// the quit flushes and sends them and waits for the answers, so that the
// service holds them without waiting for this computer's next start.
TEST_F(OvUploadDurableEndToEndTest, ChangesSavedJustBeforeAQuitReachTheService)
{
    ASSERT_TRUE(m_a.ok("savemany kept 20 one 10")) << m_a.log();
    ASSERT_TRUE(m_a.ok("save last two")) << m_a.log();
    ASSERT_EQ(0, m_a.quit()) << m_a.log();
    EXPECT_TRUE(m_b.ok("wait last 30", 60)) << m_b.log() << m_a.log();
    const std::map<std::string, std::string> received = m_b.records();
    EXPECT_EQ(1u, received.count("last"));

    EXPECT_EQ(0, m_b.quit()) << m_b.log();
    EXPECT_EQ(0, m_server.stop()) << m_server.output();
}
