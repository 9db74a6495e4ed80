// File quota through processes: ovserver refuses a push that would take the
// account's committed bytes over its file quota, the client (ovtestclient)
// holds the refused file back marked over quota, and lets it go up again
// once deleting a file has made room.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "OvFileChannelTestServer.h"
#include "OvResourceMetrics.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestPatience.h"

namespace {

constexpr int kQuotaClientRestartDelayMs = 5000;

class OvFileQuotaEndToEndTest : public ::testing::Test {
protected:
    // A server whose demo account (the client's) has the file quota given.
    void startServer(int64_t fileQuota)
    {
        OvTestServer::Options options = OvFileChannelTestServer::options();
        options.accounts.front().fileQuota = fileQuota;
        m_server = std::make_unique<OvFileChannelTestServer>(options);
        m_server->seed({});
        ASSERT_TRUE(server().start()) << server().output();
    }

    OvTestServer& server() { return m_server->server(); }

    std::string writeFile(const std::string& name, int64_t count)
    {
        std::ofstream(m_files.file(name), std::ios::binary | std::ios::trunc) << ovFilePatternBytes(count);
        return m_files.file(name);
    }

    // "ok KEY": the key.
    static std::string keyOf(const std::vector<std::string>& answer)
    {
        const std::string& last = answer.back();
        return last.compare(0, 3, "ok ") == 0 ? last.substr(3) : std::string();
    }

    size_t pushesOf(const std::string& group)
    {
        const std::string announced = "Received PushFile request for /ov/40/" + group + ":";
        const std::string output = server().output();
        size_t count = 0;
        for (size_t at = output.find(announced); at != std::string::npos; at = output.find(announced, at + 1))
            ++count;
        return count;
    }

    std::string diagnostics(const OvTestClient& client)
    {
        return "--- server\n" + server().output() + "--- client\n" + client.log();
    }

    std::unique_ptr<OvFileChannelTestServer> m_server;
    OvTempDir m_files;
};

TEST_F(OvFileQuotaEndToEndTest, ARefusedFileWaitsOverQuotaUntilADeletionMakesRoom)
{
    startServer(100);
    OvTestClient a(server(), kQuotaClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    ASSERT_FALSE(keyOf(a.command("pushfile f90 " + writeFile("f90", 90) + " 60")).empty()) << diagnostics(a);

    // 90 committed + 20 is over the 100 bytes: refused with 1, and the
    // client holds the file back.
    const std::string waiting = keyOf(a.command("addfile f20 " + writeFile("f20", 20)));
    ASSERT_FALSE(waiting.empty()) << diagnostics(a);
    ASSERT_TRUE(a.ok("waitoverquota f20 true 60")) << diagnostics(a);
    EXPECT_TRUE(server().waitForOutput("usage 90 limit=100 - canceling file upload")) << diagnostics(a);
    EXPECT_NE(std::string::npos, a.log().find("file push for /ov/40/f20:" + waiting + " failed: quota exceeded"));

    // 90 + 10 fits exactly.
    ASSERT_FALSE(keyOf(a.command("pushfile f10 " + writeFile("f10", 10) + " 60")).empty()) << diagnostics(a);
    EXPECT_EQ(1u, pushesOf("f20")) << "a file over quota is not pushed again";

    // Deleting the 90 bytes leaves room; the retry follows the deletion by
    // five seconds.
    const auto deleted = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.ok("remove f90")) << diagnostics(a);
    ASSERT_TRUE(a.ok("waitoverquota f20 false 60")) << diagnostics(a);
    EXPECT_GE(std::chrono::steady_clock::now() - deleted, std::chrono::milliseconds(4500));
    ASSERT_TRUE(a.ok("waitupload f20 " + waiting + " 60")) << diagnostics(a);
    EXPECT_EQ(2u, pushesOf("f20"));
    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, server().stop());
}

// The files in the demo account's folder of the server's storage, by size.
std::vector<uintmax_t> quotaStoredFileSizes(OvFileChannelTestServer& server)
{
    std::vector<uintmax_t> sizes;
    const std::filesystem::path folder = server.server().dataDirectory() + "/files/ov/40";
    // The service removes stored content while this walks: a file listed
    // and gone before its size is read is simply not counted.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        std::error_code entryError;
        if (!entry.is_regular_file(entryError))
            continue;
        const uintmax_t size = entry.file_size(entryError);
        if (!entryError)
            sizes.push_back(size);
    }
    return sizes;
}

// The service removes stored content on a task of its own, after the
// removal answered: polled until it has.
template <class Condition>
bool quotaRemovalEventually(Condition condition)
{
    return ovTestPollUntil(condition);
}

