// The change reader on synthetic record areas: the parser's rename joining,
// exclusion and bad input, the reader's delete+add pairing and its held
// delete, and the buffer's areas.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OvFsChangeParser.h"
#include "OvFsEvent.h"
#include "OvFsEventListener.h"
#include "OvFsMonitorThread.h"
#include "OvFsTestListener.h"
#include "OvInvokeTask.h"
#include "OvLogManager.h"
#include "OvPlatformChangeMonitor.h"
#include "OvReadWriteBuffer.h"
#include "OvTaskGroup.h"
#include "OvTestLogCapture.h"

namespace {

// Builds raw change records in memory and follows them through the stages that turn them into
// events. changeArea lays out the bytes, and the parser tests walk them directly with a cursor.
// The reader tests post the same bytes as batches to a task lane, where the reader may keep a
// delete back until a later batch or a timer settles it, and a listener collects the result. The
// last tests cover the buffer that carries such areas to a reader, using a reader that counts
// bytes.
struct RawChange {
    uint32_t action;
    std::string name;
};

// The records as the platform monitor writes them.
std::string changeArea(const std::vector<RawChange>& changes)
{
    std::string area;
    size_t previous = std::string::npos;
    for (const RawChange& c : changes) {
        const size_t at = area.size();
        ovplatform::ChangeRecord head{0, c.action, static_cast<uint32_t>(c.name.size())};
        area.append(reinterpret_cast<const char*>(&head), sizeof(head));
        area += c.name;
        // Pads the record to a multiple of four so the next head starts aligned: a 12-byte head
        // and the name "d/a" make 15 bytes, padded to 16.
        area.resize((area.size() + 3) & ~size_t(3), '\0');
        if (previous != std::string::npos) {
            // The distance to the next record is known only once that record starts, so it is
            // patched into the previous head. The last record keeps 0, which marks the end of the
            // chain.
            const uint32_t offset = static_cast<uint32_t>(at - previous);
            std::memcpy(&area[previous], &offset, sizeof(offset));
        }
        previous = at;
    }
    return area;
}

// Calls the parser until the cursor has nothing left and keeps the text of the calls that yielded
// an event. Dropped records add nothing to the result. The loop relies on the parser shrinking
// "remaining" even for records it rejects.
std::vector<std::string> parseAllChanges(const std::string& area, OvFsUnsyncableNames* warned = nullptr)
{
    std::vector<std::string> out;
    OvFsChangeCursor cursor{area.data(), area.size(), warned};
    while (cursor.remaining > 0) {
        OvFsEvent event;
        if (parseDirectoryChange(cursor, event) == kFsParseReady)
            out.push_back(ovToOsString(event.describe()));
    }
    return out;
}

} // namespace

TEST(OvFsChangeParserTest, JoinsRenamesAndDropsWhatCannotBeSynchronised)
{
    struct Case {
        const char* name;
        std::vector<RawChange> records;
        std::vector<std::string> expected;
    };
    // Actions are 1 add, 2 delete, 3 edit, 4 old name and 5 new name. When one side of a rename
    // can't be synchronised, the other side survives alone: a good old name becomes a delete, a
    // good new name an add. Expected names are upper-cased. In the last case each letter stays two
    // bytes long, and the sharp s is left as it is.
    const std::vector<Case> cases = {
        {"rename in one area", {{4, "home/u/a.txt"}, {5, "home/u/b.txt"}}, {"move \"HOME/U/A.TXT\" \"HOME/U/B.TXT\""}},
        {"add, delete, edit", {{1, "d/x"}, {2, "d/y"}, {3, "d/z"}},
         {"add \"D/X\"", "delete \"D/Y\"", "edit|data \"D/Z\""}},
        {"rename to an excluded name", {{4, "d/a.txt"}, {5, "d/desktop.ini"}}, {"delete \"D/A.TXT\""}},
        {"rename from an excluded name", {{4, "d/desktop.ini"}, {5, "d/a.txt"}}, {"add \"D/A.TXT\""}},
        {"rename from invalid UTF-8", {{4, "d/\xff.txt"}, {5, "d/a.txt"}}, {"add \"D/A.TXT\""}},
        {"rename from a backslash", {{4, "d/a\\b"}, {5, "d/a.txt"}}, {"add \"D/A.TXT\""}},
        {"rename into invalid UTF-8", {{4, "d/a.txt"}, {5, "d/\xc0\xaf"}}, {"delete \"D/A.TXT\""}},
        {"add of invalid UTF-8 and its sibling", {{1, "d/\xed\xa0\x80"}, {1, "d/ok"}}, {"add \"D/OK\""}},
        {"excluded extension", {{1, "d/mail.PST"}, {3, "d/x.lnk"}}, {}},
        {"unknown action, then more", {{9, "d/x"}, {1, "d/y"}}, {"add \"D/Y\""}},
        {"folded keeps the length", {{1, "\xc3\xa9/\xc3\x9f/\xc7\x86"}}, {"add \"\xc3\x89/\xc3\x9f/\xc7\x84\""}},
    };
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 6);
    // Shared by all the cases and the later call, so a bad name met again is already known and
    // isn't warned about twice.
    OvFsUnsyncableNames warned;
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, parseAllChanges(changeArea(c.records), &warned)) << c.name;
    EXPECT_TRUE(log.contains(L"parseDirectoryChange: unexpected action 9 for file \"D/X\""));
    // One warning per bad name, its bytes escaped, however often it is seen.
    const auto countWarnings = [&](const wchar_t* name) {
        size_t n = 0;
        // Adds 1 for a matching line and 0 otherwise. The closing quote is part of the match, so a
        // longer name with the same beginning doesn't count.
        for (const OvString& line : log.messages())
            n += line.find(OvString(L"name \"") + name + L"\" cannot be synchronised") != OvString::npos;
        return n;
    };
    // Both names already occurred in the cases above, with other actions, so the counts below must
    // still be 1.
    parseAllChanges(changeArea({{1, "d/\xff.txt"}, {2, "d/a\\b"}}), &warned);
    EXPECT_EQ(1u, countWarnings(L"d/\\xFF.txt"));
    EXPECT_EQ(1u, countWarnings(L"d/a\\x5Cb"));
    EXPECT_EQ(1u, countWarnings(L"d/\\xED\\xA0\\x80"));
}

