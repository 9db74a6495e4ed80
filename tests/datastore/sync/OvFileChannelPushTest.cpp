// Pushes from this process to ovserver: a client file channel (with
// progress, as the sync manager makes it) announces versions whose local
// copies are files in a temp directory, answers the server's pulls from
// them, and logs each push's outcome; the server's record and stored bytes
// are read from its volume once it has stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include "OvAuditDump.h"
#include "OvConnection.h"
#include "OvCountdown.h"
#include "OvFileChanStatus.h"
#include "OvFileChannel.h"
#include "OvFileChannelTestServer.h"
#include "OvFileMsg.h"
#include "OvFileTransferTestUtil.h"
#include "OvLoginInfo.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvMessageHeader.h"
#include "OvResourceMetrics.h"
#include "OvResponseHandler.h"
#include "OvTestLogCapture.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"

namespace {

constexpr int64_t kPushMiB = 1024 * 1024;
#if defined(OV_SANITIZER_BUILD)
constexpr int64_t kPushLargeSize = 8 * kPushMiB;
#else
constexpr int64_t kPushLargeSize = 32 * kPushMiB;
#endif

class FileChannelPushTest : public OvFileTransferTest, public OvFileChannelTestServer {
protected:
    FileChannelPushTest() = default;
    explicit FileChannelPushTest(OvTestServer::Options options) : OvFileChannelTestServer(std::move(options)) {}

    void TearDown() override
    {
        closeChannel();
        OvFileTransferTest::TearDown();
    }

    // The client's file channel on the running server, open, on a
    // connection of its own (a fresh login: a refused one is not tried
    // again), logged in as the server's account of that index, or with
    // the login given.
    bool open(size_t account = 0) { return open(server().login(account)); }
    bool open(const OvLoginInfo& login)
    {
        closeChannel();
        m_opened = std::make_unique<OvFileChannelOpened>();
        m_channel = std::make_unique<OvFileChannel>(true);
        m_channel->registerStatusListener(m_opened.get());
        m_connection = m_client.openChannel(server(), m_client.makeLogin(login), *m_channel);
        if (!m_connection)
            return false;
        return m_opened->opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60));
    }
    void closeChannel()
    {
        if (!m_channel)
            return;
        m_channel->removeStatusListener(m_opened.get());
        m_channel.reset();
        m_connection = OvConnectionRef();
    }

    // A local copy of count bytes of the pattern (one byte flipped when
    // asked) in the temp directory.
    OvString localCopy(const std::string& name, int64_t count, bool flipped = false)
    {
        std::string bytes = ovFilePatternBytes(count);
        if (flipped && !bytes.empty())
            bytes[bytes.size() / 2] ^= 0x20;
        std::ofstream(m_dir.file(name), std::ios::binary | std::ios::trunc) << bytes;
        return keyOf(name);
    }

    // Pushes the version of total bytes whose local copy is at storageKey,
    // announcing the hash of hashed bytes of the pattern (-1: no hash).
    void push(const OvString& group, const OvString& key, const OvString& storageKey, int64_t total, int64_t hashed,
              OvFileChannel* channel = nullptr)
    {
        auto info = std::make_unique<OvFileInfo>();
        info->setStorageKey(storageKey);
        info->setTotalSize(total);
        info->setLocalSize(total);
        info->setHaveLocalCopy(true);
        (channel ? channel : m_channel.get())
            ->initiateUpload(OvPath(group), key, std::move(info), hashed < 0 ? nullptr : ovFilePatternHash(hashed));
    }

    // The version as the stopped server holds it.
    OvFileInfo serverVersion(const OvString& group, const OvString& key)
    {
        OvFileGroup stored = storedGroup(group);
        const OvFileInfo* info = stored.getFileInfo(key);
        return info ? *info : OvFileInfo();
    }

    static OvString outcome(const wchar_t* group, const wchar_t* key, uint32_t status, const OvString& text)
    {
        const OvString version = OvString(group) + L":" + key;
        if (status == 0)
            return L"completed upload of file " + version;
        if (status == 6)
            return L"file upload unnecessary due to hash match " + version;
        return L"file push for " + version + L" failed with status " + std::to_wstring(status) + L" (" +
               OvFileChanStatus::statusText(status) + L") : " + text;
    }

    OvTestServerClient m_client;
    std::unique_ptr<OvFileChannelOpened> m_opened;
    std::unique_ptr<OvFileChannel> m_channel;
    OvConnectionRef m_connection;
};

