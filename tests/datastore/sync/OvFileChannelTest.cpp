/*
 * Checks the bookkeeping a file channel does around a transfer: matching a version's recorded size
 * to the bytes in its storage file, marking versions as being received, giving a version a storage
 * key, and being created by class name. The tests call the channel directly and look at both what
 * it returns and what it leaves in the OvFileInfo. Where different paths can give equal results,
 * the captured log tells them apart.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OvFileChannel.h"
#include "OvFileTransferTestUtil.h"
#include "OvMessageChannel.h"
#include "OvObjectManager.h"
#include "OvTestLogCapture.h"

namespace {

using FileChannelTest = OvFileTransferTest;

// The expected range is what is still to be transferred, so offset + count equals total in each
// row. A recorded or localAfter of -1 means no size is known, unlike 0, which means no bytes are
// held.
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
    // The file wins over the record: with 40 bytes stored but 10 recorded, the transfer resumes at
    // 40 with 60 to go. Holding 5 bytes of a 3-byte version drops the key and starts again at 0.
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
        // Rows share the name "v", so each must reset the file or it would see the previous row's
        // bytes.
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
        // The two missing-file rows end in the same state; only this line separates them.
        EXPECT_TRUE(log.contains(c.logged));
    }
}

TEST_F(FileChannelTest, ReceivingMarkRefusesTheSameVersionUntilCleared)
{
    OvFileChannel channel;
    const OvPath group(L"/ov/5/g1");
    EXPECT_TRUE(channel.markReceiving(group, L"!1_1"));
    EXPECT_FALSE(channel.markReceiving(group, L"!1_1"));
    // A mark belongs to group and version together, so sharing just one of them is no conflict.
    EXPECT_TRUE(channel.markReceiving(group, L"!1_2"));
    EXPECT_TRUE(channel.markReceiving(OvPath(L"/ov/5/g2"), L"!1_1"));
    channel.clearReceiving(group, L"!1_1");
    // This version was never marked; clearing it must do no harm.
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
    // A copy, because the second call replaces the key in info.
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

} // namespace
