// Facts about the file system a path lies on: its mount point, type, label,
// name-length limit and mount options, and whether it is reached over the
// network. Mounts come from /proc/self/mountinfo, limits from statvfs. Paths
// are UTF-8. Failures return false (or empty) with the thread's last error set.
// Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovplatform {

// One line of the mount table, with its escapes ("\040" and the like) undone.
struct MountEntry {
    uint64_t device = 0;        // st_dev of the entries on it
    std::string root;           // the folder of the file system mounted here
    std::string mountPoint;     // absolute, no trailing '/' but for "/"
    std::string options;        // this mount's options, comma-separated ("rw,nosuid")
    std::string fsType;         // "ext4", "nfs4", "fuse.sshfs", ...
    std::string source;         // "/dev/sda1", "server:/export", ...
    std::string superOptions;   // the file system's own options
};

// The entries of a mount table in its text form; malformed lines are skipped.
std::vector<MountEntry> parseMountTable(const std::string& text);
// This process's mount table.
bool readMountTable(std::vector<MountEntry>& out);

// The mount that holds path (which must exist; a link is followed): the
// deepest mount point above its real path, one of the path's own device first.
bool mountOf(const std::string& path, MountEntry& out);

// The file system's label from the links in byLabelDir (the udev folder of
// labels, whose names escape bytes as "\xHH") that lead to mount's source;
// empty when it has none.
std::string volumeLabel(const MountEntry& mount, const std::string& byLabelDir = "/dev/disk/by-label");

// The longest name (in bytes) the file system holding path takes.
bool maxNameLength(const std::string& path, uint32_t& out);

// True for a file-system type whose data lies on another machine (NFS, SMB,
// SSH, WebDAV, cluster file systems, ...).
bool isNetworkFileSystemType(const std::string& fsType);
// True when the file system holding path is a network one; false also when
// path cannot be examined (then with the last error set).
bool isOnNetworkFileSystem(const std::string& path);

// Where the drive tests below read the system: the mount table and the sysfs
// tree. Tests point both at fake copies.
struct DriveSources {
    std::string mountTable = "/proc/self/mountinfo";
    std::string sysfs = "/sys";
};

// The mount that holds path: the deepest mount point above it, of equal ones
// the later (it lies on top). The path need not exist; where it does, its
// links are followed first. False when path is not absolute or the table
// cannot be read or holds no mount above it.
bool mountHolding(const std::string& path, MountEntry& out, const DriveSources& sources = DriveSources());

// True when path is itself a mount point of the table.
bool isMountPoint(const std::string& path, const DriveSources& sources = DriveSources());

// True for a file-system type that keeps no data on a disk of its own
// (proc, sysfs, tmpfs, cgroup, ...).
bool isPseudoFileSystemType(const std::string& fsType);

// How the block device under a mount is attached, from sysfs.
enum class DiskAttachment {
    kUnreadable,  // a block device that sysfs does not show
    kNoDevice,    // an anonymous device (overlay, a btrfs subvolume, ...)
    kInternal,    // a disk neither removable nor behind a USB bus
    kRemovable,   // removable media, or a disk behind a USB bus
};
DiskAttachment diskAttachment(const MountEntry& mount, const DriveSources& sources = DriveSources());

// Whether a folder may be offered for syncing as one on a fixed disk of this
// computer. The mount holding it must be a disk file system, neither a
// network nor a pseudo one. At the mount point itself the disk must be
// known and neither removable nor USB-attached: its whole contents would
// otherwise become a synced folder that comes and goes with the device. A
// folder below such a mount point is the user's own choice and is accepted.
enum class FixedDriveVerdict {
    kFixed,
    kNotFixed,           // no mount holds it, or a network or pseudo file system
    kRemovableAtRoot,    // the mount point of a removable or USB disk
    kUnreadableAtRoot,   // the mount point of a disk that sysfs does not show
};
FixedDriveVerdict fixedDriveVerdict(const std::string& path, const DriveSources& sources = DriveSources());

} // namespace ovplatform