// A push that announces no hash gets the hash of the bytes held recorded
// all the same, so that every later download of them is checked.
TEST_F(FileChannelPushTest, PushesPullOnlyTheMissingBytesAndRecordTheVerifiedHash)
{
    struct Case {
        const char* name;
        const wchar_t* group;
        int64_t held;  // on the server before the push (-1: no stored file)
        int64_t total;
        int64_t pullOffset; // -1: no pull
        int64_t pullCount;
        uint32_t status;
        bool announced = true; // the push carries the hash
    };
    // A pull of 1 MiB or more is written behind the connection in batches
    // of 256 KiB, at most 4 MiB waiting, and from 4 MiB on hashed by a
    // thread that reads the file behind the writer: sizes on either side of
    // each, and a held prefix that the written-behind bytes follow.
    const std::vector<Case> cases = {
        {"empty", L"/ov/40/empty", -1, 0, 0, 0, 0},
        {"nothing held", L"/ov/40/fresh", -1, kPushLargeSize, 0, kPushLargeSize, 0},
        {"60 of 100 held", L"/ov/40/partial", 60, 100, 60, 40, 0},
        {"all held", L"/ov/40/held", 100, 100, -1, 0, 6},
        {"just under 1 MiB", L"/ov/40/under", -1, kPushMiB - 1, 0, kPushMiB - 1, 0},
        {"1 MiB", L"/ov/40/one", -1, kPushMiB, 0, kPushMiB, 0},
        {"a batch and a byte over 1 MiB", L"/ov/40/batch", -1, kPushMiB + 256 * 1024 + 1, 0,
         kPushMiB + 256 * 1024 + 1, 0},
        {"over 4 MiB", L"/ov/40/four", -1, 4 * kPushMiB + 32 * 1024 + 7, 0, 4 * kPushMiB + 32 * 1024 + 7, 0},
        {"5 MiB after 1 MiB held", L"/ov/40/tail", kPushMiB + 3, 6 * kPushMiB + 5, kPushMiB + 3, 5 * kPushMiB + 2,
         0},
        {"no hash, pulled", L"/ov/40/nohash", -1, 5000, 0, 5000, 0, false},
        {"no hash, over 4 MiB", L"/ov/40/nohashfour", -1, 5 * kPushMiB, 0, 5 * kPushMiB, 0, false},
        {"no hash, 60 of 100 held", L"/ov/40/nohashpartial", 60, 100, 60, 40, 0, false},
        {"no hash, all held", L"/ov/40/nohashheld", 100, 100, -1, 0, 6, false},
    };
    std::vector<std::pair<OvString, std::vector<OvSeededVersion>>> groups;
    for (const Case& c : cases)
        groups.push_back({c.group, {{L"!1_1", c.held, c.total, false}}});
    seed(groups);
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTestLogCapture log(OvFileChannel::s_plog, 10);
        push(c.group, L"!1_1", localCopy(c.name, c.total), c.total, c.announced ? c.total : -1);
        ASSERT_TRUE(log.waitForCount(outcome(c.group, L"!1_1", c.status, L""), 1)) << server().output();
        const OvString pulled = L"Received GET request for file " + OvString(c.group) + L":!1_1, ";
        EXPECT_EQ(c.pullOffset >= 0, log.contains(pulled));
        if (c.pullOffset >= 0) {
            EXPECT_TRUE(log.contains(pulled + L"at offset " + std::to_wstring(c.pullOffset) + L", requested size " +
                                     std::to_wstring(c.pullCount)));
        }
        EXPECT_FALSE(m_channel->isUploading(OvPath(c.group), L"!1_1"));
    }
    ASSERT_NO_FATAL_FAILURE(stopServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OvFileInfo stored = serverVersion(c.group, L"!1_1");
        EXPECT_TRUE(stored.isPresentOnServer());
        EXPECT_TRUE(stored.haveLocalCopy());
        EXPECT_EQ(c.total, stored.getLocalSize());
        ASSERT_NE(nullptr, stored.getFileHashEx());
        EXPECT_EQ(ovFilePatternHash(c.total)->getData(), stored.getFileHashEx()->getData());
        EXPECT_TRUE(serverBytes(stored) == ovFilePatternBytes(c.total));
    }
}

