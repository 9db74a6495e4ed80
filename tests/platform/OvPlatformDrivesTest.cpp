// Mount table, mount of a path, label, name limit and network file systems.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "OvOtherDeviceTempDir.h"
#include "OvPlatformDrives.h"
#include "OvPlatformError.h"
#include "OvTempDir.h"

TEST(OvPlatformDrivesTest, TheMountTableIsReadWithItsEscapesUndone)
{
    const std::string text =
        "22 1 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
        "36 35 98:0 /mnt1 /mnt/with\\040blank rw,noatime master:1 propagate_from:2 - ext3 /dev/root rw,errors=continue\n"
        "40 35 0:50 / /net rw - nfs4 server:/export\\040x rw,vers=4.2\n"
        "41 35 0:51 / /bad rw shared:3 nfs4 server:/export rw\n"  // no separator
        "not a mount line\n"
        "42 35 x:y / /bad rw - tmpfs tmpfs rw\n";
    const std::vector<ovplatform::MountEntry> mounts = ovplatform::parseMountTable(text);
    ASSERT_EQ(3u, mounts.size());
    EXPECT_EQ("/proc", mounts[0].mountPoint);
    EXPECT_EQ("proc", mounts[0].fsType);
    EXPECT_EQ("rw,nosuid,nodev,noexec,relatime", mounts[0].options);
    EXPECT_EQ(makedev(0, 21), mounts[0].device);
    EXPECT_EQ("/mnt/with blank", mounts[1].mountPoint);
    EXPECT_EQ("/mnt1", mounts[1].root);
    EXPECT_EQ("ext3", mounts[1].fsType);
    EXPECT_EQ("/dev/root", mounts[1].source);
    EXPECT_EQ("rw,errors=continue", mounts[1].superOptions);
    EXPECT_EQ(makedev(98, 0), mounts[1].device);
    EXPECT_EQ("server:/export x", mounts[2].source);
}

TEST(OvPlatformDrivesTest, APathsMountIsTheDeepestOnItsDevice)
{
    ovplatform::MountEntry mount;
    ASSERT_TRUE(ovplatform::mountOf("/proc/self/status", mount));
    EXPECT_EQ("/proc", mount.mountPoint);
    EXPECT_EQ("proc", mount.fsType);
    ASSERT_TRUE(ovplatform::mountOf("/", mount));
    EXPECT_EQ("/", mount.mountPoint);

    OvTempDir temp;
    struct stat st;
    ASSERT_EQ(0, ::stat(temp.path().c_str(), &st));
    ASSERT_TRUE(ovplatform::mountOf(temp.path(), mount));
    EXPECT_EQ(st.st_dev, mount.device);
    EXPECT_EQ(0u, temp.path().find(mount.mountPoint == "/" ? std::string("/") : mount.mountPoint + "/"));
    EXPECT_FALSE(mount.options.empty());

    auto other = ovTestTempDirOnOtherDevice(temp);
    if (other) {
        ASSERT_TRUE(ovplatform::mountOf(other->path(), mount));
        EXPECT_EQ("/dev/shm", mount.mountPoint);
        EXPECT_EQ("tmpfs", mount.fsType);
        EXPECT_FALSE(ovplatform::isOnNetworkFileSystem(other->path()));
    }

    EXPECT_FALSE(ovplatform::mountOf(temp.file("missing"), mount));
    EXPECT_EQ(ovplatform::kErrFileNotFound, ovplatform::getLastError());
}

TEST(OvPlatformDrivesTest, TheLabelIsTheNameOfTheLinkToTheSource)
{
    OvTempDir temp;
    const std::string labels = temp.file("by-label");
    ASSERT_EQ(0, ::mkdir(labels.c_str(), 0700));
    ovTestWriteFile(temp.file("disk1"), "");
    ovTestWriteFile(temp.file("disk2"), "");
    ASSERT_EQ(0, ::symlink(temp.file("disk1").c_str(), (labels + "/My\\x20Disk").c_str()));
    ASSERT_EQ(0, ::symlink("../disk2", (labels + "/Other").c_str()));
    ovplatform::MountEntry mount;
    mount.source = temp.file("disk1");
    EXPECT_EQ("My Disk", ovplatform::volumeLabel(mount, labels));
    mount.source = temp.file("disk2");
    EXPECT_EQ("Other", ovplatform::volumeLabel(mount, labels));
    mount.source = temp.file("by-label/../disk1");
    EXPECT_EQ("My Disk", ovplatform::volumeLabel(mount, labels));
    mount.source = "tmpfs";
    EXPECT_EQ("", ovplatform::volumeLabel(mount, labels));
    mount.source = temp.file("missing");
    EXPECT_EQ("", ovplatform::volumeLabel(mount, labels));
}

TEST(OvPlatformDrivesTest, NameLimitAndNetworkTypes)
{
    OvTempDir temp;
    uint32_t limit = 0;
    ASSERT_TRUE(ovplatform::maxNameLength(temp.path(), limit));
    EXPECT_GE(limit, 14u);
    EXPECT_FALSE(ovplatform::maxNameLength(temp.file("missing"), limit));

    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p", "ceph", "davfs"})
        EXPECT_TRUE(ovplatform::isNetworkFileSystemType(type)) << type;
    for (const char* type : {"ext4", "btrfs", "xfs", "tmpfs", "overlay", "fuse", "vfat", "nfsd", ""})
        EXPECT_FALSE(ovplatform::isNetworkFileSystemType(type)) << type;
    EXPECT_FALSE(ovplatform::isOnNetworkFileSystem("/proc"));
    EXPECT_FALSE(ovplatform::isOnNetworkFileSystem(temp.file("missing")));
}
