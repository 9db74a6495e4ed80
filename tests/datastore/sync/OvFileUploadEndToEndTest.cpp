// Uploads through processes: a client computer (ovtestclient) adds versions
// whose local copies are files on its disk; its sync manager hashes each,
// pushes it over its file channel and ovserver pulls the bytes. A second
// computer on the account then downloads them. The server's record and
// stored bytes are read from its volume once it has stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "OvFileChannelTestServer.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestPatience.h"
#include "OvTestSha1.h"

namespace {

#if defined(OV_SANITIZER_BUILD)
constexpr int64_t kUploadLargeSize = 16 * 1024 * 1024;
#else
constexpr int64_t kUploadLargeSize = 100 * 1024 * 1024;
#endif

// A shorter first restart, as the other end-to-end tests use.
constexpr int kUploadClientRestartDelayMs = 5000;

// Paced output keeps a large push going for seconds; a small file's few
// bytes never fill the socket, so the pacing never holds them.
const char* const kPacedUploads = "<upload_throttle utilization=\"10\" reset=\"600000\" burst=\"0\"/>\n";

class OvFileUploadEndToEndTest : public ::testing::Test, public OvFileChannelTestServer {
protected:
    std::string diagnostics(const OvTestClient& client)
    {
        return "--- server\n" + server().output() + "--- client\n" + client.log();
    }

    // A file of count bytes of the pattern.
    std::string writeFile(const std::string& name, int64_t count)
    {
        const std::string bytes = ovFilePatternBytes(count);
        std::ofstream(m_files.file(name), std::ios::binary | std::ios::trunc) << bytes;
        return m_files.file(name);
    }

    // "ok KEY" of a command that answers with a file key: the key.
    static std::string keyOf(const std::vector<std::string>& answer)
    {
        const std::string& last = answer.back();
        return last.compare(0, 3, "ok ") == 0 ? last.substr(3) : std::string();
    }

    // The largest stored file of the server, 0 when none.
    int64_t largestStoredFile()
    {
        namespace fs = std::filesystem;
        int64_t largest = 0;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(server().dataDirectory() + "/files", error)) {
            std::error_code sizeError;
            const auto size = entry.is_regular_file(sizeError) ? fs::file_size(entry.path(), sizeError) : 0;
            if (!sizeError && static_cast<int64_t>(size) > largest)
                largest = static_cast<int64_t>(size);
        }
        return largest;
    }

    void expectStoredOnServer(const std::string& group, const std::string& key, int64_t size)
    {
        SCOPED_TRACE(group);
        OvFileGroup stored = storedGroup(L"/ov/40/" + ovFromOsString(group));
        const OvFileInfo* info = stored.getFileInfo(ovFromOsString(key));
        ASSERT_NE(nullptr, info);
        EXPECT_TRUE(info->isPresentOnServer());
        ASSERT_NE(nullptr, info->getFileHashEx());
        EXPECT_EQ(ovFilePatternHash(size)->getData(), info->getFileHashEx()->getData());
        EXPECT_EQ(OvTestSha1::of(ovFilePatternBytes(size)), OvTestSha1::of(serverBytes(*info)));
    }

    // The bytes the server said it held of the version when its push was cut
    // short; -1 when it has not said so.
    int64_t heldWhenCut(const std::string& version)
    {
        const std::string marker = "upload of " + version + " cut short after ";
        const std::string output = server().output();
        const size_t at = output.find(marker);
        if (at == std::string::npos)
            return -1;
        return std::stoll(output.substr(at + marker.size()));
    }

    // The client started with paced uploads; the large file "big" added, and
    // once the server pulls it, kSmallFiles small ones "s0", "s1", ... added
    // and waited for. Their keys are returned through the arguments.
    void pushLargeThenSmall(OvTestClient& a, std::string& bigKey, std::vector<std::string>& smallKeys)
    {
        a.setExtraConfig(kPacedUploads);
        ASSERT_TRUE(a.start()) << a.log();
        bigKey = keyOf(a.command("addfile big " + writeFile("big", kUploadLargeSize)));
        ASSERT_FALSE(bigKey.empty()) << diagnostics(a);
        ASSERT_TRUE(server().waitForOutput("Requesting " + std::to_string(kUploadLargeSize) +
                                           " bytes from offset 0 of file /ov/40/big:" + bigKey))
            << diagnostics(a);
        for (int i = 0; i < kSmallFiles; ++i) {
            const std::string name = "s" + std::to_string(i);
            smallKeys.push_back(keyOf(a.command("addfile " + name + " " + writeFile(name, kSmallSize))));
            ASSERT_FALSE(smallKeys.back().empty()) << diagnostics(a);
        }
        for (int i = 0; i < kSmallFiles; ++i)
            ASSERT_TRUE(a.ok("waitupload s" + std::to_string(i) + " " + smallKeys[static_cast<size_t>(i)] + " 60"))
                << diagnostics(a);
    }