TEST(OvFsChangeParserTest, OldNameEndingTheAreaIsLostAndTheNewNameIsAnAdd)
{
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 6);
    // The old name is the last record, so nothing remains to pair it with. It yields no event, not
    // even a delete, and the log gives the remaining size as 0.
    EXPECT_TRUE(parseAllChanges(changeArea({{1, "d/x"}, {4, "d/old"}})) == std::vector<std::string>{"add \"D/X\""});
    EXPECT_TRUE(log.contains(L"parseDirectoryChange: FILE_ACTION_RENAMED_OLD_NAME \"D/OLD\" not followed by "
                             L"FILE_ACTION_RENAMED_NEW_NAME (buffer size: 0)"));
    EXPECT_TRUE(parseAllChanges(changeArea({{5, "d/new"}})) == std::vector<std::string>{"add \"D/NEW\""});
}

TEST(OvFsChangeParserTest, BadRecordsDropTheRestOfTheAreaWithoutReadingPastIt)
{
    // Two records of 16 bytes each: a 12-byte head, a three-byte name and one byte of padding, 32
    // in all. The cuts below count on this: 24 bytes leave 8 of the second head, and 30 leave two
    // of the second name's three bytes.
    const std::string good = changeArea({{1, "d/a"}, {1, "d/b"}});
    struct Case {
        const char* name;
        std::string area;
        std::vector<std::string> expected;
    };
    std::string longName = good;
    // The first name's length points past the area.
    const uint32_t huge = 1000;
    // The name length is the third 32-bit field of the head, hence byte 8.
    std::memcpy(&longName[8], &huge, sizeof(huge));
    std::string farNext = good;
    const uint32_t far = 4096;
    // The offset to the next record is the head's first field. Pointing it past the area drops
    // even the first record, though its own name is intact.
    std::memcpy(&farNext[0], &far, sizeof(far));
    const std::vector<Case> cases = {
        {"cut inside the second head", good.substr(0, good.size() - 8), {"add \"D/A\""}},
        {"cut inside the second name", good.substr(0, good.size() - 2), {"add \"D/A\""}},
        {"name longer than the area", longName, {}},
        {"next offset past the area", farNext, {}},
        {"a few stray bytes", std::string("\x01\x02", 2), {}},
    };
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 6);
    for (const Case& c : cases) {
        // A copy of exactly the area's size, so that a read past it is seen
        // by the address sanitizer.
        std::unique_ptr<char[]> exact(new char[c.area.size()]);
        std::memcpy(exact.get(), c.area.data(), c.area.size());
        std::vector<std::string> got;
        OvFsChangeCursor cursor{exact.get(), c.area.size()};
        // Ends only if a bad record also sets the cursor's remaining size to zero; otherwise the
        // test would hang here.
        while (cursor.remaining > 0) {
            OvFsEvent event;
            if (parseDirectoryChange(cursor, event) == kFsParseReady)
                got.push_back(ovToOsString(event.describe()));
        }
        EXPECT_EQ(c.expected, got) << c.name;
    }
    EXPECT_TRUE(log.contains(L"the rest of the area is dropped"));
}

