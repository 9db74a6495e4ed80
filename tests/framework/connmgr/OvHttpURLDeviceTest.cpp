/*
 * Drives the HTTP device against a storage service that runs for each test, and checks both the
 * bytes moved and the requests the service recorded. Downloads go through readAll or readInto,
 * uploads through upload; each pairs a writing and a reading cursor on one buffer, so one side
 * fills what the other drains. The fixture shortens the device's shared waits before a test and
 * puts them back afterwards. The response body store and the header parser are static pieces and
 * are tested without a service.
 */
#include "OvHttpURLDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvStorageException.h"
#include "OvTestStorageService.h"
#include "OvURL.h"

TEST(OvHttpURLDeviceTest, BodyBlocksLieInCallOrder)
{
    OvHttpURLDevice::ResponseBody body;
    EXPECT_EQ("", body.text());
    std::string first = "HASH ";
    std::string big(9000, 'x'); // spans segments
    std::string last = "MISMATCH";
    // A block's length is the product of the two middle arguments, and the return value must equal
    // it when the block is taken. The three calls split that product differently: 1 * 5, 100 * 90
    // and 8 * 1.
    EXPECT_EQ(5u, OvHttpURLDevice::writeResponseBody(&first[0], 1, first.size(), &body));
    // An empty block also returns 0, which here equals its length and so is no refusal; the next
    // block is still taken.
    EXPECT_EQ(0u, OvHttpURLDevice::writeResponseBody(&first[0], 1, 0, &body));
    EXPECT_EQ(9000u, OvHttpURLDevice::writeResponseBody(&big[0], 100, 90, &body));
    EXPECT_EQ(8u, OvHttpURLDevice::writeResponseBody(&last[0], 8, 1, &body));
    EXPECT_EQ(first + big + last, body.text());
}

TEST(OvHttpURLDeviceTest, ABodyPastItsCapEndsTheTransfer)
{
    OvHttpURLDevice::ResponseBody body(10);
    std::string data = "0123456789AB";
    // With a cap of 10, the first 6 bytes fit; 6 more would make 12, so the second call stores
    // nothing, not even the 4 bytes there is room for.
    EXPECT_EQ(6u, OvHttpURLDevice::writeResponseBody(&data[0], 1, 6, &body));
    // A block that would pass the cap is refused whole: the library then
    // ends the transfer with a write error.
    EXPECT_EQ(0u, OvHttpURLDevice::writeResponseBody(&data[6], 1, 6, &body));
    EXPECT_TRUE(body.isOverflowed());
    EXPECT_EQ("012345", body.text());
    // Sizes whose product overflows are refused, not wrapped.
    OvHttpURLDevice::ResponseBody other;
    EXPECT_EQ(0u, OvHttpURLDevice::writeResponseBody(&data[0], SIZE_MAX / 2, 4, &other));
    EXPECT_EQ(0u, other.size());
}

