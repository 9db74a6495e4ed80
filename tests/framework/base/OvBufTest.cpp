/*
 * Exercises a buffer built as a chain of fixed-size segments, the cursors that read and write it,
 * and the data block that holds a segment's memory. Bytes enter through a writing cursor, from
 * memory, a socket or a file, and are checked through separate reading cursors. The first
 * constructor argument decides the buffer's mode: true keeps read segments and permits rewinding,
 * false frees segments once no cursor needs them. Small segment sizes are chosen so that values
 * straddle boundaries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/OS_NS_fcntl.h>
#include <ace/OS_NS_unistd.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>

#include "OvBuf.h"
#include "OvCompactCases.h"
#include "OvException.h"
#include "OvFileURLDevice.h"
#include "OvLogManager.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvURL.h"
#include "OvURLHandle.h"

namespace {

// Byte i is i * 7 + 3 modulo 256, so neighbours differ and a shifted or dropped byte shows up: 3,
// 10, 17 at the start, then 255 at index 36 and 6 at index 37.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

// Reads through a cursor of its own, so the caller's cursors keep their place. On a non-seekable
// buffer this uses the data up, because the segments it passes are freed.
std::vector<uint8_t> readAll(OvBuf& buf)
{
    OvBufCursor c(buf);
    std::vector<uint8_t> out(static_cast<size_t>(c.getAvailable()));
    c.readExact(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

void writeBytes(OvBufCursor& c, const std::vector<uint8_t>& bytes)
{
    c.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

size_t segmentCount(const OvBuf& buf)
{
    size_t n = 0;
    for (OvDataBlock* s = buf.getFirst(); s; s = s->getNext())
        ++n;
    return n;
}

// Expects op to throw OvIoException with this text, logged at its throw site.
void expectIoError(const std::function<void()>& op, const std::wstring& text)
{
    // The capture has to exist before op runs, since the message is logged at the moment of the
    // throw.
    OvTestLogCapture cap(ovGetLogger(L"framework.buf_reader"), 5);
    try {
        op();
        // Records the failure without leaving the function, so the log check below still runs. An
        // exception of another type is not caught here and ends the test.
        ADD_FAILURE() << "no exception";
    } catch (const OvIoException& e) {
        EXPECT_EQ(e.getMessage(), text);
    }
    EXPECT_TRUE(cap.contains(L"THROW: OvIoException: " + text));
}

// The file device under a URL handle, remembering the largest read the
// handle asked of it.
class RecordingFileDevice : public OvFileURLDevice {
public:
    explicit RecordingFileDevice(const std::string& path, uint64_t& lastMax)
        : OvFileURLDevice(OvURL(OvPath(ovFromOsString(path))), 0), m_lastMax(lastMax)
    {
    }
    int64_t read(OvBufCursor& cursor, int64_t size) override
    {
        // Stored before the real read, so the requested size is known even when the file returns
        // fewer bytes or fails.
        m_lastMax = static_cast<uint64_t>(size);
        return OvFileURLDevice::read(cursor, size);
    }

private:
    // Refers to a counter owned by the creator of the device, which must outlive the device.
    uint64_t& m_lastMax;
};

// A URL handle over a real file, reading through the cursor as the file
// transfer handles do.
struct FileHandle {
    explicit FileHandle(const std::string& path)
        : handle(OvURL(OvPath(ovFromOsString(path))), std::make_unique<RecordingFileDevice>(path, lastMax), true)
    {
    }
    // Declared before handle on purpose: members are built in this order and destroyed in reverse,
    // so the counter is already zeroed when the device binds to it and still exists when the
    // device goes away.
    uint64_t lastMax = 0;
    OvURLHandle handle;
};

} // namespace

TEST(OvBufTest, CompactIntegerRoundTripsAcrossSegments)
{
    // A 5-byte segment size puts most multi-byte forms across a boundary.
    for (uint32_t segmentSize : {4096u, 5u}) {
        OvBuf buf(true, segmentSize);
        OvBufCursor w(buf);
        std::vector<uint8_t> expected;
        // The values are written back to back, so with 5-byte segments their starting offsets
        // within a segment keep shifting and different forms get split.
        for (const OvCompactCase& c : ovCompactCases()) {
            w.writeCompact(c.value);
            expected.insert(expected.end(), c.encoded.begin(), c.encoded.end());
        }
        EXPECT_EQ(readAll(buf), expected) << segmentSize;
        OvBufCursor r(buf);
        for (const OvCompactCase& c : ovCompactCases())
            EXPECT_EQ(r.readCompact(), c.value) << segmentSize;
    }

    OvBuf buf(false);
    OvBufCursor w(buf);
    // The reader also takes a form longer than necessary: 0xFE announces four big-endian bytes,
    // here 00 00 00 05, although 5 fits in a single byte.
    writeBytes(w, {0xFE, 0x00, 0x00, 0x00, 0x05});
    OvBufCursor r(buf);
    EXPECT_EQ(r.readCompact(), 5u);
}

TEST(OvBufTest, FixedWidthIntegersAreBigEndian)
{
    // With 3-byte segments the first two values fill segment one, the 32-bit value covers segment
    // two and one byte of segment three, and the 64-bit value runs through segments three to five.
    OvBuf buf(true, 3);
    OvBufCursor w(buf);
    w.writeU8(0x01);
    w.writeU16(0x0203);
    w.writeU32(0x04050607);
    w.writeU64(0x08090A0B0C0D0E0FULL);
    EXPECT_EQ(readAll(buf), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    OvBufCursor r(buf);
    EXPECT_EQ(r.readU8(), 0x01);
    EXPECT_EQ(r.readU16(), 0x0203);
    EXPECT_EQ(r.readU32(), 0x04050607u);
    EXPECT_EQ(r.readU64(), 0x08090A0B0C0D0E0FULL);
    EXPECT_EQ(r.getPassed(), 15u);
    // All 15 bytes are used up, so one more read must throw rather than return a zero.
    expectIoError([&] { r.readU8(); }, L"Incomplete Read");
}

TEST(OvBufTest, StringsAreCompactCountThenUtf8)
{
    struct Case {
        OvString text;
        std::vector<uint8_t> encoded;
    };
    // The leading count is in bytes, not characters: the single character 0x00E9 takes two UTF-8
    // bytes and is therefore preceded by 0x02.
    const std::vector<Case> table = {
        {L"", {0x00}},
        {OvString(1, wchar_t(0x00E9)), {0x02, 0xC3, 0xA9}},
        {OvString(1, wchar_t(0x20AC)), {0x03, 0xE2, 0x82, 0xAC}},
        {L"ab", {0x02, 'a', 'b'}},
    };
    for (const Case& c : table) {
        OvBuf buf(true);
        OvBufCursor w(buf);
        w.writeString(c.text);
        EXPECT_EQ(readAll(buf), c.encoded);
        OvBufCursor r(buf);
        EXPECT_EQ(r.readString(), c.text);
    }
}

TEST(OvBufTest, LongStringsRoundTripWhateverTheSegmentBoundaries)
{
    // Cycles through characters of one, two and three UTF-8 bytes, so that segment boundaries fall
    // inside characters at varying places.
    OvString mixed;
    for (int i = 0; i < 700; ++i)
        mixed += static_cast<wchar_t>(i % 3 == 0 ? L'a' + i % 26 : i % 3 == 1 ? 0x00C0 + i % 64 : 0x4E00 + i);
    // 253 is 0xFD, a first byte that announces a longer form, so this length cannot be stored as a
    // one-byte count. The last text takes 5000 * 3 = 15000 bytes.
    const std::vector<OvString> texts = {OvString(253, L'x'), mixed, OvString(5000, wchar_t(0x4E2D))};
    for (uint32_t segmentSize : {4096u, 7u, 2u}) {
        for (const OvString& text : texts) {
            OvBuf buf(false, segmentSize);
            OvBufCursor w(buf);
            w.writeString(text);
            // A marker behind the string: reading it back proves that readString stopped exactly
            // at the end of its count.
            w.writeU8(0x5A);
            OvBufCursor r(buf);
            EXPECT_EQ(r.readString(), text) << segmentSize << " " << text.size();
            EXPECT_EQ(r.readU8(), 0x5A);
        }
    }
}

TEST(OvBufTest, MalformedStringBytesStayInsideTheirCount)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // count, string bytes, then 0x7E
        OvString expected;
    };
    // The count wins over the UTF-8 lead byte. An invalid lead skips four bytes but not past the
    // count, so in {0x02, 0xF8, 'C'} the 'C' is swallowed and the text is empty. F0 9F 98 80
    // encodes 0x1F600, of which the low 16 bits, 0xF600, remain.
    const std::vector<Case> table = {
        {"three-byte sequence cut by the count", {0x02, 0xE2, 0x82, 0x7E}, L""},
        {"cut after a whole character", {0x02, 'A', 0xC3, 0x7E}, L"A"},
        {"invalid lead skips four bytes", {0x05, 0xF8, 0x80, 0x80, 0x80, 'B', 0x7E}, L"B"},
        {"invalid lead near the end keeps to the count", {0x02, 0xF8, 'C', 0x7E}, L""},
        {"four-byte sequence loses its plane", {0x04, 0xF0, 0x9F, 0x98, 0x80, 0x7E}, OvString(1, wchar_t(0xF600))},
    };
    for (const Case& c : table) {
        for (uint32_t segmentSize : {4096u, 2u}) {
            OvBuf buf(true, segmentSize);
            OvBufCursor w(buf);
            writeBytes(w, c.bytes);
            OvBufCursor r(buf);
            EXPECT_EQ(r.readString(), c.expected) << c.name;
            // However broken the text was, the next read must begin right behind the counted
            // bytes.
            EXPECT_EQ(r.readU8(), 0x7E) << c.name;
        }
    }
}

TEST(OvBufTest, ShortDataThrowsAndKeepsWhatWasTaken)
{
    OvBuf buf(true, 3);
    OvBufCursor w(buf);
    writeBytes(w, {1, 2, 3, 4, 5});

    OvBufCursor r(buf);
    uint8_t out[8] = {};
    // Eight bytes are asked for and five exist: the five are delivered and the cursor moves to the
    // end before the throw. Callers must not assume that a failed read leaves the cursor where it
    // was.
    expectIoError([&] { r.readExact(out, 8); }, L"Incomplete Read");
    EXPECT_EQ(r.getPassed(), 5u);
    EXPECT_EQ(r.getAvailable(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), std::vector<uint8_t>({1, 2, 3, 4, 5}));

    r.rewind();
    // skip has its own error text but the same effect, ending at position 5 instead of staying at
    // 0.
    expectIoError([&] { r.skip(6); }, L"End of data reached");
    EXPECT_EQ(r.getPassed(), 5u);

    r.rewind();
    OvBuf other(true);
    OvBufCursor o(other);
    // The five bytes at hand reach the target before the throw, so a failed copy leaves partial
    // data there.
    expectIoError([&] { r.copyExact(o, 9); }, L"Incomplete Read");
    EXPECT_EQ(readAll(other), std::vector<uint8_t>({1, 2, 3, 4, 5}));

    OvBuf strings(true);
    OvBufCursor sw(strings);
    // The count promises five bytes and two follow, so the string read fails like any other short
    // read.
    writeBytes(sw, {0x05, 'a', 'b'});
    OvBufCursor sr(strings);
    expectIoError([&] { sr.readString(); }, L"Incomplete Read");
}

TEST(OvBufTest, StreamFreesReadSegmentsAndCannotRewind)
{
    OvBuf buf(false, 4096);
    OvBufCursor w(buf);
    OvBufCursor r(buf);
    // 6000 bytes make one full segment of 4096 and a second holding 1904.
    const std::vector<uint8_t> data = pattern(6000);
    writeBytes(w, data);
    ASSERT_EQ(segmentCount(buf), 2u);
    OvDataBlock* second = buf.getFirst()->getNext();

    std::vector<uint8_t> got(4096);
    r.readExact(got.data(), 4096);
    // Standing at the end of the first segment does not yet leave it.
    EXPECT_EQ(segmentCount(buf), 2u);
    uint8_t next = 0;
    // This one byte forces the step into the second segment, and that step is what frees the
    // first.
    r.readExact(&next, 1);
    EXPECT_EQ(next, data[4096]);
    EXPECT_EQ(segmentCount(buf), 1u);
    EXPECT_EQ(buf.getFirst(), second);
    EXPECT_EQ(r.getAvailable(), 6000u - 4097u);

    // The start of the data is gone by now, so rewinding has to fail instead of resuming at a
    // later byte.
    expectIoError([&] { r.rewind(); }, L"Buffer not seekable");

    // Writing goes on after the freed segment.
    writeBytes(w, pattern(3000));
    // The second segment has 4096 - 1904 = 2192 bytes of room, so the 3000 new bytes fill it and
    // continue in a new one. The reader sees 1903 + 3000 = 4903.
    EXPECT_EQ(r.getAvailable(), 6000u - 4097u + 3000u);
}

TEST(OvBufTest, StreamFreesSegmentLeftByDestroyedReader)
{
    OvBuf buf(false, 16);
    OvBufCursor w(buf);
    writeBytes(w, pattern(20));
    ASSERT_EQ(segmentCount(buf), 2u);
    {
        // The inner scope matters: the reader's destructor is what releases the first segment,
        // together with the 13 bytes it had not read.
        OvBufCursor r(buf);
        r.skip(3);
        EXPECT_EQ(segmentCount(buf), 2u);
    }
    // Nobody stands in the read first segment any more.
    EXPECT_EQ(segmentCount(buf), 1u);
    OvBufCursor late(buf);
    // A new cursor starts at the first segment still in the chain, so it finds 20 - 16 = 4 bytes.
    EXPECT_EQ(late.getAvailable(), 4u);
}

TEST(OvBufTest, StreamKeepsSegmentsAnotherReaderStillStandsIn)
{
    OvBuf buf(false, 10);
    OvBufCursor w(buf);
    const std::vector<uint8_t> data = pattern(45);
    writeBytes(w, data);
    ASSERT_EQ(segmentCount(buf), 5u);

    OvBufCursor slow(buf);
    OvBufCursor fast(buf);
    // Reading one byte places the slow cursor inside the first segment, which is what keeps that
    // segment alive below.
    EXPECT_EQ(slow.readU8(), data[0]);
    // The fast reader passes segments 2 and 3 while the slow one holds the
    // first: those are freed, the first stays and the chain stays whole.
    fast.skip(35);
    // The fast cursor is now five bytes into the fourth segment, so the chain consists of segments
    // one, four and five.
    EXPECT_EQ(segmentCount(buf), 3u);

    // The slow reader finishes its segment, then goes on in the fourth, where
    // the stream still has data.
    ASSERT_EQ(slow.getAvailable(), 9u + 10u + 5u);
    std::vector<uint8_t> rest(24);
    slow.readExact(rest.data(), 24);
    EXPECT_EQ(rest[0], data[1]);
    EXPECT_EQ(rest[8], data[9]);
    EXPECT_EQ(rest[9], data[30]);
    EXPECT_EQ(rest[23], data[44]);
    // The slow cursor has read beyond the fourth segment, yet it must survive because the fast one
    // still stands in it.
    EXPECT_EQ(fast.readU8(), data[35]);
}

TEST(OvBufTest, SeekableBufferKeepsSegmentsAndRewinds)
{
    OvBuf buf(true, 4096);
    OvBufCursor w(buf);
    const std::vector<uint8_t> data = pattern(9000);
    writeBytes(w, data);
    OvBufCursor r(buf);
    std::vector<uint8_t> first(9000);
    r.readExact(first.data(), 9000);
    // 9000 bytes take segments of 4096, 4096 and 808. Reading them to the end frees none of them.
    EXPECT_EQ(segmentCount(buf), 3u);
    r.rewind();
    EXPECT_EQ(r.getPassed(), 0u);
    EXPECT_EQ(r.getAvailable(), 9000u);
    std::vector<uint8_t> again(9000);
    r.readExact(again.data(), 9000);
    EXPECT_EQ(again, data);
    EXPECT_EQ(first, data);

    // A rewound writer overwrites in place without shortening the data.
    w.rewind();
    w.writeU16(0xBEEF);
    OvBufCursor check(buf);
    EXPECT_EQ(check.readU16(), 0xBEEF);
    // The fill stays at 9000 after the two-byte overwrite, leaving 9000 - 2 bytes to read.
    EXPECT_EQ(check.getAvailable(), 8998u);
}

// A buffer filled again and again (a transfer's batches) keeps its memory;
// what a new fill leaves short of the old one must not be read again.
TEST(OvBufTest, RecycledBufferKeepsItsSegmentsAndHoldsOnlyTheNewBytes)
{
    OvBuf buf(true, 4096);
    {
        OvBufCursor w(buf);
        writeBytes(w, pattern(9000));
    }
    const OvDataBlock* first = buf.getFirst();
    // Both the segment and its memory are remembered, since a kept segment could still have been
    // given a new allocation.
    const uint8_t* memory = first->getData();
    // Left in the second segment during the recycle, to show that a live cursor is sent back to
    // the start and finds nothing to read.
    OvBufCursor standing(buf);
    standing.skip(5000);

    buf.recycle();
    EXPECT_EQ(segmentCount(buf), 3u);
    EXPECT_EQ(buf.getFirst(), first);
    EXPECT_EQ(buf.getFirst()->getData(), memory);
    EXPECT_EQ(standing.getPassed(), 0u);
    EXPECT_EQ(standing.getAvailable(), 0u);

    std::vector<uint8_t> shorter(5000);
    // Values run from 255 down to 5 and then repeat, a sequence unlike the first fill, so stale
    // bytes would be noticed.
    for (size_t i = 0; i < shorter.size(); ++i)
        shorter[i] = static_cast<uint8_t>(255 - i % 251);
    {
        OvBufCursor w(buf);
        writeBytes(w, shorter);
    }
    EXPECT_EQ(segmentCount(buf), 3u);
    OvBufCursor r(buf);
    EXPECT_EQ(r.getAvailable(), 5000u);
    std::vector<uint8_t> got(5000);
    r.readExact(got.data(), 5000);
    EXPECT_EQ(got, shorter);
    // The third segment is still in the chain but holds no bytes of the new fill, so reading ends
    // at 5000.
    EXPECT_EQ(r.getReadChunk(1), 0u);
}

TEST(OvBufTest, MakeContiguousJoinsSegmentsAndResetsCursors)
{
    {
        OvBuf empty(false);
        // An empty buffer still yields a usable segment of the default size instead of null.
        OvDataBlock* seg = empty.makeContiguous();
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(seg->getCapacity(), 4096u);
        EXPECT_EQ(seg->getSize(), 0u);
        EXPECT_EQ(segmentCount(empty), 1u);
    }
    {
        OvBuf one(false);
        OvBufCursor w(one);
        writeBytes(w, pattern(100));
        OvDataBlock* first = one.getFirst();
        EXPECT_EQ(one.makeContiguous(), first);
        // Already contiguous: the cursors keep their place.
        EXPECT_EQ(w.getPassed(), 100u);
    }
    OvBuf buf(false);
    OvBufCursor w(buf);
    OvBufCursor r(buf);
    const std::vector<uint8_t> data = pattern(5000);
    writeBytes(w, data);
    r.skip(10);
    // Two segments are merged into a new one of exactly 5000 bytes. Pointers to the old segments
    // must not be used afterwards.
    OvDataBlock* seg = buf.makeContiguous();
    EXPECT_EQ(segmentCount(buf), 1u);
    EXPECT_EQ(seg->getSize(), 5000u);
    EXPECT_EQ(seg->getCapacity(), 5000u);
    EXPECT_EQ(std::vector<uint8_t>(seg->getData(), seg->getFill()), data);
    // Both cursors lose their place, even though this buffer cannot be rewound: the reader that
    // had skipped 10 bytes sees all 5000 again.
    for (OvBufCursor* c : {&w, &r}) {
        EXPECT_EQ(c->getPassed(), 0u);
        EXPECT_EQ(c->getSegment(), nullptr);
        EXPECT_EQ(c->getAvailable(), 5000u);
    }
}

TEST(OvBufTest, ClearAndDestructionResetOrDetachCursors)
{
    auto buf = std::make_unique<OvBuf>(true);
    OvBufCursor w(*buf);
    writeBytes(w, pattern(5000));
    buf->clear();
    EXPECT_EQ(buf->getFirst(), nullptr);
    EXPECT_EQ(w.getPassed(), 0u);
    EXPECT_EQ(w.getAvailable(), 0u);
    // Cursors remain usable after clear(): writing simply starts a new first segment.
    w.writeU8(9);
    OvBufCursor r(*buf);
    EXPECT_EQ(r.readU8(), 9);

    // The buffer dies before its cursors, which is allowed: it detaches them, and from then on
    // reads return 0 instead of touching freed memory.
    buf.reset();
    EXPECT_EQ(w.getBuffer(), nullptr);
    EXPECT_EQ(r.getBuffer(), nullptr);
    uint8_t b = 0;
    EXPECT_EQ(r.read(&b, 1), 0u);
    EXPECT_EQ(r.getAvailable(), 0u);
}

TEST(OvBufTest, WriteChunkNeverEmptyAndCommitRaisesFill)
{
    OvBuf buf(false, 8);
    OvBufCursor w(buf);
    EXPECT_EQ(w.getWriteChunk(0), 0u);
    // The request is cut to the room left in the segment, so a caller has to use the returned
    // size, not the one it asked for.
    EXPECT_EQ(w.getWriteChunk(100), 8u);
    std::memcpy(w.getPosition(), "abcdefgh", 8);
    // Bytes copied to getPosition() become readable through this call, which also moves the cursor
    // on.
    w.commitWrite(8);
    // The first segment is full, so asking for more room adds a second one before any byte is
    // written to it.
    EXPECT_EQ(w.getWriteChunk(3), 3u);
    EXPECT_EQ(segmentCount(buf), 2u);
    EXPECT_EQ(buf.getFirst()->getSize(), 8u);

    OvBufCursor r(buf);
    EXPECT_EQ(r.getReadChunk(100), 8u);
    EXPECT_EQ(std::memcmp(r.getPosition(), "abcdefgh", 8), 0);
    r.skip(8);
    // The second segment exists, but nothing was committed to it, so the reader gets 0.
    EXPECT_EQ(r.getReadChunk(100), 0u);
}

TEST(OvBufTest, RecvReadsFromLoopbackSocket)
{
    ACE_INET_Addr addr(static_cast<u_short>(0), "127.0.0.1");
    ACE_SOCK_Acceptor acceptor;
    ASSERT_EQ(acceptor.open(addr, 1), 0);
    // Port 0 lets the system pick a free port. This call puts the chosen one into addr, which the
    // connector needs.
    ASSERT_EQ(acceptor.get_local_addr(addr), 0);
    ACE_SOCK_Stream client;
    ACE_SOCK_Stream server;
    ACE_SOCK_Connector connector;
    ASSERT_EQ(connector.connect(client, addr), 0);
    ASSERT_EQ(acceptor.accept(server), 0);

    const std::vector<uint8_t> data = pattern(6000);
    ASSERT_EQ(client.send_n(data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // Ends the sending side, so that recv returns 0 after the last byte; without it the loop below
    // would wait forever.
    client.close_writer();

    OvBuf buf(false, 4096);
    OvBufCursor w(buf);
    ssize_t got = 0;
    size_t total = 0;
    while ((got = w.recv(server, 5000)) > 0) {
        // One receive never spans a segment.
        EXPECT_LE(got, 4096);
        total += static_cast<size_t>(got);
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(total, data.size());
    EXPECT_EQ(w.getPassed(), data.size());
    EXPECT_EQ(readAll(buf), data);

    server.close();
    client.close();
    acceptor.close();
}

TEST(OvBufTest, ReadFromFillsBufferThroughUrlHandle)
{
    OvTempDir dir;
    const std::vector<uint8_t> data = pattern(10000);
    ovTestWriteFile(dir.file("src.bin"), std::string(data.begin(), data.end()));

    FileHandle handle(dir.file("src.bin"));
    OvBuf buf(true, 4096);
    OvBufCursor w(buf);
    int64_t got = 0;
    // Although 100000 bytes are requested, the device is asked for at most the room in one
    // segment, so the 10000-byte file needs several rounds.
    while ((got = w.readFrom(handle.handle, 100000)) > 0)
        EXPECT_LE(handle.lastMax, 4096u);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(readAll(buf), data);

    FileHandle missing(dir.file("absent.bin"));
    // A file that cannot be opened gives -1, distinct from the 0 that marks the end of the data.
    EXPECT_EQ(w.readFrom(missing.handle, 10), -1);
}

TEST(OvDataBlockTest, AssignReleaseAndExternalMemory)
{
    OvDataBlock block;
    EXPECT_TRUE(block.isOwned());
    EXPECT_EQ(block.getData(), nullptr);
    EXPECT_EQ(block.getHolders(), 1u);
    EXPECT_FALSE(block.isConsumed());

    block.assign("hello", 5);
    EXPECT_EQ(block.getSize(), 5u);
    EXPECT_EQ(block.getCapacity(), 5u);
    uint8_t* kept = block.getData();
    block.assign("hey", 3);
    EXPECT_EQ(block.getData(), kept); // fits: no reallocation
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.getData()), block.getSize()), "hey");

    uint8_t external[16] = {'r', 'e', 'c'};
    block.setExternal(external, sizeof external, 3, false);
    EXPECT_FALSE(block.isOwned());
    EXPECT_EQ(block.getData(), external);
    // Releasing also resets the block to its empty, owned state, so the external memory is no
    // longer referenced.
    EXPECT_EQ(block.releaseData(), nullptr); // not owned: nothing to hand over
    EXPECT_TRUE(block.isOwned());
    EXPECT_EQ(block.getSize(), 0u);

    OvDataBlock view(external, sizeof external, 3, false);
    OvDataBlock copy;
    copy.assignFrom(view);
    EXPECT_NE(copy.getData(), external);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.getData()), copy.getSize()), "rec");
    // Assigning into memory that is not owned takes a copy of its own.
    view.assign("abcd", 4);
    EXPECT_TRUE(view.isOwned());
    // Four bytes would have fitted into the 16 external ones, but memory the block does not own
    // must stay untouched.
    EXPECT_EQ(external[0], 'r');

    // Ownership passes to the caller, who has to release the array with free, not delete.
    uint8_t* released = copy.releaseData();
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(copy.getData(), nullptr);
    std::free(released);
}