TEST_F(FileChannelPushTest, HostileOrMismatchedPushesAreRefusedAndNothingIsMarkedPresent)
{
    struct Case {
        const char* name;
        const wchar_t* group;
        const wchar_t* key;
        bool flippedCopy; // the bytes sent differ from the announced hash
        uint32_t status;
        const wchar_t* text;
        int64_t size = 100;
    };
    const std::vector<Case> cases = {
        {"no such version", L"/ov/40/a", L"!1_9", false, 3, L"invalid group key"},
        {"empty key", L"/ov/40/a", L"", false, 3, L"invalid group key"},
        {"no such group", L"/ov/40/none", L"!1_1", false, 3, L"file info not found"},
        {"not a file group", L"/ov/40/contact", L"!1_1", false, 3, L"invalid or corrupt file group"},
        {"another account's group", L"/ov/41/b", L"!1_1", false, 2, L"access denied"},
        {"replicated version", L"/ov/40/replica", L"!1_1", false, 3, L"replicated file"},
        {"already uploaded", L"/ov/40/done", L"!1_1", false, 3, L"already uploaded"},
        {"forged hash, bytes pulled", L"/ov/40/a", L"!1_1", true, 7, L"unexpected / conflicting file data"},
        {"forged hash, bytes held", L"/ov/40/held", L"!1_1", true, 7, L"unexpected / conflicting file data"},
        // Written behind the connection and hashed behind the writer.
        {"forged hash, 5 MiB pulled", L"/ov/40/big", L"!1_1", true, 7, L"unexpected / conflicting file data",
         5 * kPushMiB},
    };
    seed({{L"/ov/40/a", {{L"!1_1", -1, 100, false}}},
          {L"/ov/40/big", {{L"!1_1", -1, 5 * kPushMiB, false}}},
          {L"/ov/41/b", {{L"!1_1", -1, 100, false}}},
          {L"/ov/40/replica", {{L"!1_1", -1, 100, false, false, false, L"/ov/40/a"}}},
          {L"/ov/40/done", {{L"!1_1", 100, 100, true, false, true}}},
          {L"/ov/40/held", {{L"!1_1", 100, 100, false, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTestLogCapture log(OvFileChannel::s_plog, 10);
        // The pattern's hash, and a local copy with one byte flipped when the
        // case forges the hash.
        push(c.group, c.key, localCopy("copy", c.size, c.flippedCopy), c.size, c.size);
        ASSERT_TRUE(log.waitForCount(outcome(c.group, c.key, c.status, c.text), 1)) << server().output();
    }
    ASSERT_NO_FATAL_FAILURE(stopServer());
    for (const wchar_t* group : {L"/ov/40/a", L"/ov/40/big", L"/ov/41/b", L"/ov/40/replica", L"/ov/40/held"}) {
        SCOPED_TRACE(ovToOsString(group));
        const OvFileInfo stored = serverVersion(group, L"!1_1");
        EXPECT_FALSE(stored.isPresentOnServer());
        EXPECT_EQ(nullptr, stored.getFileHashEx());
    }
    // The conflicting bytes are gone, pulled or held.
    for (const wchar_t* group : {L"/ov/40/a", L"/ov/40/big", L"/ov/40/held"}) {
        const OvFileInfo stored = serverVersion(group, L"!1_1");
        EXPECT_TRUE(stored.getStorageKey().empty()) << ovToOsString(group);
        EXPECT_EQ(std::string(), serverBytes(stored));
    }
}

// bob's versions name stored files that are not his: a resumed push would
// size, append to and on a mismatch delete them. Each push is refused and
// nothing is written, appended or deleted, inside or outside the data
// directory.
TEST_F(FileChannelPushTest, AResumedPushTakesUpOnlyAStoredFileOfTheGroupsOwner)
{
    const std::vector<OvForeignKey> keys = seedForeignKeys({}, false, 4);
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open(bobLogin())) << server().output();
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i].name);
        const OvString key = L"!1_" + std::to_wstring(i + 1);
        OvTestLogCapture log(OvFileChannel::s_plog, 10);
        push(L"/ov/41/evil", key, localCopy("copy", 10), 10, 10);
        ASSERT_TRUE(log.waitForCount(outcome(L"/ov/41/evil", key.c_str(), 3, L"file not available"), 1))
            << server().output();
        EXPECT_FALSE(log.contains(L"Received GET request for file /ov/41/evil:" + key));
    }
    ASSERT_NO_FATAL_FAILURE(stopServer());
    expectNotReadNorChanged();
    // bob's folder holds only the FIFO the test made.
    std::vector<std::string> held;
    for (const auto& entry : std::filesystem::directory_iterator(bobFolder()))
        held.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"fifo.!1_1"}, held);
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i].name);
        const OvFileInfo stored = serverVersion(L"/ov/41/evil", L"!1_" + std::to_wstring(i + 1));
        EXPECT_FALSE(stored.isPresentOnServer());
        EXPECT_FALSE(stored.haveLocalCopy());
    }
}