namespace {

// Shortened waits: a stalled transfer fails within a second or two.
class OvHttpURLDeviceServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_service.isRunning()) << m_service.log();
        // The waits belong to the class and not to one device, so a changed value would reach
        // later tests unless TearDown restores it.
        m_saved = OvHttpURLDevice::getWaits();
        OvHttpURLDevice::Waits waits = m_saved;
        // This must stay above the 1000 ms bound in the overflow test: a read that really waited
        // for the network would then take longer than that test allows.
        waits.readMs = 1500;
        waits.writeMs = 5000;
        waits.closeMs = 5000;
        waits.headConnectMs = 1000;
        waits.headTotalMs = 1500;
        OvHttpURLDevice::setWaits(waits);
    }
    void TearDown() override { OvHttpURLDevice::setWaits(m_saved); }

    // A size of -1 means that the length isn't declared, which makes an upload use chunked
    // transfer. Downloads leave it at -1.
    std::unique_ptr<OvHttpURLDevice> device(const std::string& path, int64_t offset = 0, int64_t size = -1)
    {
        return std::make_unique<OvHttpURLDevice>(OvURL(m_service.wurl(path)), offset, size);
    }

    // Reads until the end or a failure; the bytes, and -1 in status on failure.
    static std::string readAll(OvHttpURLDevice& d, int64_t& status, int64_t chunk = 65536)
    {
        // Both cursors start at the same place: the device writes through one, and the other then
        // reads exactly the bytes just reported, so the two stay in step.
        OvBuf buffer(false, 65536);
        OvBufCursor writer(buffer);
        OvBufCursor reader(buffer);
        std::string out;
        // The result that ends the loop stays in status, so the caller can tell a clean end (0)
        // from a failure (-1) even when bytes were returned.
        while ((status = d.read(writer, chunk)) > 0) {
            // This string hides the parameter of the same name inside the body only; the loop
            // condition still uses the parameter as the read size.
            std::string chunk(static_cast<size_t>(status), '\0');
            reader.readExact(&chunk[0], static_cast<uint32_t>(status));
            out += chunk;
        }
        return out;
    }

    // Uploads bytes in chunks and closes; the exception of the close, if any.
    static OvString upload(OvHttpURLDevice& d, const std::string& bytes, size_t chunk, bool abort = false)
    {
        // False opens the device for writing, true for reading.
        EXPECT_TRUE(d.open(false));
        OvBuf buffer(false, 65536);
        OvBufCursor writer(buffer);
        OvBufCursor reader(buffer);
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            // The last piece may be shorter: 300000 bytes in steps of 7000 give 42 full pieces and
            // one of 6000.
            const size_t n = std::min(chunk, bytes.size() - at);
            // The bytes have to be in the buffer first, because the device takes them from the
            // reader cursor that shares it.
            writer.write(bytes.data() + at, static_cast<uint32_t>(n));
            EXPECT_EQ(static_cast<int64_t>(n), d.write(reader, static_cast<int64_t>(n)));
        }
        try {
            // The server's verdict on an upload surfaces here, as an exception, and not in the
            // writes above, which are expected to succeed even when the server is going to refuse.
            d.close(abort);
        } catch (const OvStorageException& e) {
            // Code and message are joined so that one comparison covers both, as in "8 Incomplete
            // upload". An empty result means that the close succeeded.
            return std::to_wstring(e.getCode()) + L" " + e.getMessage();
        }
        return OvString();
    }

    // Each byte depends on its position, so lost, repeated or swapped blocks show up. The i / 251
    // term breaks the 256-byte cycle of i * 7: index 0 gives 0, while index 256 gives 1792 + 1,
    // which is 1 after masking.
    static std::string pattern(size_t n)
    {
        std::string out(n, '\0');
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        return out;
    }

    OvTestStorageService m_service;
    OvHttpURLDevice::Waits m_saved;
};

// Makes a single read, where readAll loops to the end, so a test can check each result in turn.
// The buffer is new on each call: bytes that arrived beyond n must be kept by the device, or the
// next call would miss them.
int64_t readInto(OvHttpURLDevice& d, std::string& out, int64_t n)
{
    OvBuf buffer(false, 4096);
    OvBufCursor writer(buffer);
    OvBufCursor reader(buffer);
    const int64_t got = d.read(writer, n);
    // At the end or on a failure nothing is appended, so out keeps what earlier calls collected.
    if (got > 0) {
        std::string chunk(static_cast<size_t>(got), '\0');
        reader.readExact(&chunk[0], static_cast<uint32_t>(got));
        out += chunk;
    }
    return got;
}

} // namespace

TEST_F(OvHttpURLDeviceServiceTest, GetSendsRangeOnlyForAnOffset)
{
    // The offset used below is 1048576, so the ranged request must return just the last 1000
    // bytes.
    const std::string bytes = pattern(1048576 + 1000);
    m_service.putBlob("big", bytes);
    struct Case {
        int64_t offset;
        const char* range;
    };
    for (const Case& c : {Case{0, ""}, Case{1048576, "bytes=1048576-"}}) {
        auto d = device("/blob/big", c.offset);
        ASSERT_TRUE(d->open(true));
        int64_t status = 0;
        EXPECT_EQ(bytes.substr(static_cast<size_t>(c.offset)), readAll(*d, status)) << c.offset;
        EXPECT_EQ(0, status);
        d->close(false);
        const auto requests = m_service.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ("GET", requests.back().method);
        EXPECT_EQ(c.range, requests.back().header("Range")) << c.offset;
        // A missing header could read as an empty string, so its presence is checked on its own:
        // an offset of 0 must send no Range at all.
        EXPECT_EQ(*c.range != 0, requests.back().hasHeader("Range"));
    }
}

TEST_F(OvHttpURLDeviceServiceTest, BytesBeyondAReadWaitInTheOverflowAndAStalledBodyFails)
{
    // 150 of 300 announced bytes arrive, then the service stalls: the second
    // read must come from the overflow without waiting for the network, and
    // the third fails once the read wait has passed.
    const std::string bytes = pattern(300);
    m_service.putBlob("burst", bytes);
    auto d = device("/blob/burst?truncate=150");
    ASSERT_TRUE(d->open(true));
    std::string got;
    EXPECT_EQ(100, readInto(*d, got, 100));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(50, readInto(*d, got, 100));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    EXPECT_EQ(bytes.substr(0, 150), got);
    EXPECT_EQ(-1, readInto(*d, got, 100));
    // The failure sticks: another read on the same device reports -1 again and not an end of data.
    EXPECT_EQ(-1, readInto(*d, got, 100));
    d->close(false);
}

