/*
 * Tests how a URL handle drives its device: opening on first use, looping over short reads, giving
 * up on stalled writes, copying between two handles and closing. A scripted device stands under
 * each handle, returns prepared counts and counts the calls it receives, so the tests can check
 * both the handle's result and the traffic that led to it. Failures are checked in both modes of
 * the handle, one that throws a coded exception and one that returns a failure value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvStorageException.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"
#include "OvURL.h"
#include "OvURLCopyListener.h"
#include "OvURLDevice.h"
#include "OvURLHandle.h"

namespace {

// A device whose reads and writes return scripted counts (a count below 0 is
// a failure, above the asked size a misbehaving device); reads fill the
// cursor with a running byte pattern, writes collect what they consume.
class ScriptedUrlDevice : public OvURLDevice {
public:
    ScriptedUrlDevice() : OvURLDevice(OvURL(L"fake://device/x")) {}

    bool open(bool) override
    {
        ++opens;
        return true;
    }
    void close(bool) override { ++closes; }
    // Takes the next count from the script, or readDefault once the script is used up. A count of
    // 0 or below is returned without touching the cursor.
    int64_t read(OvBufCursor& cursor, int64_t size) override
    {
        ++readCalls;
        int64_t n = readScript.empty() ? readDefault : readScript.front();
        if (!readScript.empty())
            readScript.pop_front();
        if (n <= 0)
            return n;
        // Never writes more than was asked, yet the unclipped count is returned below, so a
        // scripted 11 for a request of 10 looks to the handle like a device that claims too much.
        const int64_t fill = std::min(n, size);
        for (int64_t i = 0; i < fill; ++i) {
            // The running number wraps after 255, and because it continues across calls, a lost,
            // repeated or reordered chunk shows up in the bytes that arrive.
            const uint8_t b = static_cast<uint8_t>(produced++);
            cursor.write(&b, 1);
        }
        return n;
    }
    // Either consumes the whole request or, with writeAll off, reports 0 and leaves the cursor
    // where it was, which imitates a device that makes no progress.
    int64_t write(OvBufCursor& cursor, int64_t size) override
    {
        ++writeCalls;
        int64_t n = writeAll ? size : 0;
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        if (n > 0)
            cursor.readExact(bytes.data(), static_cast<uint32_t>(n));
        written.insert(written.end(), bytes.begin(), bytes.end());
        return n;
    }
    int64_t getSize() override { return size; }
    int64_t peekSize() override { return size; }
    int64_t getLastModified() override { return 0; }
    bool getLastModifiedAndSize(int64_t& s, int64_t& t) override
    {
        s = size;
        t = 0;
        return true;
    }

    std::deque<int64_t> readScript;
    int64_t readDefault = 0;
    bool writeAll = true;
    int64_t size = -1;
    int opens = 0;
    int closes = 0;
    int readCalls = 0;
    int writeCalls = 0;
    uint32_t produced = 0;
    std::vector<uint8_t> written;
};

// The handle owns the device; the raw pointer is kept so that a test can script it and read its
// counters. It is valid only as long as the handle lives.
struct ScriptedHandle {
    explicit ScriptedHandle(bool noException)
    {
        auto owned = std::make_unique<ScriptedUrlDevice>();
        device = owned.get();
        handle = std::make_unique<OvURLHandle>(device->getURL(), std::move(owned), noException);
    }
    ScriptedUrlDevice* device;
    std::unique_ptr<OvURLHandle> handle;
};

// One read request: the counts the device will return, the size asked for, the result and the
// number of device calls it should take.
struct UrlReadCase {
    std::vector<int64_t> script;
    int64_t asked;
    int64_t expected; // -1: "Read error"
    int calls;
};

// With chunks of 10 bytes and an interval of 3, progress is due after every 30 bytes.
class RecordingCopyListener : public OvURLCopyListener {
public:
    int64_t getChunkSize() override { return 10; }
    int getProgressInterval() override { return 3; }
    void copyProgress(int64_t copied, int64_t total) override { reports.emplace_back(copied, total); }
    std::vector<std::pair<int64_t, int64_t>> reports;
};

} // namespace

TEST(OvURLHandleTest, ReadLoopsOverShortReadsUntilFullOrEnd)
{
    // Counts 4, 4 and 2 add up to the 10 asked, so three calls suffice. A 0 ends the data and
    // yields the 4 bytes gathered so far. A count above the request is an error at once, and a
    // failure after 3 good bytes fails the whole read instead of returning 3.
    const std::vector<UrlReadCase> cases = {
        {{4, 4, 2}, 10, 10, 3},
        {{4, 0}, 10, 4, 2},
        {{11}, 10, -1, 1},
        {{3, -1}, 10, -1, 2},
    };
    for (const UrlReadCase& c : cases) {
        ScriptedHandle h(true);
        h.device->readScript.assign(c.script.begin(), c.script.end());
        OvBuf buf(true);
        OvBufCursor w(buf);
        OvTestLogCapture cap;
        EXPECT_EQ(h.handle->read(w, c.asked), c.expected);
        EXPECT_EQ(h.device->readCalls, c.calls);
        EXPECT_EQ(h.device->opens, 1); // the first read opens
        if (c.expected < 0) {
            EXPECT_TRUE(cap.contains(L"Read error fake://device/x, status 2"));
        }
    }

    // The same overlong count in throwing mode: the status that was logged above is now the
    // exception's code, 2, at the front of the message.
    ScriptedHandle throwing(false);
    throwing.device->readScript = {11};
    OvBuf buf(true);
    OvBufCursor w(buf);
    EXPECT_EQ(ovTestCodedMessageOf<OvStorageException>([&] { throwing.handle->read(w, 10); }),
              L"2 Read error fake://device/x");
}

TEST(OvURLHandleTest, WriteGivesUpAfterHundredShortWrites)
{
    ScriptedHandle h(false);
    h.device->writeAll = false;
    OvBuf buf(true);
    OvBufCursor w(buf);
    // Two cursors over one buffer keep separate positions, so r starts at the bytes that w
    // appends.
    OvBufCursor r(buf);
    w.write("abc", 3);
    EXPECT_EQ(ovTestCodedMessageOf<OvStorageException>([&] { h.handle->write(r, 3); }),
              L"2 write failed - 100 short writes fake://device/x");
    EXPECT_EQ(h.device->writeCalls, 100);

    ScriptedHandle quiet(true);
    quiet.device->writeAll = false;
    // r can be used again because the stalled device consumed nothing from it. This mode reports
    // the failure by returning false after the same 100 attempts.
    EXPECT_FALSE(quiet.handle->write(r, 3));
    EXPECT_EQ(quiet.device->writeCalls, 100);
    // Nothing to write: no device call.
    ScriptedHandle empty(true);
    EXPECT_TRUE(empty.handle->write(r, 0));
    EXPECT_EQ(empty.device->writeCalls, 0);
}

TEST(OvURLHandleTest, WriteToReadOnlyHandleLeavesDeviceUntouched)
{
    ScriptedHandle h(false);
    ASSERT_TRUE(h.handle->open(true));
    OvBuf buf(true);
    OvBufCursor w(buf);
    OvBufCursor r(buf);
    w.write("abc", 3);
    // The refusal comes from the handle itself, with code 1, before the device is asked, as the
    // zero write calls confirm.
    EXPECT_EQ(ovTestCodedMessageOf<OvStorageException>([&] { h.handle->write(r, 3); }),
              L"1 Attempting to write a read-only URL fake://device/x");
    EXPECT_EQ(h.device->writeCalls, 0);
    // A second open changes nothing; a closed handle closes once.
    EXPECT_TRUE(h.handle->open(false));
    EXPECT_EQ(h.device->opens, 1);
    h.handle->close(false);
    h.handle->close(false);
    EXPECT_EQ(h.device->closes, 1);
}

TEST(OvURLHandleTest, CopyReportsProgressEveryIntervalChunks)
{
    ScriptedHandle source(false);
    ScriptedHandle destination(false);
    source.device->readDefault = 10;
    source.device->readScript.assign(10, 10);
    // The explicit 0 ends the source after ten chunks; without it the device would fall back to
    // readDefault and go on delivering 10 bytes per call.
    source.device->readScript.push_back(0);
    source.device->size = 100;
    RecordingCopyListener listener;
    ASSERT_TRUE(OvURLHandle::copy(*source.handle, *destination.handle, &listener));
    // Reports follow chunks 3, 6 and 9. The tenth chunk completes no interval, so there is no
    // closing report of 100 out of 100; a listener can't wait for one. The total is the size given
    // by the source device.
    const std::vector<std::pair<int64_t, int64_t>> expected = {{30, 100}, {60, 100}, {90, 100}};
    EXPECT_EQ(listener.reports, expected);
    // Stops the test on a wrong size, because the loop below indexes 100 bytes.
    ASSERT_EQ(destination.device->written.size(), 100u);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(destination.device->written[i], static_cast<uint8_t>(i));
    // Copying closes both ends itself, while the handles still exist.
    EXPECT_EQ(source.device->closes, 1);
    EXPECT_EQ(destination.device->closes, 1);

    // A destination that takes nothing fails the copy.
    ScriptedHandle src2(true);
    ScriptedHandle dst2(true);
    src2.device->readScript = {10, 0};
    dst2.device->writeAll = false;
    // The listener is optional: null is accepted.
    EXPECT_FALSE(OvURLHandle::copy(*src2.handle, *dst2.handle, nullptr));
}

TEST(OvURLHandleTest, DestructorSwallowsFailingClose)
{
    class ThrowingCloseDevice : public ScriptedUrlDevice {
    public:
        // Overrides only the closing, so opening works as usual and the failure appears when the
        // handle is destroyed.
        void close(bool) override { throw OvStorageException(L"close failed", 2); }
    };
    // Declared outside the inner block so that it still records when the handle's destructor runs
    // at the closing brace. An exception leaving a destructor would normally end the program, so
    // the handle has to log it and go on.
    OvTestLogCapture cap;
    {
        OvURLHandle handle(OvURL(L"fake://device/x"), std::make_unique<ThrowingCloseDevice>(), false);
        ASSERT_TRUE(handle.open(true));
    }
    EXPECT_TRUE(cap.contains(L"Exception caught during close in OvURLHandle destructor - ignored"));
}
