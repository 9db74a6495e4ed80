/*
 * Checks how file URLs are opened, written and read through OvURLHandle and through the device
 * directly. A table covers write opens, where the start offset and the file's current size decide
 * between replacing, appending and refusing. The other tests cover refused paths, failed reads,
 * status without an open, and an offset beyond 32 bits. Failures arrive as OvStorageException and
 * are compared as one text, the code followed by a blank and the message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvFileURLDevice.h"
#include "OvStorageException.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvURL.h"
#include "OvURLHandle.h"

namespace {

// One write open. The offset is judged against the five bytes "abcde" when the file exists: 0
// replaces, 5 appends and 3 is refused.
struct DeviceOpenCase {
    const char* name;
    // Written to the file before the open; none: the file is missing.
    bool exists;
    int64_t offset;
    int code; // 0: the open succeeds
    OvString message;
    // The file's content after writing "XY" through the handle.
    std::string after;
};

bool fileDeviceExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Both cursors share one buffer: w fills it and r, created before the write, hands the same bytes
// to the handle. The handle is closed here, before the caller reads the file back.
void writeThroughHandle(OvURLHandle& handle, const std::string& bytes)
{
    OvBuf buf(true);
    OvBufCursor w(buf);
    OvBufCursor r(buf);
    w.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(handle.write(r, static_cast<int64_t>(bytes.size())));
    handle.close(false);
}

} // namespace

TEST(OvFileURLDeviceTest, WriteOpenReplacesAppendsOrRefuses)
{
    const std::vector<DeviceOpenCase> cases = {
        {"existing file at offset 0 is replaced", true, 0, 0, L"", "XY"},
        {"offset equal to the size appends", true, 5, 0, L"", "abcdeXY"},
        {"another offset is refused", true, 3, 2, L"trying to write to offset 3 but file size is 5", "abcde"},
        {"missing file at offset 0 is created", false, 0, 0, L"", "XY"},
        // Continuing a file that is not there would store only the tail.
        {"missing file at an offset is refused", false, 7, 2, L"", ""},
    };
    for (const DeviceOpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        OvTempDir dir;
        // The parents are made only for rows with an existing file, so creating a missing file at
        // offset 0 also requires making sub and sub/deeper.
        const std::string path = dir.file("sub/deeper/f.bin");
        if (c.exists) {
            ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
            ASSERT_EQ(::mkdir(dir.file("sub/deeper").c_str(), 0700), 0);
            ovTestWriteFile(path, "abcde");
        }
        OvURLHandle handle(OvURL(OvPath(ovFromOsString(path))), c.offset, -1, false);
        if (c.code == 0) {
            ASSERT_TRUE(handle.open(false));
            writeThroughHandle(handle, "XY");
            EXPECT_EQ(ovTestReadFile(path), c.after);
            continue;
        }
        const OvString failure = ovTestCodedMessageOf<OvStorageException>([&] { handle.open(false); });
        // The codes in the table have one digit, so the first two characters are the code and its
        // blank, and the message starts at index 2. A code with two digits would need other
        // positions.
        EXPECT_EQ(failure.substr(0, 2), std::to_wstring(c.code) + L" ");
        if (!c.message.empty()) {
            EXPECT_EQ(failure.substr(2), c.message);
        }
        if (c.exists) {
            EXPECT_EQ(ovTestReadFile(path), c.after);
        } else {
            // Looks for the topmost parent, so a refused open must not leave even an empty
            // directory behind.
            EXPECT_FALSE(fileDeviceExists(dir.file("sub"))) << "nothing is created";
        }
    }
}

TEST(OvFileURLDeviceTest, OpenRefusesRelativeWritesAndMissingReads)
{
    OvTempDir dir;
    // A drive without a separator after it is relative to that drive's current directory, so the
    // open for writing is refused.
    OvFileURLDevice noSeparator(OvURL(L"file:///C:f.txt"), 0);
    EXPECT_EQ(ovTestCodedMessageOf<OvStorageException>([&] { noSeparator.open(false); }),
              L"2 path \"C:f.txt\" not absolute");
    OvFileURLDevice noPath(OvURL(L"file://host"), 0);
    EXPECT_EQ(ovTestCodedMessageOf<OvStorageException>([&] { noPath.open(false); }), L"2 path \"\" not absolute");

    const OvString missing = dir.wfile("absent");
    OvFileURLDevice reader(OvURL(OvPath(missing)), 0);
    EXPECT_EQ(ovTestCodedMessageOf<OvStorageException>([&] { reader.open(true); }),
              L"3 failed stat \"" + missing + L"\" with error 2");
    // The starting values differ from the expected -1 and 0, so both results must have been
    // written by the failing call.
    int64_t size = 0;
    int64_t modified = 1;
    EXPECT_FALSE(reader.getLastModifiedAndSize(size, modified));
    EXPECT_EQ(size, -1);
    EXPECT_EQ(modified, 0);

    // Size and date come from the file's status, open or not.
    ovTestWriteFile(dir.file("present"), "12345");
    OvFileURLDevice present(OvURL(OvPath(dir.wfile("present"))), 0);
    EXPECT_EQ(present.getSize(), 5);
    EXPECT_GT(present.getLastModified(), 1000000000);
}

TEST(OvFileURLDeviceTest, ReadAtLargeOffsetOfSparseFile)
{
    OvTempDir dir;
    const std::string path = dir.file("sparse");
    // Larger than 2147483647, the highest signed 32-bit value, so an offset cut to 32 bits
    // anywhere on the way would miss the data. Writing there leaves a hole, and the file takes
    // little disk space where holes are supported.
    const int64_t offset = 3000000000LL;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "tail!", 5, offset), 5);
    ::close(fd);

    OvURLHandle handle(OvURL(OvPath(ovFromOsString(path))), offset, -1, false);
    OvBuf buf(true);
    OvBufCursor w(buf);
    // Asks for 100 bytes but gets the 5 that exist from the offset to the end. No open call
    // precedes it, so the handle has to open itself on the first read.
    EXPECT_EQ(handle.read(w, 100), 5);
    OvBufCursor r(buf);
    char got[5];
    r.readExact(got, 5);
    EXPECT_EQ(std::string(got, 5), "tail!");
    // The size is that of the whole file, 3000000005, not of the part that was read.
    EXPECT_EQ(handle.getSize(), offset + 5);
}
