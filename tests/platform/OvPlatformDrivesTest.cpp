// Mount table, mount of a path, label, name limit and network file systems.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "OvOtherDeviceTempDir.h"
#include "OvPlatformDrives.h"
#include "OvPlatformError.h"
#include "OvTempDir.h"

// Of the six lines, three come back, in their order in the text. The good ones carry one, two and
// no optional fields before the "-", so the file system type cannot be taken from a fixed column.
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
    // The line without "-", the one that is no mount line and the one whose device is "x:y" are
    // dropped, and the good lines around them are still read. The assertion stops the test before
    // an index could run past the end.
    ASSERT_EQ(3u, mounts.size());
    EXPECT_EQ("/proc", mounts[0].mountPoint);
    EXPECT_EQ("proc", mounts[0].fsType);
    EXPECT_EQ("rw,nosuid,nodev,noexec,relatime", mounts[0].options);
    EXPECT_EQ(makedev(0, 21), mounts[0].device);
    // An escape is a backslash and three octal digits: \040 is 32, a blank. The same decoding
    // applies to the source, where \040x gives a blank followed by an x.
    EXPECT_EQ("/mnt/with blank", mounts[1].mountPoint);
    EXPECT_EQ("/mnt1", mounts[1].root);
    EXPECT_EQ("ext3", mounts[1].fsType);
    EXPECT_EQ("/dev/root", mounts[1].source);
    EXPECT_EQ("rw,errors=continue", mounts[1].superOptions);
    EXPECT_EQ(makedev(98, 0), mounts[1].device);
    EXPECT_EQ("server:/export x", mounts[2].source);
}

// Works on the mounts of the running machine, so it checks what must hold on any of them: /proc
// and / are their own mounts, and a temp folder's mount shares its device and is a prefix of its
// path.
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
    // The slash is added so that a mount at /tm could not pass for the parent of /tmp. The root
    // needs its own case, because "/" plus "/" would match no path; find returns 0 when the prefix
    // stands at the start.
    EXPECT_EQ(0u, temp.path().find(mount.mountPoint == "/" ? std::string("/") : mount.mountPoint + "/"));
    EXPECT_FALSE(mount.options.empty());

    auto other = ovTestTempDirOnOtherDevice(temp);
    // The second file system is optional, and these checks are dropped where there is none.
    if (other) {
        ASSERT_TRUE(ovplatform::mountOf(other->path(), mount));
        EXPECT_EQ("/dev/shm", mount.mountPoint);
        EXPECT_EQ("tmpfs", mount.fsType);
        EXPECT_FALSE(ovplatform::isOnNetworkFileSystem(other->path()));
    }

    EXPECT_FALSE(ovplatform::mountOf(temp.file("missing"), mount));
    EXPECT_EQ(ovplatform::kErrFileNotFound, ovplatform::getLastError());
}

// Uses a folder of its own in place of the system's label links. Each link there is named for a
// label and leads to a source, here a plain file standing for the disk.
TEST(OvPlatformDrivesTest, TheLabelIsTheNameOfTheLinkToTheSource)
{
    OvTempDir temp;
    const std::string labels = temp.file("by-label");
    ASSERT_EQ(0, ::mkdir(labels.c_str(), 0700));
    ovTestWriteFile(temp.file("disk1"), "");
    ovTestWriteFile(temp.file("disk2"), "");
    // The blank is written as \x20 in the link's name, with a real backslash, and has to come back
    // as a blank in the label.
    ASSERT_EQ(0, ::symlink(temp.file("disk1").c_str(), (labels + "/My\\x20Disk").c_str()));
    // A relative target counts from the folder that holds the link, so ../disk2 is the disk2
    // beside by-label.
    ASSERT_EQ(0, ::symlink("../disk2", (labels + "/Other").c_str()));
    ovplatform::MountEntry mount;
    mount.source = temp.file("disk1");
    EXPECT_EQ("My Disk", ovplatform::volumeLabel(mount, labels));
    mount.source = temp.file("disk2");
    EXPECT_EQ("Other", ovplatform::volumeLabel(mount, labels));
    // Spelled differently but the same file as disk1, so the match has to be made on resolved
    // paths, not on the text.
    mount.source = temp.file("by-label/../disk1");
    EXPECT_EQ("My Disk", ovplatform::volumeLabel(mount, labels));
    // A source that is no path, like one that does not exist, gives an empty label.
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
    // POSIX demands that names of at least 14 bytes be allowed, so this holds on any file system
    // the temp folder may lie on.
    EXPECT_GE(limit, 14u);
    EXPECT_FALSE(ovplatform::maxNameLength(temp.file("missing"), limit));

    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p", "ceph", "davfs"})
        EXPECT_TRUE(ovplatform::isNetworkFileSystemType(type)) << type;
    // "fuse" and "nfsd" resemble entries of the list above but are not network types, so comparing
    // only the start of a name would fail here.
    for (const char* type : {"ext4", "btrfs", "xfs", "tmpfs", "overlay", "fuse", "vfat", "nfsd", ""})
        EXPECT_FALSE(ovplatform::isNetworkFileSystemType(type)) << type;
    EXPECT_FALSE(ovplatform::isOnNetworkFileSystem("/proc"));
    // A path whose mount cannot be found counts as not on the network.
    EXPECT_FALSE(ovplatform::isOnNetworkFileSystem(temp.file("missing")));
}