TEST_F(FileChannelPushTest, APullTheClientCannotServeEndsThePushWithItsText)
{
    seed({{L"/ov/40/a", {{L"!1_1", -1, 100, false}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    OvTestLogCapture log(OvFileChannel::s_plog, 10);
    const OvString gone = localCopy("gone", 100);
    ASSERT_TRUE(server().freeze());
    push(L"/ov/40/a", L"!1_1", gone, 100, 100);
    // Hashed and announced, then deleted before the server pulls.
    storeBytes("gone", -1);
    server().thaw();
    ASSERT_TRUE(log.waitForCount(outcome(L"/ov/40/a", L"!1_1", 4, L"file not found"), 1)) << server().output();
    // The version left the upload set; a pull for it now is refused.
    EXPECT_FALSE(m_channel->isUploading(OvPath(L"/ov/40/a"), L"!1_1"));

    // Pushed again with the file back: it completes.
    push(L"/ov/40/a", L"!1_1", localCopy("gone", 100), 100, 100);
    ASSERT_TRUE(log.waitForCount(outcome(L"/ov/40/a", L"!1_1", 0, L""), 1)) << server().output();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    EXPECT_TRUE(serverVersion(L"/ov/40/a", L"!1_1").isPresentOnServer());
}

TEST_F(FileChannelPushTest, ASecondPushOfAVersionUnderWayIsRefusedAndTheFirstCompletes)
{
    seed({{L"/ov/40/a", {{L"!1_1", -1, 100, false}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    OvTestLogCapture log(OvFileChannel::s_plog, 10);
    const OvString copy = localCopy("copy", 100);
    ASSERT_TRUE(server().freeze());
    push(L"/ov/40/a", L"!1_1", copy, 100, 100);
    push(L"/ov/40/a", L"!1_1", copy, 100, 100);
    server().thaw();
    ASSERT_TRUE(log.waitForCount(outcome(L"/ov/40/a", L"!1_1", 3, L"in progress"), 1)) << server().output();
    ASSERT_TRUE(log.waitForCount(outcome(L"/ov/40/a", L"!1_1", 0, L""), 1)) << server().output();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    const OvFileInfo stored = serverVersion(L"/ov/40/a", L"!1_1");
    EXPECT_TRUE(stored.isPresentOnServer());
    EXPECT_TRUE(serverBytes(stored) == ovFilePatternBytes(100));
}

// The client may push one version on two of its connections at once (a
// cancelled upload whose pull was under way, and the same version queued
// again on another lane): the service serves one of them and asks the other
// to come back later, so that two transfers never write one stored file.
TEST_F(FileChannelPushTest, APushOfAVersionUnderWayOnAnotherConnectionIsPutOffAndTheFirstCompletes)
{
    seed({{L"/ov/40/a", {{L"!1_1", -1, 100, false}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    // Declared first, the connection goes after the channel, as the fixture's.
    OvConnectionRef secondConnection;
    OvFileChannelOpened secondOpened;
    OvFileChannel second(true);
    second.registerStatusListener(&secondOpened);
    secondConnection = m_client.openChannel(server(), m_client.makeLogin(server().login(0)), second);
    ASSERT_TRUE(secondConnection);
    ASSERT_TRUE(secondOpened.opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
    OvTestLogCapture log(OvFileChannel::s_plog, 10);
    const OvString copy = localCopy("copy", 100);
    ASSERT_TRUE(server().freeze());
    push(L"/ov/40/a", L"!1_1", copy, 100, 100);
    push(L"/ov/40/a", L"!1_1", copy, 100, 100, &second);
    server().thaw();
    ASSERT_TRUE(log.waitForCount(outcome(L"/ov/40/a", L"!1_1", 0, L""), 1)) << server().output();
    ASSERT_TRUE(log.waitForCount(outcome(L"/ov/40/a", L"!1_1", 4, L"in progress on another connection"), 1))
        << server().output();
    second.removeStatusListener(&secondOpened);
    ASSERT_NO_FATAL_FAILURE(stopServer());
    const OvFileInfo stored = serverVersion(L"/ov/40/a", L"!1_1");
    EXPECT_TRUE(stored.isPresentOnServer());
    EXPECT_TRUE(serverBytes(stored) == ovFilePatternBytes(100));
    const std::vector<OvString> logged = log.messages();
    EXPECT_EQ(1, std::count(logged.begin(), logged.end(), outcome(L"/ov/40/a", L"!1_1", 0, L"")));
}

TEST_F(FileChannelPushTest, TwoVersionsOfOneLocalFileKeepAStorageKeyEntryEach)
{
    seed({{L"/ov/40/a", {{L"!1_1", -1, 100, false}}}, {L"/ov/40/b", {{L"!1_1", -1, 100, false}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    OvTestLogCapture log(OvFileChannel::s_plog, 10);
    const OvString copy = localCopy("copy", 100);
    ASSERT_TRUE(server().freeze());
    push(L"/ov/40/a", L"!1_1", copy, 100, 100);
    push(L"/ov/40/b", L"!1_1", copy, 100, 100);
    // Logged under the channel lock, which the dump then waits for.
    ASSERT_TRUE(log.waitForCount(L"addInfoToUploadSet: /ov/40/b:!1_1", 1));
    {
        OvAuditDump dump;
        ASSERT_TRUE(dump.begin(m_dir.wfile("audit.xml")));
        m_channel->dumpState(dump);
    }
    server().thaw();
    const std::string xml = ovTestReadFile(m_dir.file("audit.xml"));
    EXPECT_NE(std::string::npos, xml.find("<upload_map size=\"2\"")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<storage_key_map size=\"2\"")) << xml;
    // Each push ends on its own; the first to end leaves the other's entry.
    ASSERT_TRUE(log.waitForCount(outcome(L"/ov/40/a", L"!1_1", 0, L""), 1)) << server().output();
    ASSERT_TRUE(log.waitForCount(outcome(L"/ov/40/b", L"!1_1", 0, L""), 1)) << server().output();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    for (const wchar_t* group : {L"/ov/40/a", L"/ov/40/b"}) {
        const OvFileInfo stored = serverVersion(group, L"!1_1");
        EXPECT_TRUE(stored.isPresentOnServer()) << ovToOsString(group);
        EXPECT_TRUE(serverBytes(stored) == ovFilePatternBytes(100));
    }
}

TEST_F(FileChannelPushTest, AConnectionCutDuringThePullLeavesNothingPresentAndTheNextPushCompletes)
{
    seed({{L"/ov/40/a", {{L"!1_1", -1, kPushLargeSize, false}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    const OvString copy = localCopy("copy", kPushLargeSize);
    int64_t arrived = -1;
    {
        OvTestLogCapture log(OvFileChannel::s_plog, 10);
        push(L"/ov/40/a", L"!1_1", copy, kPushLargeSize, kPushLargeSize);
        ASSERT_TRUE(log.waitForCount(L"uploadToServer: /ov/40/a:!1_1", 1)) << server().output();
        // Frozen, the server stops reading with most of the payload unsent;
        // it finds the connection gone when it reads again.
        ASSERT_TRUE(server().freeze());
        m_connection->closeWithoutRetry();
        server().thaw();
        const std::string cut = "upload of /ov/40/a:!1_1 cut short after ";
        ASSERT_TRUE(server().waitForOutput(cut)) << server().output();
        const std::string output = server().output();
        arrived = std::stoll(output.substr(output.find(cut) + cut.size()));
        EXPECT_FALSE(log.contains(L"completed upload of file"));
    }
    ASSERT_LT(arrived, kPushLargeSize);
    ASSERT_TRUE(open()) << server().output();
    OvTestLogCapture log(OvFileChannel::s_plog, 10);
    push(L"/ov/40/a", L"!1_1", copy, kPushLargeSize, kPushLargeSize);
    ASSERT_TRUE(log.waitForCount(outcome(L"/ov/40/a", L"!1_1", 0, L""), 1)) << server().output();
    // The second pull resumes after the bytes that arrived.
    EXPECT_TRUE(log.contains(L"Received GET request for file /ov/40/a:!1_1, at offset " + std::to_wstring(arrived) +
                             L", requested size " + std::to_wstring(kPushLargeSize - arrived)));
    ASSERT_TRUE(server().isRunning());
    ASSERT_NO_FATAL_FAILURE(stopServer());
    const OvFileInfo stored = serverVersion(L"/ov/40/a", L"!1_1");
    EXPECT_TRUE(stored.isPresentOnServer());
    EXPECT_TRUE(serverBytes(stored) == ovFilePatternBytes(kPushLargeSize));
}

// The client end of a file channel that announces a push and never answers
// the server's pull of it.
class SilentPusher : public OvMessageChannel {
public:
    ~SilentPusher() override { close(nullptr, false); }
    OvString getPeerObjectType() const override { return L"OvFileChannel"; }
    void handleOpened(OvConnection& connection) override
    {
        OvMessageChannel::handleOpened(connection);
        opened.countDown();
    }
    void recvMessage(OvMessage& message, OvConnection&) override
    {
        if (!message.getHeader().isResponse() && message.getHeader().m_strType == L"GetFile")
            pulled.countDown();
    }
    void push(const OvString& group, int64_t total)
    {
        const OvFileMsg request(OvPath(group), L"!1_1", 0, total, ovFilePatternHash(total));
        sendRequest(makeMessage(request, L"PushFile", 0, 0), nullptr, nullptr, true);
    }

    OvCountdown opened{1};
    OvCountdown pulled{1};
};

// Four accounts, each pushing into its own bucket: three with 100 bytes of
// file quota, the last unlimited.
class FileChannelPushQuotaTest : public FileChannelPushTest {
protected:
    FileChannelPushQuotaTest() : FileChannelPushTest(quotaOptions()) {}

    static OvTestServer::Options quotaOptions()
    {
        OvTestServer::Options options = OvFileChannelTestServer::options();
        options.accounts[0].fileQuota = 100;
        options.accounts[1].fileQuota = 100;
        options.accounts.push_back({"carol@example.org", "carol-secret", "Carol", 42, 1, 100});
        options.accounts.push_back({"dave@example.org", "dave-secret", "Dave", 43, 1, OvResourceRecord::kUnlimited});
        return options;
    }

    // How the push of the group's version ended, as the client logged it: 0
    // stored, 1 refused for quota, 4 its pull failed, -1 no answer.
    static int pushOutcome(const OvTestLogCapture& log, const OvString& group)
    {
        const OvString version = group + L":!1_1";
        const std::vector<OvString> ends = {L"completed upload of file " + version,
                                            L"file push for " + version + L" failed: quota exceeded",
                                            L"file push for " + version + L" failed with status 4 "};
        const OvString end = log.waitForAny(ends);
        for (size_t i = 0; i < ends.size(); ++i)
            if (end == ends[i])
                return std::vector<int>{0, 1, 4}[i];
        return -1;
    }

    // One push that loses its connection mid-pull.
    SilentPusher m_pusher;
};

// An accepted push holds its total size against the owner's quota until it
// is recorded or ends: pushes that arrive together are checked against the
// committed bytes and those under way, one that fails or loses its
// connection gives its bytes back, and an unlimited quota takes them all.
TEST_F(FileChannelPushQuotaTest, PushesUnderWayTogetherNeverStoreMoreThanTheQuota)
{
    enum class First { Completes, PullFails, ConnectionGoes };
    struct Case {
        const char* name;
        size_t account;
        // How the push of q1 ends; unless it completes, it is pushed alone
        // first, then q2 and q3 together.
        First first;
        // What becomes of q1, q2 and q3, 60 bytes each (see pushOutcome).
        std::vector<int> outcomes;
    };
    const std::vector<Case> cases = {
        {"three at once under 100", 0, First::Completes, {0, 1, 1}},
        {"the first pull fails, the next fits", 1, First::PullFails, {4, 0, 1}},
        {"the first connection goes mid-pull, the next fits", 2, First::ConnectionGoes, {-1, 0, 1}},
        {"unlimited, three at once", 3, First::Completes, {0, 0, 0}},
    };
    const auto group = [](const Case& c, int n) {
        return L"/ov/" + std::to_wstring(40 + c.account) + L"/q" + std::to_wstring(n);
    };
    std::vector<std::pair<OvString, std::vector<OvSeededVersion>>> groups;
    for (const Case& c : cases)
        for (int n = 1; n <= 3; ++n)
            groups.push_back({group(c, n), {{L"!1_1", -1, 60, false}}});
    seed(groups);
    ASSERT_TRUE(server().start()) << server().output();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTestLogCapture log(OvFileChannel::s_plog, 10);
        int together = 1;
        if (c.first == First::PullFails) {
            ASSERT_TRUE(open(c.account)) << server().output();
            ASSERT_TRUE(server().freeze());
            push(group(c, 1), L"!1_1", localCopy("gone", 60), 60, 60);
            // Announced, then deleted before the server pulls.
            storeBytes("gone", -1);
            server().thaw();
            ASSERT_EQ(4, pushOutcome(log, group(c, 1))) << server().output();
            together = 2;
        } else if (c.first == First::ConnectionGoes) {
            OvConnectionRef connection =
                m_client.openChannel(server(), m_client.makeLogin(server().login(c.account)), m_pusher);
            ASSERT_TRUE(connection);
            ASSERT_TRUE(m_pusher.opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
            m_pusher.push(group(c, 1), 60);
            ASSERT_TRUE(m_pusher.pulled.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60))) << server().output();
            connection->closeWithoutRetry();
            ASSERT_TRUE(server().waitForOutput("upload of " + ovToOsString(group(c, 1)) + ":!1_1 cut short"))
                << server().output();
            together = 2;
        }
        ASSERT_TRUE(open(c.account)) << server().output();
        // Sent while the server is stopped, read by it at once.
        ASSERT_TRUE(server().freeze());
        for (int n = together; n <= 3; ++n)
            push(group(c, n), L"!1_1", localCopy("copy" + std::to_string(n), 60), 60, 60);
        for (int n = together; n <= 3; ++n)
            ASSERT_TRUE(log.waitForCount(L"Sending file upload request for " + group(c, n), 1));
        server().thaw();
        for (int n = together; n <= 3; ++n)
            EXPECT_EQ(c.outcomes[n - 1], pushOutcome(log, group(c, n))) << ovToOsString(group(c, n));
    }
    ASSERT_NO_FATAL_FAILURE(stopServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int n = 1; n <= 3; ++n) {
            const OvFileInfo stored = serverVersion(group(c, n), L"!1_1");
            EXPECT_EQ(c.outcomes[n - 1] == 0, stored.isPresentOnServer()) << ovToOsString(group(c, n));
            if (c.outcomes[n - 1] == 0) {
                EXPECT_TRUE(serverBytes(stored) == ovFilePatternBytes(60));
            }
        }
    }
}

} // namespace
