// Downloads into this process's storage from ovserver: a client file channel
// (with progress, as the sync manager makes it) asks for versions the test
// seeded on the server, writes them into a local storage folder, records
// the result in the group on a volume of this process and reports the
// outcome to the installed download listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <ace/OS_NS_sys_time.h>

#include "OvAuditDump.h"
#include "OvChannelStatusListener.h"
#include "OvConnection.h"
#include "OvCountdown.h"
#include "OvDatastoreSession.h"
#include "OvDownloadListener.h"
#include "OvFileChannel.h"
#include "OvFileChannelTestServer.h"
#include "OvFileTransferTestUtil.h"
#include "OvPlatformFile.h"
#include "OvSHA1FileHash.h"
#include "OvStorageManager.h"
#include "OvTask.h"
#include "OvTestLogCapture.h"
#include "OvTestServerClient.h"
#include "OvTestSha1.h"
#include "OvVolumeManager.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;
#if defined(OV_SANITIZER_BUILD)
constexpr int64_t kLargeSize = 16 * 1024 * 1024;
#else
constexpr int64_t kLargeSize = 100 * 1024 * 1024;
#endif

// Every outcome the channel reports, in order.
class RecordingDownloadListener : public OvDownloadListener {
public:
    struct Outcome {
        std::string kind; // "complete", "failed", "failed-path", "obsolete"
        OvString fileKey;
        bool fatal = false;
    };

    void notifyDownloadComplete(std::unique_ptr<OvFileGroup>, const OvString& fileKey) override
    {
        add({"complete", fileKey, false});
    }
    void notifyDownloadFailed(std::unique_ptr<OvFileGroup>, const OvString& fileKey, bool fatal) override
    {
        add({"failed", fileKey, fatal});
    }
    void notifyDownloadFailed(const OvPath&, const OvString& fileKey) override { add({"failed-path", fileKey, false}); }
    void notifyDownloadVersionObsolete(std::unique_ptr<OvFileGroup>, const OvString& fileKey,
                                       const OvFileInfo&) override
    {
        add({"obsolete", fileKey, false});
    }

    // The first n outcomes, waiting (generously) for them; fewer when they
    // did not come.
    std::vector<Outcome> wait(size_t n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_outcomes.size() >= n; });
        return m_outcomes;
    }
    std::vector<Outcome> all()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_outcomes;
    }

private:
    void add(const Outcome& outcome)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_outcomes.push_back(outcome);
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
};

class FileChannelDownloadTest : public OvFileTransferTest, public OvFileChannelTestServer {
protected:
    void SetUp() override
    {
        OvFileTransferTest::SetUp();
        auto volume = ovOpenTestVolume(OvTestDbKind::Memory, m_volumeDir, 7, false);
        m_volume = volume.get();
        OvVolumeManager* manager = OvVolumeManager::instance();
        manager->dropVolumes();
        manager->addVolume(std::move(volume), OvPath(L"/"));
        manager->mountVolume(OvPath(L"/"), m_volume);
        OvDownloadListener::install(&m_outcomes);
    }
    void TearDown() override
    {
        if (m_channel) {
            m_channel->removeStatusListener(&m_opened);
            m_channel.reset();
        }
        OvDownloadListener::install(nullptr);
        OvVolumeManager::instance()->dropVolumes();
        OvFileTransferTest::TearDown();
    }

