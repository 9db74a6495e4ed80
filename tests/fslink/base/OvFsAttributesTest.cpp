// The attribute word made from the status of real entries.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "OvFsAttributes.h"
#include "OvPlatformFile.h"
#include "OvTempDir.h"

namespace {

// Compares OvFsAttributes::fromStatus with fixed attribute words, first for entries really made in
// a temporary folder and then for status records filled in by hand. The first test runs each entry
// through statNoFollow and passes the name along; the second covers flags and kinds that a test
// cannot easily make. The socket helper binds a local socket, because it is the bind that creates
// the entry, and the entry outlives the closed descriptor.
void makeAttributeTestSocket(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below writes no terminator: the zeroed address must keep at
    // least one byte after the path.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ::close(fd);
}

} // namespace

TEST(OvFsAttributesTest, WordFollowsTheEntryKindModeAndName)
{
    OvTempDir t;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        uint32_t expected;
    };
    // The words add up from single bits: ".ro" is 0x80 for a file, 0x02 for the leading dot and
    // 0x01 for the missing owner write, together 0x83. Folders never get the read-only bit, so
    // "rodir" equals "dir". The link is judged as a link, not as the file it points to.
    const Case cases[] = {
        {"file", [](const std::string& p) { ovTestWriteFile(p, "x"); ::chmod(p.c_str(), 0644); }, 0x80},
        {"ro", [](const std::string& p) { ovTestWriteFile(p, "x"); ::chmod(p.c_str(), 0444); }, 0x81},
        // Group write does not count: the owner is who the engine writes as.
        {"group", [](const std::string& p) { ovTestWriteFile(p, "x"); ::chmod(p.c_str(), 0464); }, 0x81},
        {".x", [](const std::string& p) { ovTestWriteFile(p, "x"); ::chmod(p.c_str(), 0644); }, 0x82},
        {".ro", [](const std::string& p) { ovTestWriteFile(p, "x"); ::chmod(p.c_str(), 0400); }, 0x83},
        {"dir", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, 0x10},
        {".dir", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, 0x12},
        {"rodir", [](const std::string& p) { ::mkdir(p.c_str(), 0555); }, 0x10},
        {"link", [](const std::string& p) { ASSERT_EQ(0, ::symlink("file", p.c_str())); }, 0x400},
        {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, 0x4},
        {"sock", [](const std::string& p) { makeAttributeTestSocket(p); }, 0x4},
    };
    for (const Case& c : cases) {
        const std::string path = t.file(c.name);
        c.make(path);
        ovplatform::EntryStatus status;
        ASSERT_EQ(0u, ovplatform::statNoFollow(path, status)) << c.name;
        // The name is a separate argument because the status does not carry it, and the hidden bit
        // depends on it.
        EXPECT_EQ(OvFsAttributes::fromStatus(status, c.name), c.expected) << c.name;
    }
}

TEST(OvFsAttributesTest, FileSystemFlagsAndMountRootsAddTheirBits)
{
    ovplatform::EntryStatus file;
    file.mode = S_IFREG | 0644;
    file.inode = 1;
    struct Case {
        const char* what;
        bool compressed;
        bool encrypted;
        bool mountRoot;
        mode_t type;
        uint32_t expected;
    };
    // Each flag adds its bit to that of the kind: 0x800 | 0x80 gives 0x880, and a mounted folder
    // is 0x400 | 0x10.
    const Case cases[] = {
        {"compressed file", true, false, false, S_IFREG, 0x880},
        {"encrypted file", false, true, false, S_IFREG, 0x4080},
        {"mounted folder", false, false, true, S_IFDIR, 0x410},
        {"device", false, false, false, S_IFCHR, 0x4},
    };
    for (const Case& c : cases) {
        ovplatform::EntryStatus s = file;
        // Replaces the kind but keeps owner write, so the read-only bit stays out of each expected
        // word.
        s.mode = c.type | 0644;
        s.compressed = c.compressed;
        s.encrypted = c.encrypted;
        s.mountRoot = c.mountRoot;
        EXPECT_EQ(OvFsAttributes::fromStatus(s, "name"), c.expected) << c.what;
        EXPECT_NE(OvFsAttributes::fromStatus(s, ""), 0u) << c.what;
    }

    // A real mount root is checked only where /proc exists and is reported as one.
    ovplatform::EntryStatus proc;
    if (ovplatform::statNoFollow("/proc", proc) == 0 && proc.mountRoot)
        EXPECT_EQ(OvFsAttributes::fromStatus(proc, "proc"), 0x410u);
}