TEST(OvFsEventTest, TextForms)
{
    struct Case {
        uint8_t flags;
        const char* src;
        const char* dst;
        const char* text;
    };
    // The flags are bits: 1 is delete, 2 is add, and both together are a move. With neither set
    // the text says "edit". From 4 upwards the bits name what changed, so 6 is 2 + 4, "add|data",
    // and 0x3C is 4 + 8 + 16 + 32. A delete carries its name in src, an add or edit in dst.
    const std::vector<Case> cases = {
        {4, "", "A", "edit|data \"A\""},
        {6, "", "A", "add|data \"A\""},
        {3, "A", "B", "move \"A\" \"B\""},
        {1, "A", "", "delete \"A\""},
        {0x3C, "", "A", "edit|data|xattr|finder|rsrc \"A\""},
    };
    for (const Case& c : cases) {
        OvFsEvent event;
        event.flags = c.flags;
        event.src = ovFromOsString(c.src);
        event.dst = ovFromOsString(c.dst);
        EXPECT_EQ(c.text, ovToOsString(event.describe()));
    }
}

// Short, so that a lone delete's hold shows without the real 2 s.
constexpr int kReaderTestHoldMs = 300;

class OvFsReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_lane.start();
        // ACE_Time_Value takes seconds and microseconds, so 300 ms is passed as 300000.
        m_reader.setHoldDelay(ACE_Time_Value(0, kReaderTestHoldMs * 1000));
    }
    void TearDown() override
    {
        // The lane goes first, so that no batch is still running on it when the reader's timer is
        // stopped.
        m_lane.stop();
        m_reader.stopTimer();
    }
    // One batch, as the read task hands it over, on the lane.
    void readBatch(const std::vector<RawChange>& records)
    {
        const std::string area = changeArea(records);
        struct Batch {
            OvFsMonitorThread::Reader* reader;
            std::string area;
        };
        // The batch has its own copy of the bytes, and the task deletes it once the reader is done
        // with them.
        auto* batch = new Batch{&m_reader, area};
        // INVOKE_BLOCK makes the caller wait until the batch has been read, so successive
        // readBatch calls are handled in the order the test makes them.
        m_lane.invoke(new OvInvoke1Task<void (*)(Batch*), Batch*>(&m_lane,
                                                                 [](Batch* b) {
                                                                     b->reader->read(b->area.data(), b->area.size());
                                                                     b->reader->readDone();
                                                                     delete b;
                                                                 },
                                                                 batch),
                      OvTaskGroup::INVOKE_BLOCK);
    }

    OvFsTestTaskPool m_pool;
    OvFsTestListener m_listener;
    OvTaskGroup m_lane{nullptr, true, true};
    // Declared last because it refers to the listener and the lane: members are destroyed in
    // reverse order, so the reader goes before both.
    OvFsMonitorThread::Reader m_reader{&m_listener, m_lane};
};

TEST_F(OvFsReaderTest, PairsADeleteWithTheAddOfTheSameName)
{
    struct Case {
        const char* name;
        std::vector<RawChange> records;
        std::vector<std::string> expected;
    };
    // One delete is held at a time. In "two deletes" the second pushes out the first, and the add
    // then pairs with the second. No case ends with a delete, so none leaves one held for the next
    // case.
    const std::vector<Case> cases = {
        {"move across folders", {{2, "x/a"}, {1, "y/a"}}, {"move \"X/A\" \"Y/A\""}},
        {"replaced in place", {{2, "x/a"}, {1, "x/a"}}, {"add|data \"X/A\""}},
        {"case of the name ignored", {{2, "x/a"}, {1, "y/A"}}, {"move \"X/A\" \"Y/A\""}},
        {"unrelated add", {{2, "x/a"}, {1, "x/b"}}, {"delete \"X/A\"", "add \"X/B\""}},
        {"two deletes", {{2, "x/a"}, {2, "x/b"}, {1, "y/b"}}, {"delete \"X/A\"", "move \"X/B\" \"Y/B\""}},
        {"edit after a delete", {{2, "x/a"}, {3, "x/c"}}, {"delete \"X/A\"", "edit|data \"X/C\""}},
    };
    // The listener keeps its events across cases, so each case waits for the running total and
    // compares only what came after "seen".
    size_t seen = 0;
    for (const Case& c : cases) {
        readBatch(c.records);
        ASSERT_TRUE(m_listener.waitFor(seen + c.expected.size())) << c.name;
        const std::vector<std::string> all = m_listener.events();
        EXPECT_EQ(c.expected, std::vector<std::string>(all.begin() + seen, all.end())) << c.name;
        seen = all.size();
    }
    // Only the name deleted and made again in its folder stands for an
    // entry that was there before: a later delete of it within the hold
    // must still reach the engine, not vanish with the add.
    EXPECT_EQ(std::vector<std::string>{"add|data \"X/A\""}, m_listener.replacing());
}

