// A push the service keeps refusing with a temporary error, through
// processes: ovserver refuses every push of the demo account (its storage
// preferences record is not one), the client (ovtestclient) retries with a
// back-off that doubles. Quitting never waits for a retry still due, and the
// next start pushes the file again.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "OvContact.h"
#include "OvFileChannelTestServer.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestPatience.h"

namespace {

constexpr int kRetryClientRestartDelayMs = 5000;

TEST(OvUploadRetryQuitEndToEndTest, QuitDropsAPendingRetryAndTheNextStartPushesAgain)
{
    OvFileChannelTestServer service;
    service.seed({});
    // Not storage preferences where the owner's are looked up: every push
    // of the account is refused with a temporary error.
    OvContact notPreferences;
    notPreferences.setPath(OvPath(L"/ov/40/storage_prefs"));
    notPreferences.setFirstName(L"Not preferences");
    service.seedObjects({&notPreferences});
    OvTestServer& server = service.server();
    ASSERT_TRUE(server.start()) << server.output();

    OvTempDir files;
    const std::string file = files.file("refused");
    std::ofstream(file, std::ios::binary) << ovFilePatternBytes(100);
    OvTestClient client(server, kRetryClientRestartDelayMs, "debug2");
    ASSERT_TRUE(client.start()) << client.log();
    const auto diagnostics = [&] { return "--- server\n" + server.output() + "--- client\n" + client.log(); };
    const std::string pushed = "Received PushFile request for /ov/40/refused:";
    ASSERT_EQ(0u, client.command("addfile refused " + file).back().find("ok ")) << diagnostics();

    // After the third refusal the next retry is eight seconds away, longer
    // than a shell gives a quit.
    ASSERT_TRUE(ovTestPollUntil(
        [&] { return client.log().find("in 8 seconds, after 2 prior") != std::string::npos; }))
        << diagnostics();
    EXPECT_NE(std::string::npos, server.output().find("Corrupt storage prefs")) << diagnostics();
    const std::chrono::seconds now(0);
    EXPECT_TRUE(server.waitForOutputTimes(pushed, 3, now)) << diagnostics();
    EXPECT_FALSE(server.waitForOutputTimes(pushed, 4, now)) << diagnostics();
    const auto quitting = std::chrono::steady_clock::now();
    EXPECT_EQ(0, client.quit()) << client.log();
    const auto quitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitting).count();
    EXPECT_LT(quitMs, 5000) << client.log();
    EXPECT_FALSE(server.waitForOutputTimes(pushed, 4, now)) << "the dropped retry never ran\n" << diagnostics();

    // The file is still waiting for its push: the next start makes it.
    ASSERT_TRUE(client.start()) << client.log();
    EXPECT_TRUE(server.waitForOutputTimes(pushed, 4)) << diagnostics();
    EXPECT_EQ(0, client.quit()) << client.log();
    EXPECT_EQ(0, server.stop());
}

} // namespace
