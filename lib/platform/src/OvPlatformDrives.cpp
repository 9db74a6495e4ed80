/*
 * Finds which mounted file system a path lies on and what kind of drive backs it. The mount table
 * is parsed into entries, one entry is picked for the path, and its type and device number then
 * drive the later questions: network or pseudo file system, label, removable or internal disk.
 * mountOf reads the live table and needs an existing path, while mountHolding and the functions
 * built on it take the table and sysfs locations from their sources argument. The table is read
 * anew for each lookup, so no state is kept between calls.
 */
#include "OvPlatformDrives.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "OvPlatformError.h"

namespace ovplatform {
namespace {

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// Undoes the octal escapes of a mount table field (a blank is "\040").
std::string unescapeMountTableField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctalDigit(field[i + 1]) && isOctalDigit(field[i + 2])
            && isOctalDigit(field[i + 3])) {
            // Three octal digits carry 3 bits each: "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a
            // blank.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// Undoes the "\xHH" escapes of a udev link name.
std::string unescapeUdevName(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(name[i + 2]))
            && std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            // The two digits after the x are read as hexadecimal, so "\x20" becomes a blank.
            out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
            continue;
        }
        out += name[i];
    }
    return out;
}

// The character after the prefix must be a slash, so /mnt/ab does not count as below /mnt/a. The
// root needs its own case because it already ends in the slash that this test looks for: in /home,
// the character after "/" is 'h'.
bool isDrivePathSameOrBelow(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Gives an empty string on failure and leaves errno as realpath set it, which mountOf relies on
// for its error code. On success the buffer realpath allocated is copied and freed here.
std::string realPathOf(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string out = real;
    ::free(real);
    return out;
}

bool drivesFail(uint32_t code);

bool readMountTableFrom(const std::string& file, std::vector<MountEntry>& out)
{
    std::ifstream in(file);
    if (!in)
        return drivesFail(errnoToError(errno ? errno : ENOENT));
    std::ostringstream text;
    text << in.rdbuf();
    out = parseMountTable(text.str());
    // A table without one usable line is an error, so callers that get true have at least one
    // entry to search.
    if (out.empty())
        return drivesFail(kErrInvalidData);
    setLastError(kErrSuccess);
    return true;
}

// The absolute path as the mount table names it: its links followed where
// it exists, else only its "." and ".." and doubled '/' taken out.
std::string mountTablePathOf(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return std::string();
    const std::string real = realPathOf(path);
    if (!real.empty())
        return real;
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    // Normalizing keeps a trailing slash, but mount points are compared without one: /mnt/a/
    // becomes /mnt/a. The size test keeps the root itself.
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// The first character of a one-line sysfs attribute, or 0 when unreadable.
char sysfsFlag(const std::filesystem::path& file)
{
    std::ifstream in(file);
    char c = 0;
    in.get(c);
    return in ? c : 0;
}

bool drivesFail(uint32_t code)
{
    setLastError(code);
    return false;
}

} // namespace

// Takes text in the mountinfo layout, such as "36 25 8:1 / /mnt/a rw shared:1 - ext4 /dev/sda1
// rw". A line that does not fit is skipped rather than failing the whole table, and the order of
// the lines is kept, because the lookups let a later mount win over an equal earlier one.
std::vector<MountEntry> parseMountTable(const std::string& text)
{
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options;
        if (!(fields >> id >> parent >> device >> root >> mountPoint >> options))
            continue;
        // Optional fields ("shared:1", ...) run up to the lone "-".
        std::string field;
        bool separated = false;
        while (fields >> field) {
            if (field == "-") {
                separated = true;
                break;
            }
        }
        MountEntry entry;
        unsigned major = 0, minor = 0;
        char extra = 0;
        // The trailing %c catches leftovers after the device number: "8:1" converts two items and
        // is accepted, "8:1x" converts three and is refused.
        if (!separated || !(fields >> entry.fsType >> entry.source)
            || std::sscanf(device.c_str(), "%u:%u%c", &major, &minor, &extra) != 2 || root.empty() || root[0] != '/'
            || mountPoint.empty() || mountPoint[0] != '/')
            continue;
        // Not checked, so a line that ends after the source is still accepted.
        fields >> entry.superOptions;
        entry.device = ::makedev(major, minor);
        // Unescaping has to wait until the line is split, or a blank inside a mount point would
        // cut the field in two.
        entry.root = unescapeMountTableField(root);
        entry.mountPoint = unescapeMountTableField(mountPoint);
        entry.options = unescapeMountTableField(options);
        entry.fsType = unescapeMountTableField(entry.fsType);
        entry.source = unescapeMountTableField(entry.source);
        entry.superOptions = unescapeMountTableField(entry.superOptions);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool readMountTable(std::vector<MountEntry>& out)
{
    return readMountTableFrom("/proc/self/mountinfo", out);
}

bool mountOf(const std::string& path, MountEntry& out)
{
    struct stat st;
    // stat follows links, as realpath does below, so the device number and the resolved path
    // describe the same target.
    if (::stat(path.c_str(), &st) != 0)
        return drivesFail(errno == ENOENT ? kErrFileNotFound : errnoToError(errno));
    const std::string real = realPathOf(path);
    if (real.empty())
        return drivesFail(errnoToError(errno));
    std::vector<MountEntry> mounts;
    if (!readMountTable(mounts))
        return false;
    const MountEntry* best = nullptr;
    bool bestOnDevice = false;
    for (const MountEntry& mount : mounts) {
        if (!isDrivePathSameOrBelow(real, mount.mountPoint))
            continue;
        // With "/" on 8:1 and /data on 8:17, a path under /data whose own device is 8:1 gets "/",
        // although /data is deeper. If no candidate has the path's device, depth alone decides.
        const bool onDevice = mount.device == st.st_dev;
        // The deepest mount point holding the path, one of the path's own
        // device first (a later mount over a parent hides nothing here); of
        // equal ones the later, which lies on top.
        if (!best || (onDevice && !bestOnDevice)
            || (onDevice == bestOnDevice && mount.mountPoint.size() >= best->mountPoint.size())) {
            best = &mount;
            bestOnDevice = onDevice;
        }
    }
    if (!best)
        return drivesFail(kErrNotFound);
    out = *best;
    setLastError(kErrSuccess);
    return true;
}

// Looks in a folder of links named after labels and pointing to device nodes. Both sides are
// resolved before comparing, since the mount source may itself be a link. The result is empty when
// the source is not an absolute path, as with tmpfs, or when no link leads to the device.
std::string volumeLabel(const MountEntry& mount, const std::string& byLabelDir)
{
    if (mount.source.empty() || mount.source[0] != '/')
        return std::string();
    const std::string device = realPathOf(mount.source);
    if (device.empty())
        return std::string();
    DIR* dir = ::opendir(byLabelDir.c_str());
    if (!dir)
        return std::string();
    std::string label;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (realPathOf(byLabelDir + "/" + entry->d_name) == device) {
            label = unescapeUdevName(entry->d_name);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

// The limit is asked of the file system that holds path, so path must exist; out is left alone on
// failure.
bool maxNameLength(const std::string& path, uint32_t& out)
{
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0)
        return drivesFail(errno == ENOENT ? kErrFileNotFound : errnoToError(errno));
    out = static_cast<uint32_t>(vfs.f_namemax);
    setLastError(kErrSuccess);
    return true;
}

// Names are compared whole, so each variant needs its own entry: "nfs" does not cover "nfs4", nor
// "sshfs" "fuse.sshfs". A type not listed counts as not networked.
bool isNetworkFileSystemType(const std::string& fsType)
{
    static const char* const kNetworkTypes[] = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "coda", "9p", "ceph", "glusterfs", "lustre",
        "gfs", "gfs2", "ocfs2", "davfs", "sshfs", "fuse.sshfs", "fuse.glusterfs", "fuse.davfs", "fuse.cephfs",
        "fuse.s3fs", "fuse.rclone", "fuse.gvfsd-fuse", "fuse.smbnetfs", "fuse.curlftpfs", "fuse.gcsfuse",
        "fuse.goofys", "fuse.juicefs", "fuse.moosefs", "fuse.lizardfs", "fuse.beegfs", "beegfs", "orangefs",
        "pvfs2", "afpfs", "fuse.afpfs",
    };
    for (const char* type : kNetworkTypes) {
        if (fsType == type)
            return true;
    }
    return false;
}

// A path whose mount cannot be found also gives false; the last error then tells why.
bool isOnNetworkFileSystem(const std::string& path)
{
    MountEntry mount;
    if (!mountOf(path, mount))
        return false;
    return isNetworkFileSystemType(mount.fsType);
}

// Unlike mountOf, this also answers for a path that does not exist, because it compares names and
// never asks for the path's device. The deepest mount point holding the path wins, and of equal
// ones the later.
bool mountHolding(const std::string& path, MountEntry& out, const DriveSources& sources)
{
    const std::string named = mountTablePathOf(path);
    if (named.empty())
        return drivesFail(kErrInvalidParameter);
    std::vector<MountEntry> mounts;
    if (!readMountTableFrom(sources.mountTable, mounts))
        return false;
    const MountEntry* best = nullptr;
    for (const MountEntry& mount : mounts) {
        if (isDrivePathSameOrBelow(named, mount.mountPoint)
            && (!best || mount.mountPoint.size() >= best->mountPoint.size()))
            best = &mount;
    }
    if (!best)
        return drivesFail(kErrNotFound);
    out = *best;
    setLastError(kErrSuccess);
    return true;
}

bool isMountPoint(const std::string& path, const DriveSources& sources)
{
    MountEntry mount;
    // The mount holding a path is mounted at that very path only if both names agree; the path is
    // normalized again so that links or a trailing slash do not spoil the comparison.
    return mountHolding(path, mount, sources) && mount.mountPoint == mountTablePathOf(path);
}

bool isPseudoFileSystemType(const std::string& fsType)
{
    static const char* const kPseudoTypes[] = {
        "proc", "sysfs", "tmpfs", "devtmpfs", "devpts", "ramfs", "cgroup", "cgroup2", "debugfs", "tracefs",
        "securityfs", "pstore", "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs", "binfmt_misc",
        "efivarfs", "rpc_pipefs", "nsfs", "selinuxfs", "nfsd", "fuse.portal", "fuse.gvfsd-fuse",
    };
    for (const char* type : kPseudoTypes) {
        if (fsType == type)
            return true;
    }
    return false;
}

DiskAttachment diskAttachment(const MountEntry& mount, const DriveSources& sources)
{
    namespace fs = std::filesystem;
    // Major number 0 marks devices without a block device behind them, so sysfs has no disk to
    // look up.
    if (major(mount.device) == 0)
        return DiskAttachment::kNoDevice;
    std::error_code code;
    const fs::path sysfs = fs::canonical(sources.sysfs, code);
    if (code)
        return DiskAttachment::kUnreadable;
    const std::string number = std::to_string(major(mount.device)) + ":" + std::to_string(minor(mount.device));
    // The entry under dev/block is a link named by device number, such as 8:1. Resolving it gives
    // the real device path, whose folders show what the disk hangs on.
    const fs::path device = fs::canonical(sysfs / "dev" / "block" / number, code);
    if (code)
        return DiskAttachment::kUnreadable;
    // A disk behind a USB host controller has one of the controller's
    // "usbN" folders on its device path.
    for (const fs::path& part : device.lexically_relative(sysfs)) {
        // "usb1" and "usb12" match; a bare "usb" fails the length test and "usbmon" the digit
        // test.
        const std::string name = part.string();
        if (name.size() > 3 && name.compare(0, 3, "usb") == 0
            && name.find_first_not_of("0123456789", 3) == std::string::npos)
            return DiskAttachment::kRemovable;
    }
    // A partition carries no "removable" of its own: its disk does.
    char removable = sysfsFlag(device / "removable");
    if (removable == 0 && fs::exists(device / "partition", code))
        removable = sysfsFlag(device.parent_path() / "removable");
    // A flag that could not be read is 0 and so counts as internal; kUnreadable is kept for a
    // device that sysfs does not resolve.
    return removable == '1' ? DiskAttachment::kRemovable : DiskAttachment::kInternal;
}

// Goes from the cheap test to the costly one: the file system type can rule a path out, and sysfs
// is read only for a path that is itself a mount point.
FixedDriveVerdict fixedDriveVerdict(const std::string& path, const DriveSources& sources)
{
    MountEntry mount;
    // A path with no known mount ends up here too, as not fixed.
    if (!mountHolding(path, mount, sources) || isNetworkFileSystemType(mount.fsType)
        || isPseudoFileSystemType(mount.fsType))
        return FixedDriveVerdict::kNotFixed;
    // With a disk mounted at /mnt/a, the path /mnt/a/b returns here without a look at how the disk
    // is attached; only /mnt/a itself goes on to that question.
    if (mount.mountPoint != mountTablePathOf(path))
        return FixedDriveVerdict::kFixed;
    switch (diskAttachment(mount, sources)) {
    case DiskAttachment::kUnreadable: return FixedDriveVerdict::kUnreadableAtRoot;
    case DiskAttachment::kRemovable: return FixedDriveVerdict::kRemovableAtRoot;
    // A mount without a block device has passed the type tests above, so it counts as fixed, like
    // an internal disk.
    case DiskAttachment::kNoDevice:
    case DiskAttachment::kInternal: break;
    }
    return FixedDriveVerdict::kFixed;
}

} // namespace ovplatform