namespace {

// A mount table and sysfs tree of a machine with an internal SATA disk, a USB
// disk, an optical drive and assorted network and pseudo mounts.
class OvFakeDriveTree {
public:
    // Writes the sysfs tree and the mount table as plain files and points m_sources at them, so
    // verdicts do not depend on the machine that runs the test.
    OvFakeDriveTree()
    {
        // The folder chain mirrors sysfs, where a disk's path names the buses it hangs on. The USB
        // disk can be told from the SATA one only by the "usb2" part, since both say 0 in their
        // removable file.
        const std::string sata = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda";
        const std::string usb =
            "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
        const std::string optical = "devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block/sr0";
        // The USB disk calls itself non-removable: its bus alone must refuse it.
        addDevice(sata, "0", "8:1", "sda1");
        addDevice(usb, "0", "8:17", "sdb1");
        // Has no partition, so the number leads straight to the disk's folder.
        addDevice(optical, "1", "11:0", "");
        // Device 8:5 of /data has no entry in the sysfs tree, which makes its disk unreadable. The
        // last three lines lack fields and must be skipped, although they bear the number of the
        // USB disk.
        ovTestWriteFile(m_temp.file("mountinfo"),
                        "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                        "30 25 8:17 / /media/usb\\040disk rw,nosuid shared:7 - vfat /dev/sdb1 rw\n"
                        "31 25 11:0 / /media/disc ro - iso9660 /dev/sr0 ro\n"
                        "32 25 0:40 / /mnt/nfs rw - nfs4 server:/x rw\n"
                        "33 25 0:41 / /mnt/smb rw - cifs //server/x rw\n"
                        "34 25 0:42 / /tmp rw - tmpfs tmpfs rw\n"
                        "35 25 0:43 / /home/u/remote rw - fuse.sshfs u@h:/ rw\n"
                        "36 25 8:5 / /data rw - ext4 /dev/sda5 rw\n"
                        "37 25 0:44 /sub /srv/sub rw - btrfs /dev/sda2 rw\n"
                        "38 25 8:17 / /broken\n"
                        "39 25 8:17 / /broken2 rw - vfat\n"
                        "40 25 8:17 /\n");
        m_sources.mountTable = m_temp.file("mountinfo");
        m_sources.sysfs = m_temp.file("sys");
    }

    const ovplatform::DriveSources& sources() const { return m_sources; }

private:
    // Builds one disk, with a partition if one is named, and the link from sys/dev/block that
    // leads from the device number to it. It returns void and is kept apart from the constructor
    // because gtest's ASSERT macros return from the function they stand in.
    void addDevice(const std::string& disk, const std::string& removable, const std::string& number,
                   const std::string& partition)
    {
        const std::string diskDir = m_temp.file("sys/" + disk);
        std::string deviceDir = diskDir;
        std::filesystem::create_directories(diskDir);
        std::filesystem::create_directories(m_temp.file("sys/dev/block"));
        // Always written to the disk's folder. For a partition the number leads one level deeper,
        // so a reader has to go up to the parent to find it.
        ovTestWriteFile(diskDir + "/removable", removable + "\n");
        if (!partition.empty()) {
            deviceDir = diskDir + "/" + partition;
            ASSERT_EQ(0, ::mkdir(deviceDir.c_str(), 0700));
            ovTestWriteFile(deviceDir + "/partition", "1\n");
        }
        // The link lies in sys/dev/block, and two levels up from there is sys. For 8:1 the target
        // is ../../devices/ and so on, ending in block/sda/sda1.
        const std::string target = "../../" + deviceDir.substr(m_temp.file("sys/").size());
        ASSERT_EQ(0, ::symlink(target.c_str(), m_temp.file("sys/dev/block/" + number).c_str()));
    }

