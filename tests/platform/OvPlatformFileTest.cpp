#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvTempDir.h"

using namespace ovplatform;

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A temp directory on another file system than the default one, when the
// machine has one (tmpfs under /dev/shm); null otherwise.
std::unique_ptr<OvTempDir> tempDirOnOtherDevice(const OvTempDir& other)
{
    struct stat a, b;
    if (::stat("/dev/shm", &b) != 0 || ::stat(other.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        return nullptr;
    const char* saved = std::getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    ::setenv("TMPDIR", "/dev/shm", 1);
    auto dir = std::make_unique<OvTempDir>();
    if (saved)
        ::setenv("TMPDIR", keep.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    return dir;
}

} // namespace

TEST(OvPlatformFileTest, NativePathForms)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/tmp/a/b", "/tmp/a/b"},
        {"/tmp\\a\\b", "/tmp/a/b"},
        {"\\\\?\\/tmp\\a", "/tmp/a"},
        {"relative\\x", "relative/x"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toNativePath(c.in), c.out) << c.in;
}

TEST(OvPlatformFileTest, FailuresSetTheLastErrorAndLeaveErrnoAlone)
{
    OvTempDir t;
    ovTestWriteFile(t.file("f"), "x");
    struct Case {
        const char* name;
        bool (*call)(const std::string&);
        std::string path;
        uint32_t code;
    };
    const Case cases[] = {
        {"delete missing", deleteFile, t.file("nope"), kErrFileNotFound},
        {"delete below missing", deleteFile, t.file("nope/x"), kErrPathNotFound},
        {"create existing", createDirectory, t.file("f"), kErrAlreadyExists},
        {"create below missing", createDirectory, t.file("nope/x"), kErrPathNotFound},
        {"remove a file", removeDirectory, t.file("f"), kErrDirectory},
        {"remove missing", removeDirectory, t.file("nope"), kErrFileNotFound},
    };
    for (const Case& c : cases) {
        errno = 0;
        setLastError(0);
        EXPECT_FALSE(c.call(c.path)) << c.name;
        EXPECT_EQ(getLastError(), c.code) << c.name;
        EXPECT_EQ(errno, 0) << c.name;
    }
    errno = EINTR;
    EXPECT_EQ(openForStatus(t.file("nope")), nullptr);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(getLastError(), kErrFileNotFound);
}

TEST(OvPlatformFileTest, AttributesFollowTheWriteBits)
{
    OvTempDir t;
    ovTestWriteFile(t.file("f"), "x");
    ::chmod(t.file("f").c_str(), 0644);
    EXPECT_EQ(getFileAttributes(t.file("f")), 0u);
    EXPECT_EQ(getFileAttributes(t.path()), kFileAttrDirectory);
    ASSERT_TRUE(setFileAttributes(t.file("f"), kFileAttrReadOnly));
    EXPECT_EQ(getFileAttributes(t.file("f")), kFileAttrReadOnly);
    struct stat st;
    ASSERT_EQ(::stat(t.file("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ASSERT_TRUE(setFileAttributes(t.file("f"), 0));
    EXPECT_EQ(getFileAttributes(t.file("f")), 0u);
    EXPECT_EQ(getFileAttributes(t.file("nope")), kInvalidFileAttributes);
    EXPECT_EQ(getLastError(), kErrFileNotFound);
}

TEST(OvPlatformFileTest, MovesBetweenFileSystemsOnlyWhenCopyIsAllowed)
{
    OvTempDir here;
    std::unique_ptr<OvTempDir> there = tempDirOnOtherDevice(here);
    if (!there)
        GTEST_SKIP() << "no second file system";

    ovTestWriteFile(here.file("src"), "moving content");
    ovTestWriteFile(there->file("taken"), "old");

    EXPECT_FALSE(moveFile(here.file("src"), there->file("dst"), 0));
    EXPECT_EQ(getLastError(), kErrNotSameDevice);
    EXPECT_TRUE(exists(here.file("src")));

    EXPECT_FALSE(moveFile(here.file("src"), there->file("taken"), kMoveCopyAllowed));
    EXPECT_EQ(getLastError(), kErrAlreadyExists);
    EXPECT_EQ(ovTestReadFile(there->file("taken")), "old");
    EXPECT_TRUE(exists(here.file("src")));

    ASSERT_TRUE(moveFile(here.file("src"), there->file("dst"), kMoveCopyAllowed | kMoveWriteThrough));
    EXPECT_EQ(ovTestReadFile(there->file("dst")), "moving content");
    EXPECT_FALSE(exists(here.file("src")));

    ASSERT_TRUE(moveFile(there->file("dst"), here.file("back"), kMoveCopyAllowed | kMoveReplaceExisting));
    ASSERT_TRUE(moveFile(here.file("back"), there->file("taken"), kMoveCopyAllowed | kMoveReplaceExisting));
    EXPECT_EQ(ovTestReadFile(there->file("taken")), "moving content");

    // A directory does not move between file systems.
    ::mkdir(here.file("dir").c_str(), 0755);
    EXPECT_FALSE(moveFile(here.file("dir"), there->file("dir"), kMoveCopyAllowed));
    EXPECT_EQ(getLastError(), kErrNotSameDevice);
    EXPECT_TRUE(exists(here.file("dir")));
}

TEST(OvPlatformFileTest, OpenFlagsTranslate)
{
    struct Case {
        int flags;
        int native;
    };
    const Case cases[] = {
        {kOpenReadOnly, O_RDONLY},
        {kOpenWriteOnly | kOpenCreate, O_WRONLY | O_CREAT},
        {kOpenReadWrite | kOpenCreate | kOpenExclusive, O_RDWR | O_CREAT | O_EXCL},
        {kOpenWriteOnly | kOpenTruncate | kOpenAppend, O_WRONLY | O_TRUNC},
        {kOpenReadOnly | kOpenExclusive, O_RDONLY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toNativeOpenFlags(c.flags), c.native | O_CLOEXEC) << c.flags;
}