    // Once the server has stopped: each file whole in its store.
    void expectLargeAndSmallStored(const std::string& bigKey, const std::vector<std::string>& smallKeys)
    {
        ASSERT_NO_FATAL_FAILURE(stopServer());
        expectStoredOnServer("big", bigKey, kUploadLargeSize);
        for (int i = 0; i < kSmallFiles; ++i)
            expectStoredOnServer("s" + std::to_string(i), smallKeys[static_cast<size_t>(i)], kSmallSize);
    }

    static constexpr int kSmallFiles = 3;
    static constexpr int64_t kSmallSize = 4096;
    OvTempDir m_files;
};

TEST_F(OvFileUploadEndToEndTest, FilesSavedOnOneComputerReachTheServerAndTheNext)
{
    const std::vector<int64_t> sizes = {0, 1024 * 1024, kUploadLargeSize};
    seed({});
    ASSERT_TRUE(server().start()) << server().output();
    OvTestClient a(server(), kUploadClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    ASSERT_EQ("ok /ov/40", a.command("path").back());
    std::vector<std::string> keys;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(i);
        keys.push_back(keyOf(a.command("pushfile " + name + " " + writeFile(name, sizes[i]) + " 60")));
        ASSERT_FALSE(keys.back().empty()) << diagnostics(a);
    }
    EXPECT_EQ(0, a.quit()) << a.log();

    OvTestClient b(server(), kUploadClientRestartDelayMs);
    ASSERT_TRUE(b.start()) << b.log();
    ASSERT_TRUE(b.ok("waitgroups 3 60")) << diagnostics(b);
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::string version = "f" + std::to_string(i) + " " + keys[i];
        ASSERT_TRUE(b.ok("waitupload " + version + " 60")) << diagnostics(b);
        ASSERT_TRUE(b.ok("download " + version)) << diagnostics(b);
        ASSERT_TRUE(b.ok("waitdownload " + version + " 60")) << diagnostics(b);
        EXPECT_EQ("ok local_size=" + std::to_string(sizes[i]) +
                      " have_local_copy=true sha1=" + OvTestSha1::of(ovFilePatternBytes(sizes[i])),
                  b.command("localcopy " + version).back());
    }
    EXPECT_EQ(0, b.quit()) << b.log();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    for (size_t i = 0; i < sizes.size(); ++i)
        expectStoredOnServer("f" + std::to_string(i), keys[i], sizes[i]);
}

