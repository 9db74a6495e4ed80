// Entry status without following links, name listings, and the calls that
// change an entry's write permission, compression flag and time, on real
// files in temp trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvTempDir.h"

namespace {

// The reference the tests compare with, read straight from the system. A failed lstat is recorded
// without ending the test, because a function that returns a value cannot use ASSERT, and the
// zeroed struct is returned.
struct stat lstatOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return st;
}

// A tree with one entry of each kind the engine tells apart.
class OvPlatformEntryStatusTest : public testing::Test {
protected:
    // Runs before each test, so every test gets a fresh tree and may change it freely.
    void SetUp() override
    {
        ovTestWriteFile(m_temp.file("file"), "12345");
        // Sets the mode outright, so that the umask has no say in it; later tests count on
        // starting from exactly 0644.
        ASSERT_EQ(0, ::chmod(m_temp.file("file").c_str(), 0644));
        ASSERT_EQ(0, ::mkdir(m_temp.file("dir").c_str(), 0755));
        // Both targets are relative and so are looked up in the temp folder itself. One exists and
        // the other must never be created, or "dangling" would lose its meaning.
        ASSERT_EQ(0, ::symlink("file", m_temp.file("link").c_str()));
        ASSERT_EQ(0, ::symlink("nowhere", m_temp.file("dangling").c_str()));
        ASSERT_EQ(0, ::mkfifo(m_temp.file("fifo").c_str(), 0644));
    }

    OvTempDir m_temp;
};

} // namespace

TEST_F(OvPlatformEntryStatusTest, StatNoFollowDescribesTheEntryItself)
{
    // The link rows expect S_IFLNK. A call that followed links would report a regular file for
    // "link" and fail on "dangling".
    struct Case {
        const char* name;
        mode_t type;
        uint64_t size;  // checked for files only
    };
    const Case cases[] = {
        {"file", S_IFREG, 5},
        {"dir", S_IFDIR, 0},
        {"link", S_IFLNK, 0},
        {"dangling", S_IFLNK, 0},
        {"fifo", S_IFIFO, 0},
    };
    for (const Case& c : cases) {
        const std::string path = m_temp.file(c.name);
        const struct stat st = lstatOf(path);
        ovplatform::EntryStatus status;
        ASSERT_EQ(ovplatform::kErrSuccess, ovplatform::statNoFollow(path, status)) << c.name;
        EXPECT_EQ(static_cast<mode_t>(status.mode) & S_IFMT, c.type) << c.name;
        EXPECT_EQ(status.mode, st.st_mode) << c.name;
        EXPECT_EQ(status.inode, st.st_ino) << c.name;
        EXPECT_NE(status.inode, 0u) << c.name;
        EXPECT_EQ(status.device, st.st_dev) << c.name;
        EXPECT_EQ(status.mtimeSeconds, st.st_mtim.tv_sec) << c.name;
        EXPECT_EQ(status.mtimeNanoseconds, static_cast<uint32_t>(st.st_mtim.tv_nsec)) << c.name;
        EXPECT_FALSE(status.mountRoot) << c.name;
        EXPECT_FALSE(status.encrypted) << c.name;
        // The size of a folder or link entry depends on the file system, so only the regular
        // file's 5 bytes are compared.
        if (c.type == S_IFREG)
            EXPECT_EQ(status.size, c.size);
        // Birth time is 0 where unknown, else no later than the last write.
        EXPECT_LE(status.birthTime, status.mtimeSeconds) << c.name;
    }
}

// A missing last part gives kErrFileNotFound. When an earlier part is missing, is a file, or is a
// link that leads nowhere, the folder itself cannot be reached and the code is kErrPathNotFound.
TEST_F(OvPlatformEntryStatusTest, StatNoFollowFailuresTellMissingEntryFromMissingFolder)
{
    struct Case {
        std::string path;
        uint32_t code;
    };
    const Case cases[] = {
        {m_temp.file("nope"), ovplatform::kErrFileNotFound},
        {m_temp.file("nope/x"), ovplatform::kErrPathNotFound},
        {m_temp.file("file/x"), ovplatform::kErrPathNotFound},
        {m_temp.file("dangling/x"), ovplatform::kErrPathNotFound},
    };
    for (const Case& c : cases) {
        ovplatform::EntryStatus status;
        // Cleared so that the check below can tell whether the call leaves errno as it found it.
        // The code comes back through the return value and getLastError alone.
        errno = 0;
        EXPECT_EQ(ovplatform::statNoFollow(c.path, status), c.code) << c.path;
        EXPECT_EQ(ovplatform::getLastError(), c.code) << c.path;
        EXPECT_EQ(errno, 0) << c.path;
    }
}

