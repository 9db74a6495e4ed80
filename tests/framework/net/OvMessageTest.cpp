/*
 * Checks how a message is written, read back and reset, and how a channel builds file messages
 * from stored files. The reading tests turn a version message into wire bytes, alter them where a
 * failure is wanted, and feed them to a fresh message. Length and version errors must surface as
 * different exception types. The file test needs no wire bytes: it inspects the header and the
 * exceptions directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvCompactInt.h"
#include "OvContigBuf.h"
#include "OvIncompatibleVersionException.h"
#include "OvMessage.h"
#include "OvMessageTestUtil.h"
#include "OvMessageChannel.h"
#include "OvMessageException.h"
#include "OvRecord.h"
#include "OvStorageAccess.h"
#include "OvTempDir.h"
#include "OvTestFileStorage.h"
#include "OvVersion.h"

namespace {

void readAllInto(const std::vector<uint8_t>& bytes, OvMessage& out)
{
    // Both cursors start at the front of the same buffer; writing moves only the writer, so the
    // reader still finds the first byte.
    OvBuf buf(false, 4096);
    OvBufCursor writer(buf), reader(buf);
    writer.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    out.read(reader);
}

std::unique_ptr<OvMessage> versionMessage()
{
    OvMessageChannel channel;
    channel.setChannelID(3);
    return channel.makeMessage(OvVersion(1, 2, 3, 4, 5), L"ov.test", 0, 1);
}

TEST(OvMessageTest, BodyTravelsAndResetForgetsIt)
{
    auto sent = versionMessage();
    EXPECT_EQ(sent->getPriority(), 1);
    const std::vector<uint8_t> bytes = ovTestMessageBytes(*sent);
    OvMessage got;
    // Differs from the 1 expected after the reset, so that check cannot pass on an untouched
    // default.
    got.setPriority(2);
    readAllInto(bytes, got);
    ASSERT_TRUE(got.isComplete());
    std::unique_ptr<OvRecord> body = got.getRecord();
    ASSERT_NE(body, nullptr);
    OvVersion v;
    v.load(*body);
    EXPECT_EQ(v, OvVersion(1, 2, 3, 4));
    got.setFileKey(L"key");
    got.reset();
    EXPECT_FALSE(got.isComplete());
    EXPECT_EQ(got.getRecord(), nullptr);
    EXPECT_EQ(got.getPriority(), 1);
    EXPECT_EQ(got.getFileKey(), L"key");
    EXPECT_EQ(got.getHeader().m_strType, L"MSG_TYPE_UNINITIALIZED");
}

TEST(OvMessageTest, BodyThatDisagreesWithItsAnnouncedLengthIsAProtocolError)
{
    auto sent = versionMessage();
    std::vector<uint8_t> bytes = ovTestMessageBytes(*sent);
    const uint16_t cbHeader = sent->getHeader().m_cbHeader;
    // The record claims one byte more than the header announces.
    const uint32_t own = ovGetU32(bytes.data() + cbHeader);
    ovPutU32(bytes.data() + cbHeader, own + 1);
    // Supplies the byte the record now claims, so the read fails over the disagreement and not for
    // want of data.
    bytes.push_back(0);
    OvMessage got;
    EXPECT_THROW(readAllInto(bytes, got), OvMessageException);
}

TEST(OvMessageTest, BodyOfAnotherMajorVersionIsIncompatible)
{
    auto sent = versionMessage();
    std::vector<uint8_t> bytes = ovTestMessageBytes(*sent);
    // Flipping a bit changes the byte whatever it held, and both lengths still agree, so only the
    // version can be refused.
    bytes[sent->getHeader().m_cbHeader + 7] ^= 0x40; // the record's own major version
    OvMessage got;
    EXPECT_THROW(readAllInto(bytes, got), OvIncompatibleVersionException);
}

TEST(OvMessageTest, FileMessageChecksTheStoredSize)
{
    OvTempDir dir;
    ovTestWriteFile(dir.file("f"), std::string(1000, 'z'));
    OvTestFileStorage storage;
    storage.add(L"k", dir.file("f"));
    OvMessageChannel channel;
    channel.setChannelID(9);
    channel.setDefaultPriority(0);

    // The count is held against the whole file: 1000 passes even at offset 10, while 1001 below is
    // refused.
    auto message = channel.makeFileMessage(OvVersion(), L"k", 10, 1000, 5);
    EXPECT_EQ(message->getHeader().m_cbFile, 1000u);
    EXPECT_EQ(message->getHeader().m_flags, 3u);
    EXPECT_EQ(message->getHeader().m_strType, L"GetFile");
    EXPECT_EQ(message->getFileOffset(), 10u);
    EXPECT_EQ(message->getPriority(), 0);
    // The largest count is exempt from the size check and reaches the header unchanged.
    EXPECT_EQ(channel.makeFileMessage(OvVersion(), L"k", 0, UINT64_MAX, 5)->getHeader().m_cbFile, UINT64_MAX);
    try {
        channel.makeFileMessage(OvVersion(), L"k", 0, 1001, 5);
        ADD_FAILURE() << "no exception";
    } catch (const OvIoException& e) {
        EXPECT_EQ(e.getMessage(), L"Requested byte count 1001 greater than size on disk 1000");
    }
    // This key is known but its file does not exist, unlike the key at the end, which was never
    // added.
    storage.add(L"gone", dir.file("missing"));
    try {
        channel.makeFileMessage(OvVersion(), L"gone", 0, 1, 5);
        ADD_FAILURE() << "no exception";
    } catch (const OvStorageException& e) {
        EXPECT_EQ(e.getCode(), 3);
        EXPECT_EQ(e.getMessage(), L"file not found");
    }
    EXPECT_THROW(channel.makeFileMessage(OvVersion(), L"unknown", 0, 1, 5), OvStorageException);
}

} // namespace
