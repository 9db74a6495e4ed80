// ovserver keeping its content in the storage service (the stand-in on
// loopback) as a provider of its "storage" section: clients push through it
// and download from it, identical content is matched within an account only,
// an account's storage preferences choose where its new files go, and bytes
// that do not match the client's announced hash end the push in a conflict.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "OvFileChannelTestServer.h"
#include "OvMerkleTreeFileHash.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvStoragePreferences.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestSha1.h"
#include "OvTestStorageService.h"

namespace {

// Not a whole number of hash blocks, so the last block is a short one.
constexpr int64_t kServiceFileSize = 300 * 1024 + 77;
constexpr int64_t kServicePartialSize = 100000;
constexpr int kServiceClientRestartDelayMs = 2000;

// Started before the server, whose configuration names its address.
struct OvStandInHolder {
    OvTestStorageService m_service;
};

// Where new files go without preferences: the service, or local storage
// (the service second, or not configured).
enum class OvServiceOrder { kServiceFirst, kLocalFirst, kNoService };

OvTestServer::Options serviceServerOptions(const OvTestStorageService& service, OvServiceOrder order,
                                           const std::string& logLevel, const std::string& deviceWaits = "")
{
    OvTestServer::Options options = OvFileChannelTestServer::options();
    options.logLevel = logLevel;
    if (!deviceWaits.empty())
        options.extraConfig += "  <http_device " + deviceWaits + "/>\n";
    if (order == OvServiceOrder::kNoService)
        return options;
    const std::string remote = "    <provider type=\"orvantide-storage-service\">\n"
                               "      <class name=\"basic-file\" href=\"" +
                               service.url("/class/basic-file") +
                               "\"/>\n"
                               "    </provider>\n";
    const std::string local = "    <provider type=\"local\"><path>@DATA_DIR@/files</path></provider>\n";
    options.extraConfig += "  <storage exceptions=\"true\">\n" +
                           (order == OvServiceOrder::kServiceFirst ? remote + local : local + remote) +
                           "  </storage>\n";
    return options;
}

std::unique_ptr<OvFileHash> serviceMerkleOf(const std::string& bytes)
{
    OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
    hasher.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return std::make_unique<OvMerkleTreeFileHash>(hasher.finish());
}

class OvStorageServiceEndToEndBase : public OvStandInHolder, public OvFileChannelTestServer {
protected:
    explicit OvStorageServiceEndToEndBase(OvServiceOrder order, const std::string& logLevel = "info",
                                          const std::string& deviceWaits = "")
        : OvFileChannelTestServer(serviceServerOptions(m_service, order, logLevel, deviceWaits))
    {
    }

    std::string diagnostics(const OvTestClient& client)
    {
        return "--- server\n" + server().output() + "--- client\n" + client.log() + "--- service\n" + m_service.log();
    }

    std::string writeServiceFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(m_files.file(name), std::ios::binary | std::ios::trunc) << bytes;
        return m_files.file(name);
    }

    static std::string keyOf(const std::vector<std::string>& answer)
    {
        const std::string& last = answer.back();
        return last.compare(0, 3, "ok ") == 0 ? last.substr(3) : std::string();
    }

    // The bytes the server holds for a version, wherever they are stored.
    std::string heldBytes(const OvFileInfo& info)
    {
        const std::string key = ovToOsString(info.getStorageKey());
        if (key.rfind("http://", 0) == 0)
            return m_service.blobBytes(key);
        return serverBytes(info);
    }

    // With the server stopped: the version is present with the hash and the
    // bytes of content.
    void expectHeld(const OvString& group, const std::string& key, const std::string& content)
    {
        SCOPED_TRACE(ovToOsString(group));
        OvFileGroup stored = storedGroup(group);
        const OvFileInfo* info = stored.getFileInfo(ovFromOsString(key));
        ASSERT_NE(nullptr, info);
        EXPECT_TRUE(info->isPresentOnServer());
        ASSERT_NE(nullptr, info->getFileHashEx());
        EXPECT_EQ(serviceMerkleOf(content)->getData(), info->getFileHashEx()->getData());
        EXPECT_EQ(OvTestSha1::of(content), OvTestSha1::of(heldBytes(*info)));
    }