    // Owns the files that m_sources names, so the sources are of use only while this object lives.
    OvTempDir m_temp;
    ovplatform::DriveSources m_sources;
};

} // namespace

TEST(OvPlatformDrivesTest, FixedDriveVerdictsFollowTheMountAndItsDisk)
{
    using V = ovplatform::FixedDriveVerdict;
    const OvFakeDriveTree tree;
    // The verdict depends on depth as well as on the disk. On a removable disk only the mount
    // point itself is kRemovableAtRoot and a folder below is kFixed, while on a network or tmpfs
    // mount both are kNotFixed.
    const struct {
        const char* path;
        V verdict;
        bool mountPoint;
    } cases[] = {
        {"/", V::kFixed, true},
        {"/home/u/docs", V::kFixed, false},
        {"/media/usb disk", V::kRemovableAtRoot, true},
        {"/media/usb disk/", V::kRemovableAtRoot, true},
        {"/media/usb disk/../usb disk", V::kRemovableAtRoot, true},
        {"/media/usb disk/photos", V::kFixed, false},
        {"/media/disc", V::kRemovableAtRoot, true},
        {"/media/disc/x", V::kFixed, false},
        {"/mnt/nfs/x", V::kNotFixed, false},
        {"/mnt/smb", V::kNotFixed, true},
        {"/tmp/x", V::kNotFixed, false},
        {"/home/u/remote/x", V::kNotFixed, false},
        {"/data", V::kUnreadableAtRoot, true},
        {"/data/x", V::kFixed, false},
        {"/srv/sub", V::kFixed, true},
        // Lines with fields missing are skipped: these lie on "/".
        {"/broken", V::kFixed, false},
        {"/broken2", V::kFixed, false},
        {"relative/path", V::kNotFixed, false},
        {"", V::kNotFixed, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.verdict, ovplatform::fixedDriveVerdict(c.path, tree.sources())) << c.path;
        EXPECT_EQ(c.mountPoint, ovplatform::isMountPoint(c.path, tree.sources())) << c.path;
    }
    ovplatform::MountEntry mount;
    // The mount is found from the path's text and the table alone, so a, b and the mount point
    // need not exist on this machine.
    ASSERT_TRUE(ovplatform::mountHolding("/media/usb disk/a/b", mount, tree.sources()));
    EXPECT_EQ("/media/usb disk", mount.mountPoint);
    EXPECT_EQ(ovplatform::DiskAttachment::kRemovable, ovplatform::diskAttachment(mount, tree.sources()));
    ASSERT_TRUE(ovplatform::mountHolding("/etc", mount, tree.sources()));
    EXPECT_EQ(ovplatform::DiskAttachment::kInternal, ovplatform::diskAttachment(mount, tree.sources()));

    ovplatform::DriveSources missing = tree.sources();
    // With no table to read no mount can be found, and even "/" is not taken for fixed.
    missing.mountTable += ".missing";
    EXPECT_EQ(V::kNotFixed, ovplatform::fixedDriveVerdict("/", missing));
    EXPECT_FALSE(ovplatform::mountHolding("/", mount, missing));
    // Starts again from the intact sources, so that only sysfs is missing now. The mount of "/" is
    // still found but its disk is not, which gives kUnreadableAtRoot as for /data.
    missing = tree.sources();
    missing.sysfs += ".missing";
    EXPECT_EQ(V::kUnreadableAtRoot, ovplatform::fixedDriveVerdict("/", missing));
}

TEST(OvPlatformDrivesTest, PseudoFileSystemTypes)
{
    // The second list shows the limits: a network type such as nfs4 is not a pseudo type, and
    // neither is an empty one.
    for (const char* type : {"proc", "sysfs", "tmpfs", "devtmpfs", "cgroup2", "autofs"})
        EXPECT_TRUE(ovplatform::isPseudoFileSystemType(type)) << type;
    for (const char* type : {"ext4", "btrfs", "xfs", "vfat", "overlay", "nfs4", ""})
        EXPECT_FALSE(ovplatform::isPseudoFileSystemType(type)) << type;
}