TEST_F(OvHttpURLDeviceServiceTest, ReadEndsWithZeroOnSuccessAndMinusOneOnAnErrorStatus)
{
    m_service.putBlob("small", "abc");
    auto ok = device("/blob/small");
    ASSERT_TRUE(ok->open(true));
    std::string got;
    EXPECT_EQ(3, readInto(*ok, got, 100));
    EXPECT_EQ(0, readInto(*ok, got, 100));
    // The end can be read repeatedly and stays 0.
    EXPECT_EQ(0, readInto(*ok, got, 100));
    ok->close(false);
    auto missing = device("/blob/none");
    // Opening succeeds even for a blob that doesn't exist; the error status only shows at the
    // first read.
    ASSERT_TRUE(missing->open(true));
    EXPECT_EQ(-1, readInto(*missing, got, 100));
    missing->close(false);
}

TEST_F(OvHttpURLDeviceServiceTest, PeekSizeGivesContentLengthAndKeepsTheBody)
{
    const std::string bytes = pattern(200000);
    m_service.putBlob("peek", bytes);
    auto d = device("/blob/peek");
    ASSERT_TRUE(d->open(true));
    // The size is asked for before any read, so body bytes that arrive with the headers must be
    // kept for the reads that follow. Those use small steps of 1000 to go through the kept bytes
    // piece by piece.
    EXPECT_EQ(200000, d->peekSize());
    int64_t status = 0;
    EXPECT_EQ(bytes, readAll(*d, status, 1000));
    EXPECT_EQ(0, status);
    d->close(false);
}

TEST_F(OvHttpURLDeviceServiceTest, HeadGivesTheSizeZeroWithoutLengthAndMinusOneWithoutAnswer)
{
    m_service.putBlob("sized", pattern(1234));
    struct Case {
        const char* path;
        int64_t size;
    };
    // An answer without a length counts as success with size 0, while an error status and a
    // service that never answers both give -1. The silent case ends through the shortened head
    // waits.
    const Case cases[] = {
        {"/blob/sized", 1234},
        {"/blob/sized?lower=1", 1234},
        {"/blob/sized?nolength=1", 0},
        {"/blob/none", -1},
        {"/blob/sized?silent=1", -1},
    };
    for (const Case& c : cases) {
        auto d = device(c.path);
        EXPECT_EQ(c.size, d->getSize()) << c.path;
        int64_t size = 0;
        // Starting from 7 shows that the call sets the time to 0 itself, also when it returns
        // false.
        int64_t modified = 7;
        // Success means that the service answered, not that a size is known: the nolength case
        // returns true although its size is 0.
        EXPECT_EQ(c.size != -1, d->getLastModifiedAndSize(size, modified)) << c.path;
        EXPECT_EQ(0, modified);
    }
}

TEST_F(OvHttpURLDeviceServiceTest, UploadsSizedAndChunkedBodies)
{
    const std::string bytes = pattern(300000);
    // The same bytes go up twice, once with their length declared and once with -1, and only the
    // framing headers may differ.
    for (int64_t declared : {static_cast<int64_t>(bytes.size()), int64_t(-1)}) {
        const std::string id = declared < 0 ? "chunked" : "sized";
        auto d = device("/blob/" + id, 0, declared);
        EXPECT_EQ(L"", upload(*d, bytes, 7000)) << declared;
        EXPECT_EQ(bytes, m_service.blobBytes(id)) << declared;
        const auto request = m_service.requests().back();
        EXPECT_EQ("PUT", request.method);
        // No 100-continue handshake.
        EXPECT_FALSE(request.hasHeader("Expect"));
        if (declared < 0)
            EXPECT_EQ("chunked", request.header("Transfer-Encoding"));
        else
            EXPECT_EQ(std::to_string(bytes.size()), request.header("Content-Length"));
    }
}