TEST_F(OvFileQuotaEndToEndTest, ARemovedFileLeavesTheServiceStorageAndEveryClientsUsage)
{
    startServer(1 << 20);
    OvTestClient a(server(), kQuotaClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    ASSERT_FALSE(keyOf(a.command("pushfile big " + writeFile("big", 300000) + " 60")).empty()) << diagnostics(a);
    ASSERT_FALSE(keyOf(a.command("pushfile other " + writeFile("other", 100000) + " 60")).empty()) << diagnostics(a);
    ASSERT_FALSE(keyOf(a.command("pushfile small " + writeFile("small", 2000) + " 60")).empty()) << diagnostics(a);
    ASSERT_TRUE(a.ok("waitquota 402000 30")) << a.command("quota").back() << diagnostics(a);
    const std::vector<uintmax_t> before = quotaStoredFileSizes(*m_server);
    EXPECT_EQ(1, std::count(before.begin(), before.end(), uintmax_t{300000})) << diagnostics(a);

    // Removed here: the service's figure, the one this computer holds and
    // the stored bytes all lose the file.
    ASSERT_TRUE(a.ok("remove big")) << diagnostics(a);
    EXPECT_TRUE(a.ok("waitquota 102000 30")) << a.command("quota").back() << diagnostics(a);
    EXPECT_TRUE(quotaRemovalEventually([&] {
        const std::vector<uintmax_t> sizes = quotaStoredFileSizes(*m_server);
        return std::count(sizes.begin(), sizes.end(), uintmax_t{300000}) == 0;
    })) << diagnostics(a);

    // A computer set up afresh reads the same; a file it removes leaves the
    // first computer's figure too.
    OvTestClient fresh(server(), kQuotaClientRestartDelayMs);
    ASSERT_TRUE(fresh.start()) << fresh.log();
    EXPECT_TRUE(fresh.ok("waitquota 102000 30")) << fresh.command("quota").back();
    ASSERT_TRUE(fresh.ok("wait other 60")) << fresh.log();
    ASSERT_TRUE(fresh.ok("remove other")) << fresh.log();
    EXPECT_TRUE(fresh.ok("waitquota 2000 30")) << fresh.command("quota").back();
    EXPECT_TRUE(a.ok("waitquota 2000 30")) << a.command("quota").back() << diagnostics(a);
    EXPECT_TRUE(quotaRemovalEventually([&] {
        const std::vector<uintmax_t> sizes = quotaStoredFileSizes(*m_server);
        return std::count(sizes.begin(), sizes.end(), uintmax_t{100000}) == 0;
    })) << diagnostics(a);
    const std::vector<uintmax_t> after = quotaStoredFileSizes(*m_server);
    EXPECT_EQ(1, std::count(after.begin(), after.end(), uintmax_t{2000})) << "the file kept stays";
    EXPECT_EQ(0, fresh.quit()) << fresh.log();

    // And after a restart.
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_TRUE(a.start()) << a.log();
    EXPECT_EQ("ok usage=2000 limit=1048576", a.command("quota").back());
    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, server().stop());
}

// The service keeps a file's current version and five older ones; the
// stored bytes of the versions it prunes from the history go too, while the
// account's figure stays that of the current version.
TEST_F(OvFileQuotaEndToEndTest, PrunedVersionsLeaveTheServiceStorage)
{
    startServer(1 << 20);
    OvTestClient a(server(), kQuotaClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    // Sizes tell the versions' stored files apart.
    constexpr int kVersions = 9;
    auto sizeOf = [](int version) { return uintmax_t(1000 + version); };
    for (int version = 1; version <= kVersions; ++version) {
        const std::string local = "v" + std::to_string(version);
        ASSERT_FALSE(keyOf(a.command("pushfile f " + writeFile(local, int64_t(sizeOf(version))) + " 60")).empty())
            << diagnostics(a);
    }
    ASSERT_TRUE(a.ok("waitquota " + std::to_string(sizeOf(kVersions)) + " 30")) << a.command("quota").back()
                                                                                 << diagnostics(a);
    auto stored = [&] {
        std::vector<uintmax_t> sizes = quotaStoredFileSizes(*m_server);
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    };
    std::vector<uintmax_t> kept;
    for (int version = kVersions - 5; version <= kVersions; ++version)
        kept.push_back(sizeOf(version));
    EXPECT_TRUE(quotaRemovalEventually([&] { return stored() == kept; }))
        << ::testing::PrintToString(stored()) << diagnostics(a);
    EXPECT_EQ("ok usage=" + std::to_string(sizeOf(kVersions)) + " limit=1048576", a.command("quota").back());
    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, server().stop());

    // What the service's record still lists is what its storage holds.
    OvFileGroup group = m_server->storedGroup(L"/ov/40/f");
    std::vector<uintmax_t> listed;
    group.forEachFileInfo([&](const OvString&, OvFileInfo& info) {
        if (info.isPresentOnServer())
            listed.push_back(uintmax_t(info.getTotalSize()));
        return true;
    });
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(kept, listed);
}

