#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include "OvAuditDump.h"
#include "OvCountdown.h"
#include "OvDownloadListener.h"
#include "OvFileChannel.h"
#include "OvFileTransferTestUtil.h"
#include "OvMessageChannel.h"
#include "OvObjectManager.h"
#include "OvTask.h"
#include "OvTestLogCapture.h"
#include "OvTestLoopback.h"
#include "OvTestOnEventLoop.h"

namespace {

using FileChannelTest = OvFileTransferTest;

struct ReconcileCase {
    const char* name;
    bool withKey;     // the version has a storage key
    int64_t stored;   // bytes in its storage file, -1: no file
    int64_t recorded; // local_size before
    int64_t total;
    int64_t offset;
    int64_t count;
    int64_t localAfter;
    bool keyKept;
    const wchar_t* logged; // a line the reconciliation must log
};

TEST_F(FileChannelTest, ReconcileLocalSizeFollowsTheStoredBytes)
{
    const std::vector<ReconcileCase> cases = {
        {"no key, recorded 100", false, -1, 100, 200, 0, 200, -1, false, L"reconcileLocalSize: no storage key"},
        {"no key, never recorded", false, -1, -1, 50, 0, 50, -1, false, L"no storage key available"},
        {"file missing, never recorded", true, -1, -1, 30, 0, 30, 0, true, L"zeroing uninitialized local size"},
        {"file missing, recorded 20", true, -1, 20, 30, 0, 30, 0, true, L"20 does not match actual size 0"},
        {"40 of 100 held", true, 40, 40, 100, 40, 60, 40, true, L"has 40 previously uploaded bytes"},
        {"40 held, recorded 10", true, 40, 10, 100, 40, 60, 40, true, L"10 does not match actual size 40"},
        {"all held", true, 100, 100, 100, 100, 0, 100, true, L"has 100 previously uploaded bytes"},
        {"more held than the total", true, 5, 5, 3, 0, 3, 0, false, L"greater than total size 3"},
    };
    for (const ReconcileCase& c : cases) {
        SCOPED_TRACE(c.name);
        storeBytes("v", c.stored);
        auto group = makeGroup(L"!1_1", c.withKey ? keyOf("v") : OvString(), c.total, c.recorded);
        OvFileInfo& info = *group->getFileInfo(L"!1_1");
        OvFileChannel channel;
        OvTestLogCapture log(OvFileChannel::s_plog, 10);
        const OvFileChannel::Range range = channel.reconcileLocalSize(info, OvPath(L"/ov/5/g1"), L"!1_1");
        EXPECT_EQ(c.offset, range.offset);
        EXPECT_EQ(c.count, range.count);
        EXPECT_EQ(c.localAfter, info.getLocalSize());
        EXPECT_EQ(c.keyKept, !info.getStorageKey().empty());
        EXPECT_TRUE(log.contains(c.logged));
    }
}

TEST_F(FileChannelTest, ReceivingMarkRefusesTheSameVersionUntilCleared)
{
    OvFileChannel channel;
    const OvPath group(L"/ov/5/g1");
    EXPECT_TRUE(channel.markReceiving(group, L"!1_1"));
    EXPECT_FALSE(channel.markReceiving(group, L"!1_1"));
    EXPECT_TRUE(channel.markReceiving(group, L"!1_2"));
    EXPECT_TRUE(channel.markReceiving(OvPath(L"/ov/5/g2"), L"!1_1"));
    channel.clearReceiving(group, L"!1_1");
    channel.clearReceiving(group, L"!1_9");
    EXPECT_FALSE(channel.isReceiving(group, L"!1_1"));
    EXPECT_TRUE(channel.markReceiving(group, L"!1_1"));
}

TEST_F(FileChannelTest, CreateStorageFileStoresTheNewKeyInTheVersion)
{
    auto group = makeGroup(L"!1_1", OvString(), 10, -1);
    OvFileInfo& info = *group->getFileInfo(L"!1_1");
    OvFileChannel channel;
    EXPECT_EQ(0, channel.createStorageFile(nullptr, *group, L"!1_1", info, nullptr));
    EXPECT_FALSE(info.getStorageKey().empty());
    const OvString first = info.getStorageKey();
    OvTestLogCapture log(OvFileChannel::s_plog, 10);
    EXPECT_EQ(0, channel.createStorageFile(nullptr, *group, L"!1_1", info, nullptr));
    EXPECT_TRUE(log.contains(L"already has storage key " + first + L", but it will be overwritten."));
}

TEST_F(FileChannelTest, FactoryMakesAServingChannelOfItsOwnType)
{
    std::unique_ptr<OvObject> made(OvObjectManager::instance().createObject(OvString(L"OvFileChannel")));
    auto* channel = dynamic_cast<OvFileChannel*>(made.get());
    ASSERT_NE(nullptr, channel);
    EXPECT_FALSE(channel->hasProgress());
    EXPECT_NE(nullptr, dynamic_cast<OvMessageChannel*>(made.get()));
}

// Counts the failures a closing channel reports, per version.
class CloseFailureCounter : public OvDownloadListener {
public:
    void notifyDownloadComplete(std::unique_ptr<OvFileGroup>, const OvString&) override {}
    void notifyDownloadFailed(std::unique_ptr<OvFileGroup>, const OvString&, bool) override {}
    void notifyDownloadFailed(const OvPath&, const OvString& fileKey) override
    {
        m_keys.push_back(fileKey);
        m_reported.countDown();
    }
    void notifyDownloadVersionObsolete(std::unique_ptr<OvFileGroup>, const OvString&, const OvFileInfo&) override {}