TEST_F(OvPlatformEntryStatusTest, StatNoFollowFlagsMountRoots)
{
    // Another file system mounted below "/" — whichever of these the machine has.
    for (const char* mounted : {"/proc", "/dev/shm", "/sys"}) {
        // "/.." below a mount point leads to the folder above it, on the parent file system.
        // Differing device numbers therefore prove a mount, and a candidate that is absent or not
        // mounted is passed over.
        struct stat here, parent;
        if (::lstat(mounted, &here) != 0 || ::lstat((std::string(mounted) + "/..").c_str(), &parent) != 0
            || here.st_dev == parent.st_dev)
            continue;
        ovplatform::EntryStatus status;
        ASSERT_EQ(ovplatform::kErrSuccess, ovplatform::statNoFollow(mounted, status));
        EXPECT_TRUE(status.mountRoot) << mounted;
        ASSERT_EQ(ovplatform::kErrSuccess, ovplatform::statNoFollow(std::string(mounted) + "/..", status));
        // One mount is enough. Leaving here also keeps a finished run from reaching the skip
        // below, which is for machines where no candidate fits.
        return;
    }
    GTEST_SKIP() << "no mounted file system to look at";
}

TEST_F(OvPlatformEntryStatusTest, ListNamesGivesNamesInodesAndTypesWithoutDots)
{
    std::vector<ovplatform::DirName> names;
    ASSERT_TRUE(ovplatform::listNames(m_temp.path(), names));
    // A folder is listed in no fixed order, so the names are sorted first. The expected table has
    // to stay sorted by name too, because the loop compares the two by index.
    std::sort(names.begin(), names.end(),
              [](const ovplatform::DirName& a, const ovplatform::DirName& b) { return a.name < b.name; });
    struct Expected {
        const char* name;
        ovplatform::EntryType type;
    };
    const Expected expected[] = {
        {"dangling", ovplatform::kEntrySymlink}, {"dir", ovplatform::kEntryDirectory},
        {"fifo", ovplatform::kEntryOther},       {"file", ovplatform::kEntryFile},
        {"link", ovplatform::kEntrySymlink},
    };
    // An equal count also shows that "." and ".." were left out. It has to be an assertion, since
    // the loop runs over names but indexes expected.
    ASSERT_EQ(names.size(), std::size(expected));
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].name, expected[i].name);
        EXPECT_EQ(names[i].inode, lstatOf(m_temp.file(expected[i].name)).st_ino) << expected[i].name;
        // ext4, tmpfs and the usual others report the type; unknown is allowed.
        if (names[i].type != ovplatform::kEntryUnknown)
            EXPECT_EQ(names[i].type, expected[i].type) << expected[i].name;
    }

    // Emptied so that the last check can show that neither failed listing added a name.
    names.clear();
    EXPECT_FALSE(ovplatform::listNames(m_temp.file("nope"), names));
    EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrFileNotFound);
    EXPECT_FALSE(ovplatform::listNames(m_temp.file("file"), names));
    EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrDirectory);
    EXPECT_TRUE(names.empty());
}

TEST_F(OvPlatformEntryStatusTest, OwnerWritableChangesModeAndDeclaresOnlyRealChanges)
{
    const std::string file = m_temp.file("file");
    struct Step {
        bool writable;
        mode_t mode;
        size_t declared;  // 1 when the mode changed, 0 when it already was so
    };
    // Each step starts from the mode the one before left, beginning with 0644 from SetUp. Asking
    // twice for the same state must succeed both times but declare a change only the first time.
    const Step steps[] = {
        {false, 0444, 1},
        {false, 0444, 0},
        {true, 0644, 1},
        {true, 0644, 0},
    };
    for (const Step& s : steps) {
        ovplatform::DeclaredChanges declared;
        ASSERT_TRUE(ovplatform::setOwnerWritable(file, s.writable, declared));
        EXPECT_EQ(lstatOf(file).st_mode & 07777, s.mode);
        ASSERT_EQ(declared.size(), s.declared);
        if (s.declared) {
            EXPECT_EQ(declared[0].action, 3u);
            EXPECT_EQ(declared[0].path, file);
        }
    }
    // Group write goes too when the owner's does; clearing gives back the owner's only.
    ASSERT_EQ(0, ::chmod(file.c_str(), 0666));
    // 0666 loses all three write bits and becomes 0444. Turning writing on again adds only the
    // owner's bit, giving 0644 and not the 0666 it had before.
    ASSERT_TRUE(ovplatform::setOwnerWritable(file, false));
    EXPECT_EQ(lstatOf(file).st_mode & 07777, 0444u);
    ASSERT_TRUE(ovplatform::setOwnerWritable(file, true));
    EXPECT_EQ(lstatOf(file).st_mode & 07777, 0644u);

    // A link is refused and its target left alone.
    ovplatform::DeclaredChanges declared;
    // The refused calls share one list, which has to be empty at the end: neither the link nor the
    // missing file may declare anything.
    EXPECT_FALSE(ovplatform::setOwnerWritable(m_temp.file("link"), false, declared));
    EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrAccessDenied);
    EXPECT_EQ(lstatOf(file).st_mode & 07777, 0644u);
    EXPECT_FALSE(ovplatform::setOwnerWritable(m_temp.file("nope"), false, declared));
    EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrFileNotFound);
    EXPECT_TRUE(declared.empty());
}