// A version whose content another group is still to copy keeps it when its
// group goes only while that group waits for it: a destination gone before
// the source lets the content go with the source, and one that goes after
// takes it along, so no stored content outlives every group that needs it.
TEST_F(OvFileQuotaEndToEndTest, ContentKeptForACopyGoesWithTheLastGroupThatNeedsIt)
{
    struct Row {
        const char* name;
        bool destinationFirst;
    };
    for (const Row& row : {Row{"the copy's group removed first", true}, Row{"the source removed first", false}}) {
        SCOPED_TRACE(row.name);
        m_server = std::make_unique<OvFileChannelTestServer>();
        OvSeededVersion source{L"!1_1", 10, 10, true, false, true};
        source.copyDestination = L"/ov/40/dst";
        OvSeededVersion copy{L"!1_1", -1, 10, false};
        copy.sourceDsId = L"/ov/40/src";
        m_server->seed({{L"/ov/40/src", {source}}, {L"/ov/40/dst", {copy}}});
        const std::string sourceFile = m_server->storedFile(L"/ov/40/src", L"!1_1");
        ASSERT_TRUE(std::filesystem::exists(sourceFile));
        ASSERT_TRUE(server().start()) << server().output();
        OvTestClient a(server(), kQuotaClientRestartDelayMs);
        ASSERT_TRUE(a.start()) << a.log();
        ASSERT_TRUE(a.ok("wait /ov/40/src 60")) << diagnostics(a);
        ASSERT_TRUE(a.ok("wait /ov/40/dst 60")) << diagnostics(a);
        if (row.destinationFirst) {
            ASSERT_TRUE(a.ok("remove /ov/40/dst")) << diagnostics(a);
            ASSERT_TRUE(a.ok("remove /ov/40/src")) << diagnostics(a);
            ASSERT_TRUE(server().waitForOutput("stored content of /ov/40/src removed: 1 files, 0 kept"))
                << diagnostics(a);
        } else {
            ASSERT_TRUE(a.ok("remove /ov/40/src")) << diagnostics(a);
            ASSERT_TRUE(server().waitForOutput("stored content of /ov/40/src removed: 0 files, 1 kept"))
                << diagnostics(a);
            EXPECT_TRUE(std::filesystem::exists(sourceFile)) << "the copy still waits for it";
            ASSERT_TRUE(a.ok("remove /ov/40/dst")) << diagnostics(a);
            ASSERT_TRUE(server().waitForOutput("stored content of /ov/40/dst removed: 1 files, 0 kept"))
                << diagnostics(a);
        }
        EXPECT_FALSE(std::filesystem::exists(sourceFile)) << diagnostics(a);
        EXPECT_EQ(0, a.quit()) << a.log();
        EXPECT_EQ(0, server().stop());
    }
}

// Another account's removal never reaches the demo account's stored
// content, whatever storage keys its records carry.
TEST_F(OvFileQuotaEndToEndTest, RemovingAGroupWithForeignStorageKeysLeavesOthersContent)
{
    m_server = std::make_unique<OvFileChannelTestServer>();
    m_server->seedForeignKeys({}, true, 10);
    ASSERT_TRUE(server().start()) << server().output();
    OvTestClient bob(server(), kQuotaClientRestartDelayMs);
    bob.setAccount(1);
    ASSERT_TRUE(bob.start()) << bob.log();
    ASSERT_TRUE(bob.ok("wait /ov/41/evil 60")) << diagnostics(bob);
    ASSERT_TRUE(bob.ok("remove /ov/41/evil")) << diagnostics(bob);
    ASSERT_TRUE(server().waitForOutput("stored content of /ov/41/evil removed:")) << diagnostics(bob);
    EXPECT_EQ(0, bob.quit()) << bob.log();
    m_server->stopServer();
    m_server->expectNotReadNorChanged();
}

TEST_F(OvFileQuotaEndToEndTest, AnUnlimitedQuotaTakesAnyFile)
{
    startServer(OvResourceRecord::kUnlimited);
    OvTestClient a(server(), kQuotaClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    const std::string key = keyOf(a.command("pushfile big " + writeFile("big", 1024 * 1024) + " 60"));
    ASSERT_FALSE(key.empty()) << diagnostics(a);
    EXPECT_EQ(std::string::npos, server().output().find("Quota exceeded"));
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_EQ(0, server().stop());
    OvFileGroup stored = m_server->storedGroup(L"/ov/40/big");
    const OvFileInfo* info = stored.getFileInfo(ovFromOsString(key));
    ASSERT_NE(nullptr, info);
    EXPECT_TRUE(info->isPresentOnServer());
    EXPECT_EQ(1024 * 1024, info->getTotalSize());
}

} // namespace