TEST_F(OvHttpURLDeviceServiceTest, UploadFailuresAreToldApart)
{
    struct Case {
        const char* query;
        int code;
        const wchar_t* text;
    };
    // The 409 body must match in full to count as a data mismatch: "HASH MISMATCH" gives code 10,
    // but one added "!" (%21) gives the general conflict, code 9, as does an empty body. Other
    // error statuses give code 1.
    const Case cases[] = {
        {"?answer=409&body=HASH%20MISMATCH", 10, L"Server reported file data mismatch ("},
        {"?answer=409&body=HASH%20MISMATCH%21", 9, L"Server reported conflict ("},
        {"?answer=409", 9, L"Server reported conflict ("},
        {"?answer=500", 1, L"Failed to close HTTP URL device cleanly ("},
    };
    for (const Case& c : cases) {
        auto d = device(std::string("/blob/up") + c.query, 0, 10);
        // The ten bytes sent in steps of 4, 4 and 2 fill the declared size, so the failure comes
        // from the server's answer and not from an incomplete upload.
        const OvString failure = upload(*d, "0123456789", 4);
        const OvString expected = std::to_wstring(c.code) + L" " + c.text;
        EXPECT_EQ(expected, failure.substr(0, expected.size())) << c.query;
        // The label ends the message: the device and its URL, whose query
        // (which can carry a storage key) is left out.
        EXPECT_NE(OvString::npos, failure.find(L"[value string '" + m_service.wurl("/blob/up") + L"?...'])"))
            << ovToOsString(failure);
        EXPECT_EQ(OvString::npos, failure.find(L"answer=")) << ovToOsString(failure);
        EXPECT_FALSE(m_service.hasBlob("up"));
    }
}

TEST_F(OvHttpURLDeviceServiceTest, AnUploadAbortedBeforeItsEndIsIncomplete)
{
    // Of the 100 bytes declared only 40 are sent before the abort, so the close must throw and the
    // service must not keep the partial blob.
    auto d = device("/blob/aborted", 0, 100);
    EXPECT_EQ(L"8 Incomplete upload", upload(*d, pattern(40), 20, true));
    EXPECT_FALSE(m_service.hasBlob("aborted"));
}

TEST_F(OvHttpURLDeviceServiceTest, WorksWithDescriptorsPastTheSelectLimit)
{
    // Descriptors numbered past 1023 are the ones select() could not watch.
    rlimit limit = {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    // The 1100 descriptors held below need some room on top for the service and the device, hence
    // 1200. A process may raise its soft limit only up to the hard one, so the test is skipped
    // where that is too low.
    if (limit.rlim_cur < 1200) {
        rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
        if (raised.rlim_cur < 1200)
            GTEST_SKIP() << "descriptor limit too low";
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &raised));
    }
    std::vector<int> held;
    // The system hands out the lowest free number, so these opens use up the numbers below 1024
    // and the sockets opened afterwards land above them.
    for (int i = 0; i < 1100; ++i)
        held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(*std::max_element(held.begin(), held.end()), 1024);
    const std::string bytes = pattern(100000);
    m_service.putBlob("many", bytes);
    auto d = device("/blob/many");
    ASSERT_TRUE(d->open(true));
    int64_t status = 0;
    EXPECT_EQ(bytes, readAll(*d, status));
    d->close(false);
    // Uploading waits on the socket in the other direction, so it's tried with a high descriptor
    // as well.
    auto up = device("/blob/many2", 0, -1);
    EXPECT_EQ(L"", upload(*up, bytes, 30000));
    EXPECT_EQ(bytes, m_service.blobBytes("many2"));
    for (int fd : held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(OvHttpURLDeviceHeaderTest, ContentLengthIsReadAsHttpAllows)
{
    struct Case {
        const char* line;
        bool found;
        int64_t value;
    };
    // The name matches in any case but only as a whole, and blanks around the number are allowed.
    // The number must be plain digits that fit in 64 bits: 4294967296, one past the 32-bit range,
    // is accepted, while 23 digits are rejected.
    const Case cases[] = {
        {"Content-Length: 150\r\n", true, 150},
        {"content-length:150\r\n", true, 150},
        {"CONTENT-LENGTH: \t 4294967296  \r\n", true, 4294967296LL},
        {"Content-Length: \r\n", false, 0},
        {"Content-Length: 12x\r\n", false, 0},
        {"Content-Length: -5\r\n", false, 0},
        {"Content-Lengths: 5\r\n", false, 0},
        {"X-Content-Length: 5\r\n", false, 0},
        {"Content-Length: 99999999999999999999999\r\n", false, 0},
    };
    for (const Case& c : cases) {
        // A rejected line must leave the value alone, so the 0 set here is also what the failing
        // cases expect.
        int64_t value = 0;
        EXPECT_EQ(c.found, OvHttpURLDevice::parseContentLength(c.line, std::strlen(c.line), value)) << c.line;
        EXPECT_EQ(c.value, value) << c.line;
    }
}