    // Both reports, waited for generously.
    bool waitForBoth() { return m_reported.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)); }
    // Written on the channel's task thread before the count that the
    // waiting thread reads.
    std::vector<OvString> m_keys;
    OvCountdown m_reported{2};
};

// Holds the channel's task thread until released.
class HeldChannelTask : public OvTask {
public:
    HeldChannelTask(OvCountdown& started, OvCountdown& release) : m_started(started), m_release(release) {}
    void execute() override
    {
        m_started.countDown();
        m_release.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60));
    }

private:
    OvCountdown& m_started;
    OvCountdown& m_release;
};

class FlagChannelTask : public OvTask {
public:
    explicit FlagChannelTask(std::atomic<bool>& ran) : m_ran(ran) {}
    void execute() override { m_ran = true; }

private:
    std::atomic<bool>& m_ran;
};

// A close on the event loop's thread while the channel's task runs (a peer's
// close request, a lost connection) returns without waiting for it; the rest
// of the close runs behind that task: each version being received is
// reported failed once, nothing queued after the close runs, and the state
// can still be dumped.
TEST_F(FileChannelTest, ACloseOnTheEventLoopDoesNotWaitForTheRunningTask)
{
    OvTestLoopback loop(false);
    auto [client, server] = loop.connectPair();
    ASSERT_TRUE(client && server);
    CloseFailureCounter failures;
    OvDownloadListener* previous = OvDownloadListener::install(&failures);
    OvCountdown started{1};
    OvCountdown release{1};
    std::atomic<bool> ranAfterClose{false};
    {
        OvFileChannel channel(true);
        channel.setChannelID(6);
        channel.setInitiator(true);
        client->addChannel(&channel);
        channel.setConnection(client.get());
        channel.handleOpened(*client);
        ASSERT_TRUE(channel.markReceiving(OvPath(L"/ov/5/g1"), L"!1_1"));
        ASSERT_TRUE(channel.markReceiving(OvPath(L"/ov/5/g1"), L"!1_2"));
        channel.queueTask(new HeldChannelTask(started, release));
        ASSERT_TRUE(started.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
        const bool returned = OvTestOnEventLoop::run([&] { channel.close(nullptr, false); });
        const int32_t reportedBeforeRelease = 2 - failures.m_reported.getCount();
        channel.queueTask(new FlagChannelTask(ranAfterClose));
        release.countDown();
        EXPECT_TRUE(returned) << "the close waited for the running task";
        EXPECT_EQ(0, reportedBeforeRelease) << "the close finished before the task queued ahead of it";
        EXPECT_TRUE(failures.waitForBoth());
        OvAuditDump dump;
        channel.dumpState(dump);
    }
    OvDownloadListener::install(previous);
    EXPECT_EQ((std::vector<OvString>{L"!1_1", L"!1_2"}), failures.m_keys);
    EXPECT_FALSE(ranAfterClose);
    client.reset();
    server.reset();
    EXPECT_TRUE(loop.closeAll());
}

} // namespace