TEST_F(OvPlatformEntryStatusTest, SetMtimeSetsTheEntryItsOwnExactTime)
{
    struct Case {
        const char* name;
        int64_t seconds;
        uint32_t nanoseconds;
    };
    // The order of the rows matters. "file" gets 1500000000 first, which the link row then uses to
    // see that the target was not touched, and only the last row changes it again.
    const Case cases[] = {
        {"file", 1500000000, 123456789},
        {"dir", 86400, 0},
        {"link", 1700000000, 5},  // the link's own time; the target keeps its own
        {"file", -86400, 0},      // before 1970
    };
    for (const Case& c : cases) {
        const std::string path = m_temp.file(c.name);
        const struct stat before = lstatOf(path);
        ovplatform::DeclaredChanges declared;
        ASSERT_TRUE(ovplatform::setMtime(path, c.seconds, c.nanoseconds, declared)) << c.name;
        const struct stat after = lstatOf(path);
        EXPECT_EQ(after.st_mtim.tv_sec, c.seconds) << c.name;
        EXPECT_EQ(after.st_mtim.tv_nsec, static_cast<long>(c.nanoseconds)) << c.name;
        // Only the modification time may change, so the access time must come through as it was.
        EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << c.name;
        ASSERT_EQ(declared.size(), 1u) << c.name;
        EXPECT_EQ(declared[0].action, 3u);
        EXPECT_EQ(declared[0].path, path);
        if (std::string(c.name) == "link")
            EXPECT_EQ(lstatOf(m_temp.file("file")).st_mtim.tv_sec, 1500000000);
    }
    ovplatform::DeclaredChanges declared;
    EXPECT_FALSE(ovplatform::setMtime(m_temp.file("nope"), 1, 0, declared));
    EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrFileNotFound);
    // Nanoseconds run from 0 to 999999999, so this is the first value out of range. It is refused
    // although the file exists.
    EXPECT_FALSE(ovplatform::setMtime(m_temp.file("file"), 1, 1000000000u, declared));
    EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrInvalidParameter);
    EXPECT_TRUE(declared.empty());
}

TEST_F(OvPlatformEntryStatusTest, SetCompressedRoundTripsWhereSupportedAndDeclaresNothing)
{
    const std::string file = m_temp.file("file");
    ovplatform::DeclaredChanges declared;
    // Whether the flag exists is found out by trying. A refusal is accepted only with
    // kErrNotSupported and with nothing declared, so any other error fails the test before it is
    // skipped.
    if (!ovplatform::setCompressed(file, true, declared)) {
        EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrNotSupported);
        EXPECT_TRUE(declared.empty());
        GTEST_SKIP() << "no compression flag on this file system";
    }
    ovplatform::EntryStatus status;
    ASSERT_EQ(ovplatform::kErrSuccess, ovplatform::statNoFollow(file, status));
    EXPECT_TRUE(status.compressed);
    // Setting the flag again is no error, and neither this call nor the real changes around it may
    // declare anything.
    ASSERT_TRUE(ovplatform::setCompressed(file, true, declared));  // already so
    ASSERT_TRUE(ovplatform::setCompressed(file, false, declared));
    ASSERT_EQ(ovplatform::kErrSuccess, ovplatform::statNoFollow(file, status));
    EXPECT_FALSE(status.compressed);
    EXPECT_TRUE(declared.empty());
    // Setting and clearing the flag must leave the file's content as it was.
    EXPECT_EQ(ovTestReadFile(file), "12345");

    // Links and FIFOs are never opened to carry the flag.
    for (const char* name : {"link", "fifo"}) {
        EXPECT_FALSE(ovplatform::setCompressed(m_temp.file(name), true)) << name;
        EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrNotSupported) << name;
    }
}

// Complements the round trip above, which is skipped without support: here the refusal itself is
// tested, on a file in /dev/shm.
TEST_F(OvPlatformEntryStatusTest, SetCompressedOnTmpfsIsNotSupported)
{
    struct stat shm;
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode))
        GTEST_SKIP() << "no /dev/shm";
    // Has to be a writable array, because mkstemp replaces the X's in place. Afterwards it holds
    // the real name used by the calls below.
    char name[] = "/dev/shm/ovcomprXXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_FALSE(ovplatform::setCompressed(name, true));
    EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrNotSupported);
    ::unlink(name);
}

TEST_F(OvPlatformEntryStatusTest, IsReadableJudgesTheEntryItself)
{
    EXPECT_TRUE(ovplatform::isReadable(m_temp.file("file")));
    EXPECT_TRUE(ovplatform::isReadable(m_temp.file("dir")));
    // A dangling link is judged as the link, which is there.
    EXPECT_TRUE(ovplatform::isReadable(m_temp.file("dangling")));
    EXPECT_FALSE(ovplatform::isReadable(m_temp.file("nope")));
    EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrFileNotFound);

    // Comes last because it takes the file's read permission away. The earlier checks need the
    // file as SetUp made it.
    ASSERT_EQ(0, ::chmod(m_temp.file("file").c_str(), 0));
    // Root may read a file whatever its mode, so the refusal below cannot be seen when the tests
    // run as root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser reads every file";
    EXPECT_FALSE(ovplatform::isReadable(m_temp.file("file")));
    EXPECT_EQ(ovplatform::getLastError(), ovplatform::kErrAccessDenied);
}