TEST_F(OvFileUploadEndToEndTest, AClientKilledDuringAPushResumesWithTheMissingBytes)
{
    seed({});
    ASSERT_TRUE(server().start()) << server().output();
    OvTestClient a(server(), kUploadClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    const std::string key = keyOf(a.command("addfile big " + writeFile("big", kUploadLargeSize)));
    ASSERT_FALSE(key.empty()) << diagnostics(a);
    ASSERT_TRUE(server().waitForOutput("Requesting " + std::to_string(kUploadLargeSize) +
                                       " bytes from offset 0 of file /ov/40/big:" + key))
        << diagnostics(a);
    // Once bytes arrive the server stops reading: the client is killed with
    // most of the file unsent.
    const auto deadline = std::chrono::steady_clock::now() + kTestPatience;
    while (largestStoredFile() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(server().freeze());
    a.kill();
    server().thaw();
    ASSERT_TRUE(server().waitForOutput("upload of /ov/40/big:" + key + " cut short after")) << diagnostics(a);
    const int64_t held = largestStoredFile();
    ASSERT_GT(held, 0);
    ASSERT_LT(held, kUploadLargeSize);

    ASSERT_TRUE(a.start()) << a.log();
    ASSERT_TRUE(a.ok("waitupload big " + key + " 60")) << diagnostics(a);
    EXPECT_TRUE(server().waitForOutput("Requesting " + std::to_string(kUploadLargeSize - held) +
                                       " bytes from offset " + std::to_string(held) + " of file /ov/40/big:" + key))
        << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    expectStoredOnServer("big", key, kUploadLargeSize);
}

TEST_F(OvFileUploadEndToEndTest, SmallFilesAddedBehindALargeOneReachTheServerBeforeIt)
{
    seed({});
    ASSERT_TRUE(server().start()) << server().output();
    OvTestClient a(server(), kUploadClientRestartDelayMs);
    std::string bigKey;
    std::vector<std::string> smallKeys;
    ASSERT_NO_FATAL_FAILURE(pushLargeThenSmall(a, bigKey, smallKeys));
    ASSERT_TRUE(a.ok("waitupload big " + bigKey + " 120")) << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();

    // The order in which the server recorded them whole.
    const std::string output = server().output();
    const size_t bigArrived = output.find("notifyUploadTransferComplete: /ov/40/big:" + bigKey + " ");
    ASSERT_NE(std::string::npos, bigArrived) << output;
    for (int i = 0; i < kSmallFiles; ++i) {
        const std::string version = "/ov/40/s" + std::to_string(i) + ":" + smallKeys[static_cast<size_t>(i)];
        const size_t arrived = output.find("notifyUploadTransferComplete: " + version + " ");
        ASSERT_NE(std::string::npos, arrived) << version;
        EXPECT_LT(arrived, bigArrived) << version << " waited for the large file";
    }
    ASSERT_NO_FATAL_FAILURE(expectLargeAndSmallStored(bigKey, smallKeys));
}

TEST_F(OvFileUploadEndToEndTest, AKillDuringSeveralPushesResumesTheCutOneWithItsMissingBytes)
{
    seed({});
    ASSERT_TRUE(server().start()) << server().output();
    OvTestClient a(server(), kUploadClientRestartDelayMs);
    // The small files are pushed beside the large one while it is under way.
    std::string bigKey;
    std::vector<std::string> smallKeys;
    ASSERT_NO_FATAL_FAILURE(pushLargeThenSmall(a, bigKey, smallKeys));
    const std::string big = "/ov/40/big:" + bigKey;
    const auto deadline = std::chrono::steady_clock::now() + kTestPatience;
    while (largestStoredFile() <= kSmallSize && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(server().freeze());
    a.kill();
    server().thaw();
    ASSERT_TRUE(server().waitForOutput("upload of " + big + " cut short after")) << diagnostics(a);
    const int64_t held = heldWhenCut(big);
    ASSERT_GT(held, 0);
    ASSERT_LT(held, kUploadLargeSize);

    a.setExtraConfig(std::string());
    ASSERT_TRUE(a.start()) << a.log();
    ASSERT_TRUE(a.ok("waitupload big " + bigKey + " 120")) << diagnostics(a);
    EXPECT_TRUE(server().waitForOutput("Requesting " + std::to_string(kUploadLargeSize - held) +
                                       " bytes from offset " + std::to_string(held) + " of file " + big))
        << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_NO_FATAL_FAILURE(expectLargeAndSmallStored(bigKey, smallKeys));
}

} // namespace

// While the server pulls a version it records the storage file's key, its
// own field, which no peer is sent: the other computers hear of the group
// when the client saves it and when the version is on the server, never in
// between with nothing they keep changed.
TEST_F(OvFileUploadEndToEndTest, OtherComputersAreNotToldOfTheServersOwnBookkeepingDuringAPull)
{
    seed({});
    ASSERT_TRUE(server().start()) << server().output();
    OvTestClient b(server(), kUploadClientRestartDelayMs, "debug2");
    ASSERT_TRUE(b.start()) << b.log();
    OvTestClient a(server(), kUploadClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    const std::string key = keyOf(a.command("pushfile small " + writeFile("small", 4096) + " 60"));
    ASSERT_FALSE(key.empty()) << diagnostics(a);
    ASSERT_TRUE(b.ok("waitupload small " + key + " 60")) << diagnostics(b);
    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, b.quit()) << b.log();

    size_t arrivals = 0;
    const std::string arrival = " at path /ov/40/small with chid ";
    const std::string log = b.log();
    for (size_t at = log.find(arrival); at != std::string::npos; at = log.find(arrival, at + 1))
        ++arrivals;
    // One for the client's save of the new version, one for the server's
    // mark that it holds the bytes.
    EXPECT_EQ(2u, arrivals) << log;
    ASSERT_NO_FATAL_FAILURE(stopServer());
}