TEST_F(OvFsReaderTest, LoneDeleteIsPassedOnOnceNoBatchCompletesIt)
{
    // Completed by the next batch: never passed on alone.
    readBatch({{2, "x/a"}});
    // Has to arrive within the 300 ms hold, or the delete would go out alone.
    readBatch({{1, "y/a"}});
    ASSERT_TRUE(m_listener.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"move \"X/A\" \"Y/A\""}, m_listener.events());

    // Each batch passes the delete held before it and holds its own; the
    // last one goes once a whole hold passed without a batch.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        readBatch({{2, "x/d" + std::to_string(i)}});
    // Five counts the move from the first half as well as the four deletes.
    ASSERT_TRUE(m_listener.waitFor(5));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kReaderTestHoldMs));
    const std::vector<std::string> expected = {"move \"X/A\" \"Y/A\"", "delete \"X/D0\"", "delete \"X/D1\"",
                                               "delete \"X/D2\"", "delete \"X/D3\""};
    EXPECT_EQ(expected, m_listener.events());
}

// The advance is the next multiple of four strictly above the bytes written: 3 gives 4, but 4
// gives 8, and even an empty write moves on by 4.
TEST(OvReadWriteBufferTest, AdvanceIsPastTheBytesAndAtLeastFour)
{
    struct Case {
        size_t written;
        size_t advance;
    };
    for (const Case& c : std::vector<Case>{{0, 4}, {3, 4}, {4, 8}, {8, 12}, {5, 8}})
        EXPECT_EQ(c.advance, OvReadWriteBuffer::advanceFor(c.written)) << c.written;
}

namespace {

// Totals the bytes it is given and keeps the first byte of each area, which is enough to check
// order. The lock and condition variable let the test thread wait while read is called from
// another thread.
class CountingBufferReader : public OvReadWriteBuffer::Reader {
public:
    void read(const char* data, size_t size) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bytes += size;
        m_firstBytes.push_back(data[0]);
        m_changed.notify_all();
    }
    void readDone() override {}
    bool waitForBytes(size_t n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // Gives up after 20 seconds and returns false, so a lost area fails the test instead of
        // hanging it.
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_bytes >= n; });
    }
    std::vector<char> firstBytes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_firstBytes;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_bytes = 0;
    std::vector<char> m_firstBytes;
};

} // namespace

TEST(OvReadWriteBufferTest, AreasReachTheReaderInOrderOnAtMostThreeBlocks)
{
    OvFsTestTaskPool pool;
    CountingBufferReader reader;
    OvReadWriteBuffer buffer(&reader);
    buffer.start();
    size_t size = 0;
    // Reports zero bytes written, as nothing has been filled yet, and just fetches the first area.
    char* area = buffer.getWriteBuffer(0, size);
    ASSERT_NE(nullptr, area);
    EXPECT_EQ(OvReadWriteBuffer::kBlockSize - 4, size);
    const size_t written = 200000;
    size_t total = 0;
    for (int i = 0; i < 40; ++i) {
        // Each area is filled with one letter, cycling after 26, so its first byte identifies it:
        // area 27 starts with "a" again.
        std::memset(area, 'a' + i % 26, written);
        // Hands over the bytes just written and returns the area to fill next, so the old pointer
        // is replaced in the same step.
        area = buffer.getWriteBuffer(written, size);
        total += written;
        ASSERT_GE(size, OvReadWriteBuffer::kMinimumWrite);
        // Steady traffic that the reader keeps up with.
        ASSERT_TRUE(reader.waitForBytes(total));
    }
    const std::vector<char> first = reader.firstBytes();
    // Forty writes must give forty reads, so areas are neither merged nor split.
    ASSERT_EQ(40u, first.size());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ('a' + i % 26, first[i]);
    EXPECT_LE(buffer.maxBlockCount(), 3u);
    buffer.stop();
    // Stopping gives up the blocks, including the one behind the last area fetched, so "area" must
    // not be used from here on.
    EXPECT_EQ(0u, buffer.blockCount());
    // Started again, it takes a fresh block.
    buffer.start();
    EXPECT_NE(nullptr, buffer.getWriteBuffer(0, size));
    EXPECT_EQ(1u, buffer.blockCount());
}
