// Differential uploads end to end: ovserver with its differential sync role
// and client computers (ovtestclient) whose differential sync manager is on.
// A changed version of a file the server holds goes up as a delta; whatever
// makes the delta upload fail, the version still reaches the server whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OvDiffSyncTestServer.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestScatteredChange.h"
#include "OvTestSha1.h"

namespace {

#if defined(OV_SANITIZER_BUILD)
constexpr int64_t kDiffSyncLargeSize = 8 * 1024 * 1024;
#else
constexpr int64_t kDiffSyncLargeSize = 100 * 1024 * 1024;
#endif
constexpr int64_t kDiffSyncSmallSize = 1024 * 1024;
constexpr int kDiffSyncRestartDelayMs = 5000;
const char* const kDiffSyncManagerOn = "<diff_sync_manager enabled=\"true\"/>";

// The pattern with 1 % of its bytes changed, in 100 runs spread evenly.
std::string diffSyncScatteredChange(int64_t size)
{
    std::string bytes = ovFilePatternBytes(size);
    ovScatterOnePercent(bytes);
    return bytes;
}

uint64_t diffSyncNumber(const std::string& answer)
{
    return answer.compare(0, 3, "ok ") == 0 ? std::stoull(answer.substr(3)) : 0;
}

class OvDiffSyncEndToEndTest : public ::testing::Test, public OvDiffSyncTestServer {
protected:
    // The group "f" with its first version on the server, allowed to send
    // its next versions as deltas.
    void pushFirstVersion(OvTestClient& client, const std::string& bytes)
    {
        ASSERT_FALSE(keyOf(client.command("pushfile f " + writeFile("old", bytes) + " 120")).empty())
            << diagnostics(client);
        ASSERT_TRUE(client.ok("candiffsync f")) << diagnostics(client);
    }

    // An empty server started, then the client, then the group "f" with its
    // first version pushed.
    void startWithFirstVersion(OvTestClient& client, const std::string& bytes)
    {
        seed({});
        ASSERT_TRUE(server().start()) << server().output();
        ASSERT_TRUE(client.start()) << client.log();
        ASSERT_NO_FATAL_FAILURE(pushFirstVersion(client, bytes));
    }

    // Another computer downloads the version; its SHA-1 must be the bytes'.
    void expectDownloadedElsewhere(const std::string& key, const std::string& bytes)
    {
        OvTestClient b(server(), kDiffSyncRestartDelayMs);
        ASSERT_TRUE(b.start()) << b.log();
        ASSERT_TRUE(b.ok("waitupload f " + key + " 120")) << diagnostics(b);
        ASSERT_TRUE(b.ok("download f " + key)) << diagnostics(b);
        ASSERT_TRUE(b.ok("waitdownload f " + key + " 120")) << diagnostics(b);
        EXPECT_EQ("ok local_size=" + std::to_string(bytes.size()) + " have_local_copy=true sha1=" +
                      OvTestSha1::of(bytes),
                  b.command("localcopy f " + key).back());
        EXPECT_EQ(0, b.quit()) << b.log();
    }

    void expectStoredOnServer(const std::string& key, const std::string& bytes)
    {
        OvFileGroup stored = storedGroup(L"/ov/40/f");
        const OvFileInfo* version = stored.getFileInfo(ovFromOsString(key));
        ASSERT_NE(nullptr, version);
        EXPECT_TRUE(version->isPresentOnServer());
        EXPECT_EQ(OvTestSha1::of(bytes), OvTestSha1::of(serverBytes(*version)));
    }

    // Files of the client's own storage whose names hold text.
    static std::vector<std::string> clientFilesNamed(const OvTestClient& client, const std::string& text)
    {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(client.dataDirectory(), error))
            if (entry.path().filename().string().find(text) != std::string::npos)
                found.push_back(entry.path().string());
        return found;
    }

};