    // The client's file channel on the running server, open.
    bool open()
    {
        m_channel = std::make_unique<OvFileChannel>(true);
        m_channel->registerStatusListener(&m_opened);
        if (!m_client.openChannel(server(), m_login, *m_channel))
            return false;
        return m_opened.opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60));
    }

    // The client's record of version key of "/ov/40/a": total bytes of the
    // pattern, hashed (unless hashed is false), stored under the local file
    // name with localSize recorded (no name: no storage key).
    std::unique_ptr<OvFileGroup> clientGroup(const OvString& key, int64_t total, const std::string& name = "",
                                             int64_t localSize = -1, bool hashed = true)
    {
        auto group = makeGroup(key, name.empty() ? OvString() : keyOf(name), total, localSize);
        group->setPath(OvPath(L"/ov/40/a"));
        if (hashed) {
            const std::unique_ptr<OvFileHash> hash = ovFilePatternHash(total);
            group->getFileInfo(key)->setFileHashEx(hash.get());
        }
        EXPECT_EQ(0, m_session->saveObject(*group, 0));
        return group;
    }

    // The version as the client's volume holds it now.
    OvFileInfo savedVersion(const OvString& key)
    {
        std::unique_ptr<OvDatastoreObject> object;
        EXPECT_EQ(0, m_session->getObject(object, OvPath(L"/ov/40/a")));
        auto* group = dynamic_cast<OvFileGroup*>(object.get());
        const OvFileInfo* info = group ? group->getFileInfo(key) : nullptr;
        return info ? *info : OvFileInfo();
    }

    // A transfer of "!1_1" cut short: reported once as the partial download
    // it is, its recorded local size exactly what its stored file holds, a
    // prefix of the version's bytes.
    void expectCutShort(const std::vector<RecordingDownloadListener::Outcome>& outcomes, int64_t total,
                        OvFileInfo& partial)
    {
        ASSERT_EQ(1u, outcomes.size());
        EXPECT_EQ("failed-path", outcomes[0].kind);
        partial = savedVersion(L"!1_1");
        EXPECT_FALSE(partial.haveLocalCopy());
        const std::string held = storedBytes(partial);
        EXPECT_GT(partial.getLocalSize(), 0);
        EXPECT_LT(partial.getLocalSize(), total);
        EXPECT_EQ(partial.getLocalSize(), static_cast<int64_t>(held.size()));
        EXPECT_TRUE(held == ovFilePatternBytes(total).substr(0, held.size()));
    }

    std::string storedBytes(const OvFileInfo& info)
    {
        OvPath path;
        OvStorageManager::storageKeyToPath(info.getStorageKey(), path);
        std::ifstream in(ovToOsString(path.getPath()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    OvTempDir m_volumeDir;
    OvLocalVolume* m_volume = nullptr;
    RecordingDownloadListener m_outcomes;
    OvTestServerClient m_client;
    OvTestServerClient::Login m_login{server().login()};
    // A refused login is not tried again: a second connection has its own.
    OvTestServerClient::Login m_login2{server().login()};
    OvFileChannelOpened m_opened;
    std::unique_ptr<OvFileChannel> m_channel;
    std::unique_ptr<OvDatastoreSession> m_session = [] {
        auto session = std::make_unique<OvDatastoreSession>(static_cast<OvTaskManager*>(nullptr));
        OvAuthToken token;
        token.setRoles(OvAuthToken::ROLE_SUPERUSER);
        token.setAgentName(L"download test");
        session->open(token);
        return session;
    }();
};

TEST_F(FileChannelDownloadTest, VersionsArriveByteIdenticalAndAreMarkedHeld)
{
    const std::vector<int64_t> sizes = {0, kMiB, kLargeSize};
    seed({{L"/ov/40/a", {{L"!1_1", sizes[0], sizes[0], true}, {L"!1_2", sizes[1], sizes[1], true},
                      {L"!1_3", sizes[2], sizes[2], true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    const std::vector<OvString> keys = {L"!1_1", L"!1_2", L"!1_3"};
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        m_channel->initiateDownload(clientGroup(keys[i], sizes[i]), keys[i]);
        const auto outcomes = m_outcomes.wait(i + 1);
        ASSERT_EQ(i + 1, outcomes.size()) << server().output();
        EXPECT_EQ("complete", outcomes[i].kind);
        const OvFileInfo saved = savedVersion(keys[i]);
        EXPECT_TRUE(saved.haveLocalCopy());
        EXPECT_EQ(sizes[i], saved.getLocalSize());
        const std::string bytes = storedBytes(saved);
        EXPECT_EQ(sizes[i], static_cast<int64_t>(bytes.size()));
        EXPECT_TRUE(bytes == ovFilePatternBytes(sizes[i]));
    }
}

// The paths synced while a test watches, each with whether the version's
// record already said it was held at that moment.
struct SyncWatch {
    static OvDatastoreSession* session;
    static std::mutex lock;
    static std::vector<std::pair<std::string, bool>> synced;
    static void note(const std::string& path)
    {
        std::unique_ptr<OvDatastoreObject> object;
        session->getObject(object, OvPath(L"/ov/40/a"));
        auto* group = dynamic_cast<OvFileGroup*>(object.get());
        const OvFileInfo* info = group ? group->getFileInfo(L"!1_1") : nullptr;
        std::lock_guard<std::mutex> guard(lock);
        synced.emplace_back(path, info && info->haveLocalCopy());
    }
};
OvDatastoreSession* SyncWatch::session = nullptr;
std::mutex SyncWatch::lock;
std::vector<std::pair<std::string, bool>> SyncWatch::synced;

// A power loss must not leave a version recorded as held here whose bytes
// never reached the disk: they are synced before the record says so.
TEST_F(FileChannelDownloadTest, AVersionsBytesAreSyncedBeforeItIsRecordedHeld)
{
    seed({{L"/ov/40/a", {{L"!1_1", kMiB, kMiB, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    SyncWatch::session = m_session.get();
    SyncWatch::synced.clear();
    ovplatform::setSyncObserver(&SyncWatch::note);
    m_channel->initiateDownload(clientGroup(L"!1_1", kMiB), L"!1_1");
    const auto outcomes = m_outcomes.wait(1);
    ovplatform::setSyncObserver(nullptr);
    ASSERT_EQ(1u, outcomes.size()) << server().output();
    EXPECT_EQ("complete", outcomes[0].kind);
    const OvFileInfo saved = savedVersion(L"!1_1");
    ASSERT_TRUE(saved.haveLocalCopy());
    OvPath stored;
    ASSERT_EQ(0, OvStorageManager::storageKeyToPath(saved.getStorageKey(), stored));
    std::lock_guard<std::mutex> guard(SyncWatch::lock);
    const std::pair<std::string, bool> beforeRecord{ovToOsString(stored.getPath()), false};
    EXPECT_NE(SyncWatch::synced.end(), std::find(SyncWatch::synced.begin(), SyncWatch::synced.end(), beforeRecord));
}

TEST_F(FileChannelDownloadTest, ResumesAfterTheBytesItHolds)
{
    seed({{L"/ov/40/a", {{L"!1_1", 100, 100, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    storeBytes("held", 0);
    {
        std::ofstream out(m_dir.file("held"), std::ios::binary);
        out << ovFilePatternBytes(100).substr(0, 40);
    }
    m_channel->initiateDownload(clientGroup(L"!1_1", 100, "held", 40), L"!1_1");
    const auto outcomes = m_outcomes.wait(1);
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_EQ("complete", outcomes[0].kind);
    EXPECT_TRUE(server().waitForOutput("Received GET request for file /ov/40/a:!1_1, at offset 40, requested size 60"));
    EXPECT_EQ(ovFilePatternBytes(100), readBytes("held"));
    EXPECT_TRUE(savedVersion(L"!1_1").haveLocalCopy());
}

// Small, written behind the connection and hashed as the bytes arrive, and
// written behind with the hash taken by a thread reading the file.
TEST_F(FileChannelDownloadTest, BytesThatDoNotMatchTheHashAreDiscarded)
{
    const std::vector<std::pair<const wchar_t*, int64_t>> versions = {
        {L"!1_1", 5000}, {L"!1_2", 2 * kMiB}, {L"!1_3", 8 * kMiB}};
    std::vector<OvSeededVersion> seeded;
    for (const auto& version : versions)
        seeded.push_back({version.first, version.second, version.second, true, true});
    seed({{L"/ov/40/a", seeded}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    for (size_t i = 0; i < versions.size(); ++i) {
        SCOPED_TRACE(versions[i].second);
        m_channel->initiateDownload(clientGroup(versions[i].first, versions[i].second), versions[i].first);
        const auto outcomes = m_outcomes.wait(i + 1);
        ASSERT_EQ(i + 1, outcomes.size());
        EXPECT_EQ("failed", outcomes[i].kind);
        EXPECT_TRUE(outcomes[i].fatal);
        const OvFileInfo saved = savedVersion(versions[i].first);
        EXPECT_FALSE(saved.haveLocalCopy());
        EXPECT_TRUE(saved.getStorageKey().empty());
    }
}

// A version recorded elsewhere with only a plain SHA-1 is checked against
// it, not taken on its size.
TEST_F(FileChannelDownloadTest, AVersionWithOnlyASha1IsCheckedAgainstIt)
{
    struct Case {
        const wchar_t* key;
        bool flipped; // one stored byte differs from the digest's bytes
        bool inFileHash; // carried as "file_hash" instead of "file_hash_ex"
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {L"!1_1", false, false, "complete"},
        {L"!1_2", true, false, "failed"},
        {L"!1_3", true, true, "failed"},
    };
    std::vector<OvSeededVersion> seeded;
    for (const Case& c : cases)
        seeded.push_back({c.key, 5000, 5000, true, c.flipped});
    seed({{L"/ov/40/a", seeded}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    const std::string hex = OvTestSha1::of(ovFilePatternBytes(5000));
    std::vector<uint8_t> digest;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        digest.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    const OvSHA1FileHash sha1(digest);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(ovToOsString(cases[i].key));
        std::unique_ptr<OvFileGroup> group = clientGroup(cases[i].key, 5000, "", -1, false);
        OvFileInfo* version = group->getFileInfo(cases[i].key);
        if (cases[i].inFileHash)
            version->setFileHash(sha1.clone());
        else
            version->setFileHashEx(&sha1);
        ASSERT_EQ(0, m_session->saveObject(*group, 0));
        m_channel->initiateDownload(std::move(group), cases[i].key);
        const auto outcomes = m_outcomes.wait(i + 1);
        ASSERT_EQ(i + 1, outcomes.size());
        EXPECT_EQ(cases[i].outcome, outcomes[i].kind);
        const OvFileInfo saved = savedVersion(cases[i].key);
        EXPECT_EQ(!cases[i].flipped, saved.haveLocalCopy());
        if (cases[i].flipped)
            EXPECT_TRUE(saved.getStorageKey().empty());
        else
            EXPECT_TRUE(storedBytes(saved) == ovFilePatternBytes(5000));
    }
}

TEST_F(FileChannelDownloadTest, RefusalsAreFatalAndServerTroubleIsNot)
{
    // The second version's stored file is missing although the server
    // believes it holds it: the server cannot build the reply.
    seed({{L"/ov/40/a", {{L"!1_1", 10, 10, false}, {L"!1_2", -1, 10, true}}}, {L"/ov/41/b", {{L"!1_1", 10, 10, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    m_channel->initiateDownload(clientGroup(L"!1_1", 10), L"!1_1");
    m_channel->initiateDownload(clientGroup(L"!1_2", 10), L"!1_2");
    auto other = clientGroup(L"!1_9", 10);
    other->setPath(OvPath(L"/ov/41/b"));
    other->getGlobalMap()[L"!1_1"] = *other->getFileInfo(L"!1_9");
    m_channel->initiateDownload(std::move(other), L"!1_1");
    const auto outcomes = m_outcomes.wait(3);
    ASSERT_EQ(3u, outcomes.size());
    for (const auto& outcome : outcomes)
        EXPECT_EQ("failed", outcome.kind);
    EXPECT_TRUE(outcomes[0].fatal) << "3 file not available";
    EXPECT_FALSE(outcomes[1].fatal) << "4 system error";
    EXPECT_TRUE(outcomes[2].fatal) << "2 access denied";
}

TEST_F(FileChannelDownloadTest, ASecondRequestForAVersionUnderWayIsNotSent)
{
    seed({{L"/ov/40/a", {{L"!1_1", 100, 100, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    OvTestLogCapture log(OvFileChannel::s_plog, 10);
    ASSERT_TRUE(server().freeze());
    m_channel->initiateDownload(clientGroup(L"!1_1", 100), L"!1_1");
    m_channel->initiateDownload(clientGroup(L"!1_1", 100), L"!1_1");
    EXPECT_TRUE(log.waitForCount(L"File receive in progress, ignoring duplicate - /ov/40/a:!1_1", 1));
    server().thaw();
    const auto outcomes = m_outcomes.wait(1);
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_EQ("complete", outcomes[0].kind);
    // The server's output reaches this process through a pipe, which its
    // reader may not have drained yet when the download completes.
    const std::string request = "Received GET request for file /ov/40/a:!1_1";
    ASSERT_TRUE(server().waitForOutput(request)) << server().output();
    const std::string output = server().output();
    const size_t first = output.find(request);
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, output.find(request, first + 1));
}

TEST_F(FileChannelDownloadTest, AServerKilledDuringATransferLeavesTheBytesThatArrivedToResumeFrom)
{
    seed({{L"/ov/40/a", {{L"!1_1", kLargeSize, kLargeSize, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    {
        // Each chunk is logged, at most one read of the connection: once a
        // tenth of the file has been written (counted in full reads of
        // 32 KiB, which a read of the connection may exceed) the server is
        // killed, with most of the file still unsent.
        OvTestLogCapture log(OvFileChannel::s_plog, 10);
        m_channel->initiateDownload(clientGroup(L"!1_1", kLargeSize), L"!1_1");
        constexpr int64_t kCountedRead = 32768;
        ASSERT_TRUE(log.waitForCount(L"OvFileSaver::recv received bytes", kLargeSize / 10 / kCountedRead));
        server().stop(SIGKILL);
    }
    auto outcomes = m_outcomes.wait(1);
    OvFileInfo partial;
    ASSERT_NO_FATAL_FAILURE(expectCutShort(outcomes, kLargeSize, partial));

    // After the restart the request starts where the stored bytes end.
    m_channel->removeStatusListener(&m_opened);
    m_channel.reset();
    OvFileChannelOpened reopened;
    ASSERT_TRUE(server().start()) << server().output();
    m_channel = std::make_unique<OvFileChannel>(true);
    m_channel->registerStatusListener(&reopened);
    ASSERT_TRUE(m_client.openChannel(server(), m_login2, *m_channel));
    ASSERT_TRUE(reopened.opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
    std::unique_ptr<OvDatastoreObject> object;
    ASSERT_EQ(0, m_session->getObject(object, OvPath(L"/ov/40/a")));
    m_channel->initiateDownload(std::unique_ptr<OvFileGroup>(dynamic_cast<OvFileGroup*>(object.release())), L"!1_1");
    outcomes = m_outcomes.wait(2);
    ASSERT_EQ(2u, outcomes.size());
    EXPECT_EQ("complete", outcomes[1].kind);
    EXPECT_TRUE(server().waitForOutput("Received GET request for file /ov/40/a:!1_1, at offset " +
                                       std::to_string(partial.getLocalSize()) + ", requested size " +
                                       std::to_string(kLargeSize - partial.getLocalSize())));
    const OvFileInfo whole = savedVersion(L"!1_1");
    EXPECT_TRUE(whole.haveLocalCopy());
    EXPECT_TRUE(storedBytes(whole) == ovFilePatternBytes(kLargeSize));
    m_channel->removeStatusListener(&reopened);
    m_channel.reset();
}

TEST_F(FileChannelDownloadTest, CloseDuringTransfersReportsEachOnce)
{
    seed({{L"/ov/40/a", {{L"!1_1", kMiB, kMiB, true}, {L"!1_2", kMiB, kMiB, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    // Held still, the server answers nothing: both transfers are under way
    // when the channel closes.
    ASSERT_TRUE(server().freeze());
    m_channel->initiateDownload(clientGroup(L"!1_1", kMiB), L"!1_1");
    m_channel->initiateDownload(clientGroup(L"!1_2", kMiB), L"!1_2");
    m_channel->close(nullptr, true);
    server().thaw();
    const auto outcomes = m_outcomes.wait(2);
    ASSERT_EQ(2u, outcomes.size());
    EXPECT_EQ("failed-path", outcomes[0].kind);
    EXPECT_EQ("failed-path", outcomes[1].kind);
    EXPECT_NE(outcomes[0].fileKey, outcomes[1].fileKey);
    OvAuditDump dump;
    m_channel->dumpState(dump);
    m_channel.reset();
    EXPECT_EQ(2u, m_outcomes.all().size());
}

// A client channel that tells when its close handler has returned.
class CloseSignallingFileChannel : public OvFileChannel {
public:
    CloseSignallingFileChannel() : OvFileChannel(true) {}
    ~CloseSignallingFileChannel() override { close(nullptr, false); }
    OvString getPeerObjectType() const override { return L"OvFileChannel"; }
    void handleClose() override
    {
        OvFileChannel::handleClose();
        closeReturned.countDown();
    }
    OvCountdown closeReturned{1};
};

// Holds the channel's task thread until released.
class HeldDownloadChannelTask : public OvTask {
public:
    HeldDownloadChannelTask(OvCountdown& started, OvCountdown& release, std::atomic<bool>& finished)
        : m_started(started), m_release(release), m_finished(finished)
    {
    }
    void execute() override
    {
        m_started.countDown();
        m_release.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60));
        m_finished = true;
    }

private:
    OvCountdown& m_started;
    OvCountdown& m_release;
    std::atomic<bool>& m_finished;
};

bool waitFor(OvCountdown& latch) { return latch.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)); }

// The connection to ovserver goes while a task of the channel runs: the
// teardown's close returns without waiting for it, and the rest of the close
// (the failure report of the version being received, the owner's notice)
// comes once the task has ended, each once. The same object opened again
// then runs its work.
TEST_F(FileChannelDownloadTest, ACloseAfterALostConnectionDoesNotWaitForTheRunningTask)
{
    seed({{L"/ov/40/a", {{L"!1_1", 100, 100, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    auto* channel = new CloseSignallingFileChannel();
    m_channel.reset(channel);
    m_channel->registerStatusListener(&m_opened);
    OvConnectionRef connection = m_client.openChannel(server(), m_login, *m_channel);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(waitFor(m_opened.opened));
    std::atomic<int> notices{0};
    OvCountdown noticed{1};
    m_channel->setCloseObserver([&](OvMessageChannel&) {
        ++notices;
        noticed.countDown();
    });
    ASSERT_TRUE(m_channel->markReceiving(OvPath(L"/ov/40/a"), L"!1_1"));
    OvCountdown started{1};
    OvCountdown release{1};
    std::atomic<bool> finished{false};
    m_channel->queueTask(new HeldDownloadChannelTask(started, release, finished));
    ASSERT_TRUE(waitFor(started));

    connection->closeWithoutRetry();
    connection = OvConnectionRef();
    const bool returned = waitFor(channel->closeReturned);
    const bool finishedBeforeReturn = finished;
    const size_t reportedBeforeRelease = m_outcomes.all().size();
    release.countDown();
    EXPECT_TRUE(returned) << "the close waited for the running task";
    EXPECT_FALSE(finishedBeforeReturn);
    EXPECT_EQ(0u, reportedBeforeRelease) << "the teardown ran before the task it waits for";
    EXPECT_TRUE(waitFor(noticed));
    const auto outcomes = m_outcomes.wait(1);
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_EQ("failed-path", outcomes[0].kind);
    EXPECT_EQ(1, notices.load());

    // Opened again on a new connection: its work runs.
    m_channel->removeStatusListener(&m_opened);
    m_channel->initState(UINT32_MAX, OvMessageChannel::CHANSTATE_IDLE);
    OvFileChannelOpened reopened;
    m_channel->registerStatusListener(&reopened);
    ASSERT_TRUE(m_client.openChannel(server(), m_login2, *m_channel));
    ASSERT_TRUE(waitFor(reopened.opened));
    m_channel->initiateDownload(clientGroup(L"!1_1", 100), L"!1_1");
    const auto after = m_outcomes.wait(2);
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ("complete", after[1].kind);
    EXPECT_TRUE(savedVersion(L"!1_1").haveLocalCopy());
    m_channel->removeStatusListener(&reopened);
    m_channel.reset();
    EXPECT_EQ(2, notices.load()) << "each close is told once";
}

// A client channel closed as its opening is delivered: on the connection's
// own thread, all of the close before the channel's opening (closeFirst), or
// on a thread of its own that closes the moment the opening begins.
class CloseWhileOpeningFileChannel : public OvFileChannel {
public:
    explicit CloseWhileOpeningFileChannel(bool closeFirst) : OvFileChannel(true), m_closeFirst(closeFirst)
    {
        if (m_closeFirst)
            return;
        m_closer = std::thread([this] {
            // Waits for the opening (or gives up) without a lock, so that
            // nothing orders this thread's close against the opening.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!m_opening.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            close();
        });
    }
    ~CloseWhileOpeningFileChannel() override
    {
        joinCloser();
        close(nullptr, false);
    }
    OvString getPeerObjectType() const override { return L"OvFileChannel"; }
    void handleOpened(OvConnection& connection) override
    {
        if (m_closeFirst)
            close();
        m_opening = true;
        OvFileChannel::handleOpened(connection);
        openingReturned.countDown();
    }
    // The other thread's close has ended.
    void joinCloser()
    {
        if (m_closer.joinable())
            m_closer.join();
    }
    OvCountdown openingReturned{1};

private:
    const bool m_closeFirst;
    std::atomic<bool> m_opening{false};
    std::thread m_closer;
};

// Counts whether it ran before it went.
class ProbeChannelTask : public OvTask {
public:
    ProbeChannelTask(std::atomic<bool>& ran, std::atomic<bool>& deleted) : m_ran(ran), m_deleted(deleted) {}
    ~ProbeChannelTask() override { m_deleted = true; }
    void execute() override { m_ran = true; }

private:
    std::atomic<bool>& m_ran;
    std::atomic<bool>& m_deleted;
};

// A channel closed while its opening is delivered stays closed: its
// progress listener is attached and detached in one order (the close on
// another thread used to detach it while the opening attached it, unlocked,
// a race ThreadSanitizer reports), and an opening that comes after the
// whole close neither attaches it again nor takes work as an open channel.
TEST_F(FileChannelDownloadTest, AChannelClosedWhileItOpensStaysClosed)
{
    ASSERT_TRUE(server().start()) << server().output();
    // The two threads' order differs from run to run: a few runs meet both.
    for (int run = 0; run < 8; ++run) {
        const bool closeFirst = run == 0;
        SCOPED_TRACE(closeFirst ? "closed before the opening" : "closed on another thread");
        auto channel = std::make_unique<CloseWhileOpeningFileChannel>(closeFirst);
        // A login answers one connection.
        OvConnectionRef connection = m_client.openChannel(server(), m_client.makeLogin(server().login()), *channel);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(waitFor(channel->openingReturned));
        channel->joinCloser();
        EXPECT_EQ(OvMessageChannel::CHANSTATE_CLOSED, channel->getState());
        if (closeFirst) {
            // The close's state is released: work given now is dropped at
            // once, as on any closed channel.
            std::atomic<bool> ran{false};
            std::atomic<bool> deleted{false};
            channel->queueTask(new ProbeChannelTask(ran, deleted));
            EXPECT_TRUE(deleted.load()) << "the closed channel took work as if the opening had come first";
            EXPECT_FALSE(ran.load());
        }
        channel.reset();
    }
}

// A download large enough to be written off the connection's thread, whose
// writer cannot run: the connection stops reading once a bounded backlog
// waits (the server holds the rest), and what follows depends on whether the
// connection stays.
class HeldWriterDownloadTest : public FileChannelDownloadTest {
protected:
    static constexpr int64_t kHeldSize = 32 * kMiB;
    // Far less than the file, far more than the writer may hold.
    static constexpr int64_t kHeldBound = 8 * kMiB;

    // Starts the download and holds the channel's task thread (the writer's)
    // once bytes flow; returns when the connection has paused its input,
    // having checked that it delivered no more than the bound meanwhile.
    void downloadUntilPaused(OvCountdown& release, std::atomic<bool>& finished)
    {
        seed({{L"/ov/40/a", {{L"!1_1", kHeldSize, kHeldSize, true}}}});
        ASSERT_TRUE(server().start()) << server().output();
        m_channel = std::make_unique<OvFileChannel>(true);
        m_channel->registerStatusListener(&m_opened);
        m_connection = m_client.openChannel(server(), m_login, *m_channel);
        ASSERT_TRUE(m_connection);
        ASSERT_TRUE(waitFor(m_opened.opened));

        OvTestLogCapture chunks(OvFileChannel::s_plog, 10);
        OvTestLogCapture pauses(OvConnection::s_plog, 8);
        m_channel->initiateDownload(clientGroup(L"!1_1", kHeldSize), L"!1_1");
        ASSERT_TRUE(chunks.waitForCount(L"OvFileSaver::recv received bytes", 1));
        OvCountdown started{1};
        m_channel->queueTask(new HeldDownloadChannelTask(started, release, finished));
        ASSERT_TRUE(waitFor(started));
        const size_t before = count(chunks, L"OvFileSaver::recv received bytes");
        // A resume the writer asked for before the hold may still be on its
        // way; the pause that counts is the one that holds.
        for (size_t seen = count(pauses, L"input paused") + 1; !m_connection->isInputPaused(); ++seen)
            ASSERT_TRUE(pauses.waitForCount(L"input paused", seen)) << "the held writer's backlog grew unbounded";
        const size_t delivered = count(chunks, L"OvFileSaver::recv received bytes") - before;
        EXPECT_LE(static_cast<int64_t>(delivered) * 32768, kHeldBound);
        EXPECT_FALSE(finished.load());
    }

    static size_t count(const OvTestLogCapture& log, const OvString& fragment)
    {
        size_t found = 0;
        for (const OvString& line : log.messages())
            found += line.find(fragment) != OvString::npos;
        return found;
    }

    OvConnectionRef m_connection;
};

TEST_F(HeldWriterDownloadTest, ABackloggedWriterPausesTheConnectionAndTheFileEndsIdentical)
{
    OvCountdown release{1};
    std::atomic<bool> finished{false};
    ASSERT_NO_FATAL_FAILURE(downloadUntilPaused(release, finished));
    release.countDown();
    const auto outcomes = m_outcomes.wait(1);
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_EQ("complete", outcomes[0].kind);
    const OvFileInfo saved = savedVersion(L"!1_1");
    EXPECT_TRUE(saved.haveLocalCopy());
    EXPECT_EQ(kHeldSize, saved.getLocalSize());
    EXPECT_TRUE(storedBytes(saved) == ovFilePatternBytes(kHeldSize));
    m_connection = OvConnectionRef();
    m_channel->removeStatusListener(&m_opened);
    m_channel.reset();
}

// The connection goes while the writer holds a backlog: the close does not
// wait for the writer, which then stores what it was given and records that
// much as the bytes to resume from.
TEST_F(HeldWriterDownloadTest, AConnectionLostWithABacklogRecordsWhatTheFileHolds)
{
    OvCountdown release{1};
    std::atomic<bool> finished{false};
    ASSERT_NO_FATAL_FAILURE(downloadUntilPaused(release, finished));
    m_connection->closeWithoutRetry();
    m_connection = OvConnectionRef();
    const size_t reportedWhileHeld = m_outcomes.all().size();
    release.countDown();
    EXPECT_EQ(0u, reportedWhileHeld) << "recorded before the writer stored its backlog";
    OvFileInfo partial;
    ASSERT_NO_FATAL_FAILURE(expectCutShort(m_outcomes.wait(1), kHeldSize, partial));
    m_channel->removeStatusListener(&m_opened);
    m_channel.reset();
}

// The storage file cannot grow past a limit (as on a full disk): whether
// written on the connection's thread or behind it, the transfer fails with
// the temporary error that asks for it again.
TEST_F(FileChannelDownloadTest, AFailedDiskWriteFailsTheTransferForAnotherTry)
{
    struct Case {
        const wchar_t* key;
        int64_t size;
        rlim_t fileLimit;
    };
    const std::vector<Case> cases = {{L"!1_1", kMiB / 2, kMiB / 4}, {L"!1_2", 32 * kMiB, 4 * kMiB}};
    seed({{L"/ov/40/a", {{cases[0].key, cases[0].size, cases[0].size, true},
                      {cases[1].key, cases[1].size, cases[1].size, true}}}});
    ASSERT_TRUE(server().start()) << server().output();
    ASSERT_TRUE(open()) << server().output();
    // A write past the limit fails with EFBIG instead of raising the signal.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].size);
        rlimit limited = saved;
        limited.rlim_cur = cases[i].fileLimit;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
        m_channel->initiateDownload(clientGroup(cases[i].key, cases[i].size), cases[i].key);
        const auto outcomes = m_outcomes.wait(i + 1);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
        ASSERT_EQ(i + 1, outcomes.size());
        EXPECT_EQ("failed", outcomes[i].kind);
        EXPECT_FALSE(outcomes[i].fatal);
        EXPECT_FALSE(savedVersion(cases[i].key).haveLocalCopy());
    }
    std::signal(SIGXFSZ, savedHandler);
}

} // namespace