    std::string storageKeyOf(const OvString& group, const std::string& key)
    {
        OvFileGroup stored = storedGroup(group);
        const OvFileInfo* info = stored.getFileInfo(ovFromOsString(key));
        return info ? ovToOsString(info->getStorageKey()) : std::string();
    }

    size_t requestCount(const std::string& method)
    {
        size_t n = 0;
        for (const auto& request : m_service.requests())
            n += request.method == method;
        return n;
    }

    // The service and the server running, the server's volume seeded with
    // the records given.
    void startWith(const std::vector<OvDatastoreObject*>& records)
    {
        ASSERT_TRUE(m_service.isRunning()) << m_service.log();
        seed({});
        seedObjects(records);
        ASSERT_TRUE(server().start()) << server().output();
    }

    const std::string m_content = ovFilePatternBytes(kServiceFileSize);
    OvTempDir m_files;
};

template <OvServiceOrder kOrder>
class OvServiceOrderFixture : public ::testing::Test, public OvStorageServiceEndToEndBase {
protected:
    OvServiceOrderFixture() : OvStorageServiceEndToEndBase(kOrder) {}
};

using OvStorageServiceEndToEndTest = OvServiceOrderFixture<OvServiceOrder::kServiceFirst>;

TEST_F(OvStorageServiceEndToEndTest, APushLandsInTheServiceAndAnotherComputerResumesItsDownloadWithRange)
{
    ASSERT_NO_FATAL_FAILURE(startWith({}));
    const std::string& content = m_content;
    OvTestClient a(server(), kServiceClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    const std::string key = keyOf(a.command("pushfile f " + writeServiceFile("f", content) + " 60"));
    ASSERT_FALSE(key.empty()) << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();

    // The second computer holds the first bytes already: it asks for the
    // rest, and the server reads the rest from the service.
    OvTestClient b(server(), kServiceClientRestartDelayMs);
    ASSERT_TRUE(b.start()) << b.log();
    ASSERT_TRUE(b.ok("waitgroups 1 60")) << diagnostics(b);
    ASSERT_TRUE(b.ok("waitupload f " + key + " 60")) << diagnostics(b);
    OvString partialKey;
    OvStorageManager::pathToStorageKey(
        OvPath(ovFromOsString(writeServiceFile("partial", content.substr(0, kServicePartialSize)))), partialKey);
    ASSERT_TRUE(b.ok("filelocal f " + ovToOsString(partialKey))) << diagnostics(b);
    ASSERT_TRUE(b.ok("download f " + key)) << diagnostics(b);
    ASSERT_TRUE(b.ok("waitdownload f " + key + " 60")) << diagnostics(b);
    EXPECT_EQ("ok local_size=" + std::to_string(kServiceFileSize) +
                  " have_local_copy=true sha1=" + OvTestSha1::of(content),
              b.command("localcopy f " + key).back());
    EXPECT_EQ(0, b.quit()) << b.log();
    ASSERT_NO_FATAL_FAILURE(stopServer());

    const std::string blob = storageKeyOf(L"/ov/40/f", key);
    ASSERT_EQ(0u, blob.rfind(m_service.url("/blob/"), 0)) << blob;
    expectHeld(L"/ov/40/f", key, content);
    bool ranged = false;
    for (const auto& request : m_service.requests())
        if (request.method == "GET" && blob.find(request.target) != std::string::npos)
            ranged = ranged || request.header("Range") == "bytes=" + std::to_string(kServicePartialSize) + "-";
    EXPECT_TRUE(ranged) << m_service.log();
}

TEST_F(OvStorageServiceEndToEndTest, IdenticalContentIsMatchedWithinItsAccountOnly)
{
    ASSERT_NO_FATAL_FAILURE(startWith({}));
    const std::string& content = m_content;
    OvTestClient a(server(), kServiceClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    const std::string first = keyOf(a.command("pushfile s0 " + writeServiceFile("s0", content) + " 60"));
    ASSERT_FALSE(first.empty()) << diagnostics(a);
    const std::string second = keyOf(a.command("pushfile s1 " + writeServiceFile("s1", content) + " 60"));
    ASSERT_FALSE(second.empty()) << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();
    // The same account's identical content: matched, nothing pulled.
    EXPECT_TRUE(server().waitForOutput("Avoided uploading file that was already present")) << server().output();
    EXPECT_EQ(std::string::npos, server().output().find(" of file /ov/40/s1:" + second)) << server().output();
    EXPECT_EQ(1u, requestCount("PUT"));

    // Another account knowing the same hash is not linked to those bytes: it
    // sends its own and gets a blob of its own.
    OvTestClient bob(server(), kServiceClientRestartDelayMs);
    bob.setAccount(1);
    ASSERT_TRUE(bob.start()) << bob.log();
    ASSERT_EQ("ok /ov/41", bob.command("path").back());
    const std::string third = keyOf(bob.command("pushfile t0 " + writeServiceFile("t0", content) + " 60"));
    ASSERT_FALSE(third.empty()) << diagnostics(bob);
    EXPECT_EQ(0, bob.quit()) << bob.log();
    EXPECT_TRUE(server().waitForOutput("Requesting " + std::to_string(kServiceFileSize) +
                                       " bytes from offset 0 of file /ov/41/t0:" + third))
        << server().output();
    EXPECT_EQ(2u, requestCount("PUT"));
    ASSERT_NO_FATAL_FAILURE(stopServer());

    expectHeld(L"/ov/40/s0", first, content);
    expectHeld(L"/ov/40/s1", second, content);
    expectHeld(L"/ov/41/t0", third, content);
    EXPECT_EQ(storageKeyOf(L"/ov/40/s0", first), storageKeyOf(L"/ov/40/s1", second));
    EXPECT_NE(storageKeyOf(L"/ov/40/s0", first), storageKeyOf(L"/ov/41/t0", third));
}

// Local storage first: only an owner whose storage preferences name the
// service gets its new files there.
using OvStoragePreferencesEndToEndTest = OvServiceOrderFixture<OvServiceOrder::kLocalFirst>;

TEST_F(OvStoragePreferencesEndToEndTest, NewFilesGoToTheProviderTheirOwnersPreferencesName)
{
    OvStoragePreferences prefs;
    prefs.setPath(OvPath(L"/ov/41/storage_prefs"));
    prefs.setNewFileProviderName(L"orvantide-storage-service");
    ASSERT_NO_FATAL_FAILURE(startWith({&prefs}));
    const std::string& content = m_content;
    OvTestClient a(server(), kServiceClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    const std::string demoKey = keyOf(a.command("pushfile p " + writeServiceFile("p", content) + " 60"));
    ASSERT_FALSE(demoKey.empty()) << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();
    OvTestClient bob(server(), kServiceClientRestartDelayMs);
    bob.setAccount(1);
    ASSERT_TRUE(bob.start()) << bob.log();
    const std::string bobKey = keyOf(bob.command("pushfile p " + writeServiceFile("q", content) + " 60"));
    ASSERT_FALSE(bobKey.empty()) << diagnostics(bob);
    EXPECT_EQ(0, bob.quit()) << bob.log();
    ASSERT_NO_FATAL_FAILURE(stopServer());

    EXPECT_EQ(0u, storageKeyOf(L"/ov/40/p", demoKey).rfind("file://", 0)) << storageKeyOf(L"/ov/40/p", demoKey);
    EXPECT_EQ(0u, storageKeyOf(L"/ov/41/p", bobKey).rfind(m_service.url("/blob/"), 0))
        << storageKeyOf(L"/ov/41/p", bobKey);
    expectHeld(L"/ov/40/p", demoKey, content);
    expectHeld(L"/ov/41/p", bobKey, content);
}

// The client's file changes between its hash and the server's pull: the
// bytes that arrive are not the announced content, so the push ends in a
// conflict (7) and nothing is marked present; the client drops its hash,
// hashes again and its next attempt uploads the new content. With the
// service the service refuses the bytes itself ("HASH MISMATCH"); with local
// storage the server's own check does.
class OvChangedFileEndToEndTest : public ::testing::TestWithParam<bool>, public OvStorageServiceEndToEndBase {
protected:
    OvChangedFileEndToEndTest()
        : OvStorageServiceEndToEndBase(GetParam() ? OvServiceOrder::kServiceFirst : OvServiceOrder::kNoService,
                                       "debug2")
    {
    }
};

TEST_P(OvChangedFileEndToEndTest, AFileChangedAfterItsHashIsRefusedAndItsNewContentUploaded)
{
    ASSERT_NO_FATAL_FAILURE(startWith({}));
    const std::string& before = m_content;
    std::string after = before;
    after[after.size() / 2] ^= 0x20;
    OvTestClient a(server(), kServiceClientRestartDelayMs, "debug2");
    ASSERT_TRUE(a.start()) << a.log();

    // Nothing can be stored at first: the client hashes the file and pushes
    // it, and the push fails with a temporary error, which keeps the hash.
    // The file changes, storage comes back, and the retry announces the old
    // hash for the new bytes.
    const std::string files = server().dataDirectory() + "/files";
    const std::string refusal = m_service.folder() + "/refuse-creates";
    if (GetParam()) {
        std::ofstream(refusal) << "";
    } else {
        std::filesystem::rename(files, files + ".held");
        std::ofstream(files) << "";
    }
    const std::string file = writeServiceFile("c", before);
    const std::string key = keyOf(a.command("addfile c " + file));
    ASSERT_FALSE(key.empty()) << diagnostics(a);
    ASSERT_TRUE(server().waitForOutput("sending push response 4 (")) << diagnostics(a);
    ASSERT_TRUE(a.ok("waithashed c " + key + " 60")) << diagnostics(a);
    writeServiceFile("c", after);
    if (GetParam()) {
        std::filesystem::remove(refusal);
    } else {
        std::filesystem::remove(files);
        std::filesystem::rename(files + ".held", files);
    }

    ASSERT_TRUE(a.ok("waitupload c " + key + " 120")) << diagnostics(a);
    EXPECT_NE(std::string::npos, a.log().find("erasing hash of /ov/40/c/" + key + " due to upload conflict"))
        << diagnostics(a);
    EXPECT_TRUE(server().waitForOutput(GetParam() ? "Server reported file data mismatch"
                                                  : "do not match the announced hash"))
        << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    expectHeld(L"/ov/40/c", key, after);
}

// The storage service stops answering in the middle of transfers. The
// server reads a download from it and writes a pull into it off its
// connections' threads, so other clients are served meanwhile.
class OvStalledServiceTest : public ::testing::Test, public OvStorageServiceEndToEndBase {
protected:
    // Waits longer than any hold here: the transfers must survive them.
    OvStalledServiceTest()
        : OvStorageServiceEndToEndBase(OvServiceOrder::kServiceFirst, "info",
                                       "read_wait_ms=\"120000\" write_wait_ms=\"120000\"")
    {
    }

    // Several times what a transfer buffers between the connection and the
    // service in either direction.
    const std::string m_large = ovFilePatternBytes(3 * 1024 * 1024 + 77);
};

TEST_F(OvStalledServiceTest, OtherClientsAreServedWhileTransfersWaitOnTheServiceAndBothThenComplete)
{
    ASSERT_NO_FATAL_FAILURE(startWith({}));
    OvTestClient a(server(), kServiceClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    const std::string stored = keyOf(a.command("pushfile big " + writeServiceFile("big", m_large) + " 60"));
    ASSERT_FALSE(stored.empty()) << diagnostics(a);
    OvTestClient b(server(), kServiceClientRestartDelayMs);
    ASSERT_TRUE(b.start()) << b.log();
    ASSERT_TRUE(b.ok("waitgroups 1 60")) << diagnostics(b);
    ASSERT_TRUE(b.ok("waitupload big " + stored + " 60")) << diagnostics(b);

    // One client's download and another's upload, each stuck on the service.
    m_service.hold("get");
    m_service.hold("put");
    ASSERT_TRUE(b.ok("download big " + stored)) << diagnostics(b);
    ASSERT_TRUE(m_service.waitHeld("get")) << diagnostics(b);
    std::string changed = m_large;
    changed[changed.size() / 3] ^= 0x5a;
    const std::string pushed = keyOf(a.command("addfile other " + writeServiceFile("other", changed)));
    ASSERT_FALSE(pushed.empty()) << diagnostics(a);
    ASSERT_TRUE(m_service.waitHeld("put")) << diagnostics(a);

    // A third client logs in and saves meanwhile; were a connection's thread
    // waiting on the service, this would wait for the holds.
    const auto begun = std::chrono::steady_clock::now();
    OvTestClient c(server(), kServiceClientRestartDelayMs);
    c.setAccount(1);
    ASSERT_TRUE(c.start()) << c.log();
    EXPECT_EQ("ok", c.command("save note 1").back()) << diagnostics(c);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30)) << diagnostics(c);
    EXPECT_EQ(0, c.quit()) << c.log();

    m_service.release("get");
    m_service.release("put");
    ASSERT_TRUE(b.ok("waitdownload big " + stored + " 60")) << diagnostics(b);
    EXPECT_EQ("ok local_size=" + std::to_string(m_large.size()) +
                  " have_local_copy=true sha1=" + OvTestSha1::of(m_large),
              b.command("localcopy big " + stored).back());
    ASSERT_TRUE(a.ok("waitupload other " + pushed + " 60")) << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();
    EXPECT_EQ(0, b.quit()) << b.log();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    expectHeld(L"/ov/40/other", pushed, changed);
}

// A read wait shorter than the hold: the download fails as a failed read of
// the stored file always has, with the connection closed.
class OvServiceReadWaitTest : public ::testing::Test, public OvStorageServiceEndToEndBase {
protected:
    OvServiceReadWaitTest()
        : OvStorageServiceEndToEndBase(OvServiceOrder::kServiceFirst, "info", "read_wait_ms=\"1000\"")
    {
    }
};

TEST_F(OvServiceReadWaitTest, ADownloadStalledPastTheReadWaitFailsItsTransfer)
{
    ASSERT_NO_FATAL_FAILURE(startWith({}));
    const std::string large = ovFilePatternBytes(1024 * 1024);
    OvTestClient a(server(), kServiceClientRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    const std::string stored = keyOf(a.command("pushfile big " + writeServiceFile("big", large) + " 60"));
    ASSERT_FALSE(stored.empty()) << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();
    OvTestClient b(server(), kServiceClientRestartDelayMs);
    ASSERT_TRUE(b.start()) << b.log();
    ASSERT_TRUE(b.ok("waitgroups 1 60")) << diagnostics(b);
    ASSERT_TRUE(b.ok("waitupload big " + stored + " 60")) << diagnostics(b);

    m_service.hold("get");
    ASSERT_TRUE(b.ok("download big " + stored)) << diagnostics(b);
    ASSERT_TRUE(m_service.waitHeld("get")) << diagnostics(b);
    ASSERT_TRUE(server().waitForOutput("bufferFile: read failed")) << diagnostics(b);
    const std::string copy = b.command("localcopy big " + stored).back();
    EXPECT_EQ(std::string::npos, copy.find("have_local_copy=true")) << copy;
    m_service.release("get");
    EXPECT_EQ(0, b.quit()) << b.log();
}

INSTANTIATE_TEST_SUITE_P(Storage, OvChangedFileEndToEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Service" : "Local";
                         });

} // namespace
