/*
 * Checks private folders, sealed in-memory copies of files and programs started from such copies.
 * The path through the start tests is the same each time: write or pick a file, open it, take a
 * sealed copy, close the original and start from the copy's descriptor. runSealed waits for the
 * child and hands back its raw wait status, which the tests take apart with the W macros.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OvPlatformError.h"
#include "OvPlatformProcess.h"
#include "OvTempDir.h"

namespace {

// EXPECT is used because ASSERT only works in functions returning void. After a failed open the
// caller goes on with -1.
int openForProcessTest(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    return fd;
}

mode_t modeOf(const std::string& path)
{
    // Zeroed first, so that a failed lstat gives mode 0 and not random bits.
    struct stat st {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return st.st_mode;
}

// Runs what fd holds with args and returns its wait status (-1 when it did
// not start).
int runSealed(int fd, const std::vector<std::string>& args)
{
    pid_t pid = -1;
    // -1 does not count as a normal exit for WIFEXITED, so the callers' checks also catch a
    // program that never started.
    if (!ovplatform::startFromDescriptor(fd, "installer", args, pid))
        return -1;
    int status = 0;
    // A signal can interrupt waitpid before the child has ended, so the call is repeated.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

} // namespace

TEST(OvPlatformProcessTest, PrivateFolderIsNewAndOnlyOurs)
{
    OvTempDir dir;
    // Not created here: the first call has to make the parent too, and its mode is checked below.
    const std::string parent = dir.file("cache");
    const std::string a = ovplatform::makePrivateFolder(parent, "upd-");
    const std::string b = ovplatform::makePrivateFolder(parent, "upd-");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    // rfind with position 0 can only match at the start, which makes this a prefix check.
    EXPECT_EQ(0, a.rfind(parent + "/upd-", 0)) << a;
    EXPECT_TRUE(S_ISDIR(modeOf(a)));
    EXPECT_EQ(0700u, modeOf(a) & 07777);
    EXPECT_EQ(0700u, modeOf(parent) & 07777);

    // A slash in the prefix would place the folder somewhere below the parent, so it is refused as
    // a bad parameter.
    EXPECT_TRUE(ovplatform::makePrivateFolder(parent, "a/b").empty());
    EXPECT_EQ(ovplatform::kErrInvalidParameter, ovplatform::getLastError());
    ovTestWriteFile(dir.file("file"), "x");
    EXPECT_TRUE(ovplatform::makePrivateFolder(dir.file("file"), "upd-").empty());
}

TEST(OvPlatformProcessTest, SealedCopyKeepsTheBytesItTook)
{
    OvTempDir dir;
    std::string bytes(3 << 20, 'a');
    bytes[12345] = 'b';
    ovTestWriteFile(dir.file("f"), bytes);
    const int fd = openForProcessTest(dir.file("f"));
    // Moves the position off the start: the copy must still begin at byte 0 and hold all 3 MiB.
    ASSERT_EQ(10, ::lseek(fd, 10, SEEK_SET));
    const int sealed = ovplatform::makeSealedCopy(fd, "copy");
    ::close(fd);
    ASSERT_GE(sealed, 0);
    EXPECT_TRUE(ovplatform::isSealed(sealed));
    const int plain = openForProcessTest(dir.file("f"));
    EXPECT_FALSE(ovplatform::isSealed(plain));
    ::close(plain);

    // The file is replaced and the copy cannot be written, grown or cut.
    ovTestWriteFile(dir.file("f"), "changed");
    EXPECT_LT(::write(sealed, "z", 1), 0);
    EXPECT_LT(::ftruncate(sealed, 1), 0);
    EXPECT_LT(::ftruncate(sealed, 4 << 20), 0);
    // One byte more than expected, so a copy that is too long gives a larger count instead of
    // passing unnoticed.
    std::string back(bytes.size() + 1, '\0');
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::pread(sealed, &back[0], back.size(), 0));
    back.resize(bytes.size());
    EXPECT_EQ(bytes, back);
    // Checked first because -1 has all bits set and would pass the flag test on the next line.
    EXPECT_NE(-1, ::fcntl(sealed, F_GETFD));
    EXPECT_TRUE(::fcntl(sealed, F_GETFD) & FD_CLOEXEC);
    ::close(sealed);
}

TEST(OvPlatformProcessTest, StartsScriptsAndProgramsFromTheSealedCopy)
{
    OvTempDir dir;
    const std::string out = dir.file("out");
    // The script reads itself through the descriptor it was started from.
    ovTestWriteFile(dir.file("script"), "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + out + "'\nexit 3\n");
    const int script = openForProcessTest(dir.file("script"));
    const int sealedScript = ovplatform::makeSealedCopy(script, "script");
    ::close(script);
    ASSERT_GE(sealedScript, 0);
    // The script prints $0 and each argument followed by "|", so "two words" arriving as one
    // argument gives "|/QUIET|two words|". What $0 holds is left open.
    const int status = runSealed(sealedScript, {"/QUIET", "two words"});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(3, WEXITSTATUS(status));
    const std::string written = ovTestReadFile(out);
    EXPECT_NE(std::string::npos, written.find("|/QUIET|two words|")) << written;
    // The parent's descriptor keeps its close-on-exec flag.
    EXPECT_TRUE(::fcntl(sealedScript, F_GETFD) & FD_CLOEXEC);
    ::close(sealedScript);

    // A binary takes another way into the kernel than a script with an interpreter line, so both
    // are started.
    const int elf = openForProcessTest("/bin/true");
    const int sealedElf = ovplatform::makeSealedCopy(elf, "elf");
    ::close(elf);
    const int elfStatus = runSealed(sealedElf, {});
    ASSERT_TRUE(WIFEXITED(elfStatus)) << elfStatus;
    EXPECT_EQ(0, WEXITSTATUS(elfStatus));
    ::close(sealedElf);
}

TEST(OvPlatformProcessTest, RefusedStartsAreReportedAsFailures)
{
    OvTempDir dir;
    // The first content has NUL bytes inside, so its length is given; without it the string would
    // end at the first NUL.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no executable", std::string("MZ\x90\0\3\0 not for this system", 24)},
        {"missing interpreter", "#!/no/such/interpreter\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ovTestWriteFile(dir.file("bad"), c.second);
        const int fd = openForProcessTest(dir.file("bad"));
        const int sealed = ovplatform::makeSealedCopy(fd, "bad");
        ::close(fd);
        ASSERT_GE(sealed, 0);
        pid_t pid = -1;
        // The start itself has to report the failure, not a child that starts and then exits with
        // an error.
        EXPECT_FALSE(ovplatform::startFromDescriptor(sealed, "bad", {}, pid));
        EXPECT_NE(0u, ovplatform::getLastError());
        ::close(sealed);
    }
}