TEST_F(OvDiffSyncEndToEndTest, AScatteredChangeGoesUpAsADeltaAndReachesTheNextComputer)
{
    const std::string newBytes = diffSyncScatteredChange(kDiffSyncLargeSize);
    // The first version is on the server from the start (the pattern's
    // bytes); the client knows it from the records alone.
    seed({{L"/ov/40/f", {{L"!1_1", kDiffSyncLargeSize, kDiffSyncLargeSize, true, false, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    OvTestClient a(server(), kDiffSyncRestartDelayMs, "debug2");
    a.setExtraConfig(kDiffSyncManagerOn);
    ASSERT_TRUE(a.start()) << a.log();
    ASSERT_TRUE(a.ok("waitgroups 1 60")) << diagnostics(a);
    ASSERT_TRUE(a.ok("candiffsync f")) << diagnostics(a);

    const uint64_t sentBefore = diffSyncNumber(a.command("sentbytes").back());
    const std::string key = keyOf(a.command("addfile f " + writeFile("new", newBytes)));
    ASSERT_FALSE(key.empty()) << diagnostics(a);
    ASSERT_TRUE(a.ok("waitupload f " + key + " 120")) << diagnostics(a);
    ASSERT_TRUE(a.ok("waitnodiffrequests 60")) << diagnostics(a);
    const uint64_t sent = diffSyncNumber(a.command("sentbytes").back()) - sentBefore;

    // The delta, the request and its records went up; not the file.
    EXPECT_LE(sent, static_cast<uint64_t>(kDiffSyncLargeSize) * 3 / 100) << diagnostics(a);
    const std::string& log = a.log();
    EXPECT_NE(std::string::npos, log.find("handling /ov/40/f:" + key + " via differential sync")) << log;
    // The service's answers, in order: the signature (2), then the patch (4)
    // after the client's delta (3).
    const std::string output = server().output();
    const size_t signature = output.find(" moves to state 2");
    const size_t patched = output.find(" moves to state 4");
    ASSERT_NE(std::string::npos, signature) << output;
    ASSERT_NE(std::string::npos, patched) << output;
    EXPECT_LT(signature, patched);
    EXPECT_EQ("ok 1 2 3", a.command("diffstatus").back());
    EXPECT_NE(std::string::npos, log.find("differential sync of /ov/40/f:" + key + " complete")) << log;
    // Its own save of the delta came back through the query and was passed
    // over.
    EXPECT_NE(std::string::npos, log.find("dropping stale callback for request at")) << log;
    EXPECT_TRUE(clientFilesNamed(a, "delta").empty());
    EXPECT_TRUE(clientFilesNamed(a, "signature").empty());
    EXPECT_EQ(0, a.quit()) << a.log();

    ASSERT_NO_FATAL_FAILURE(expectDownloadedElsewhere(key, newBytes));
    ASSERT_NO_FATAL_FAILURE(stopServer());
    expectStoredOnServer(key, newBytes);
}

size_t diffSyncCount(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// With the manager off nothing is asked of the service: the version goes up
// whole.
TEST_F(OvDiffSyncEndToEndTest, WithTheManagerOffAChangedVersionGoesUpWhole)
{
    const std::string oldBytes = ovFilePatternBytes(kDiffSyncSmallSize);
    const std::string newBytes = diffSyncScatteredChange(kDiffSyncSmallSize);
    OvTestClient a(server(), kDiffSyncRestartDelayMs);
    ASSERT_NO_FATAL_FAILURE(startWithFirstVersion(a, oldBytes));
    const uint64_t sentBefore = diffSyncNumber(a.command("sentbytes").back());
    const std::string key = keyOf(a.command("addfile f " + writeFile("new", newBytes)));
    ASSERT_TRUE(a.ok("waitupload f " + key + " 60")) << diagnostics(a);
    EXPECT_GE(diffSyncNumber(a.command("sentbytes").back()) - sentBefore, static_cast<uint64_t>(kDiffSyncSmallSize));
    EXPECT_EQ("ok 0", a.command("diffrequests").back());
    EXPECT_EQ(std::string::npos, server().output().find(" moves to state")) << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    expectStoredOnServer(key, newBytes);
}

// The service fails the request (it has lost the content the signature is
// made of): the listener hears one failure and the version goes up whole.
TEST_F(OvDiffSyncEndToEndTest, ARequestTheServiceFailsEndsInAWholeUpload)
{
    const std::string oldBytes = ovFilePatternBytes(kDiffSyncSmallSize);
    const std::string newBytes = diffSyncScatteredChange(kDiffSyncSmallSize);
    OvTestClient a(server(), kDiffSyncRestartDelayMs);
    a.setExtraConfig(kDiffSyncManagerOn);
    ASSERT_NO_FATAL_FAILURE(startWithFirstVersion(a, oldBytes));
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server().dataDirectory() + "/files", error))
        if (entry.is_regular_file())
            std::filesystem::remove(entry.path(), error);

    const std::string key = keyOf(a.command("addfile f " + writeFile("new", newBytes)));
    ASSERT_FALSE(key.empty()) << diagnostics(a);
    ASSERT_TRUE(a.ok("waitupload f " + key + " 60")) << diagnostics(a);
    EXPECT_TRUE(server().waitForOutput("failed: ")) << diagnostics(a);
    EXPECT_NE(std::string::npos, server().output().find("the signature does not build")) << diagnostics(a);
    EXPECT_EQ(1u, diffSyncCount(a.log(), "differential sync of /ov/40/f:" + key + " failed")) << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    expectStoredOnServer(key, newBytes);
}

// The file changes after it was hashed for its request: the delta made of
// the new bytes does not match the hash the service checks, and the new
// bytes go up whole.
TEST_F(OvDiffSyncEndToEndTest, AFileChangedAfterHashingFailsThePatchAndGoesUpWhole)
{
    const std::string oldBytes = ovFilePatternBytes(kDiffSyncSmallSize);
    const std::string newBytes = diffSyncScatteredChange(kDiffSyncSmallSize);
    std::string changedBytes = newBytes;
    changedBytes[changedBytes.size() / 3] ^= 0x01;
    OvTestClient a(server(), kDiffSyncRestartDelayMs);
    a.setExtraConfig(kDiffSyncManagerOn);
    ASSERT_NO_FATAL_FAILURE(startWithFirstVersion(a, oldBytes));
    const std::string key = keyOf(a.command("addfile f " + writeFile("new", newBytes)));
    ASSERT_FALSE(key.empty()) << diagnostics(a);
    // The service has the hashed request and is about to answer it: while
    // it is held, the client can neither fetch the signature nor make the
    // delta, and the file changes.
    ASSERT_TRUE(server().waitForOutput(" moves to state 2")) << diagnostics(a);
    ASSERT_TRUE(server().freeze());
    writeFile("new", changedBytes);
    server().thaw();

    ASSERT_TRUE(a.ok("waitupload f " + key + " 60")) << diagnostics(a);
    EXPECT_TRUE(server().waitForOutput("does not match the hash")) << diagnostics(a);
    EXPECT_EQ(1u, diffSyncCount(a.log(), "differential sync of /ov/40/f:" + key + " failed")) << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_NO_FATAL_FAILURE(expectDownloadedElsewhere(key, changedBytes));
    ASSERT_NO_FATAL_FAILURE(stopServer());
    expectStoredOnServer(key, changedBytes);
}

} // namespace
