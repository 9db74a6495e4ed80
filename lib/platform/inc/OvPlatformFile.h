// File-system calls as the core expects them from its desktop platform: status
// by handle, batched directory listings with per-entry status, create/remove
// directory, delete, move and file attributes. Paths are UTF-8 and may use the
// platform's forms: "\" counts as a separator and an extended-length prefix
// "\\?\" is ignored, so a path built by the core's path functions reaches the
// file system unchanged in meaning.
//
// Error reporting follows the platform convention: a call returns false (or
// an invalid handle) and the calling thread's last error (OvPlatformError.h)
// holds the platform code. Like the platform's own calls, these functions
// leave errno as they found it, so a caller that cleared errno before the call
// can tell a platform code from a C-library one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovplatform {

// File attribute bits. On Linux only the ones with a POSIX meaning are set:
// directory, and read-only for an entry without any write permission bit.
enum : uint32_t {
    kFileAttrReadOnly = 0x1,
    kFileAttrHidden = 0x2,
    kFileAttrSystem = 0x4,
    kFileAttrDirectory = 0x10,
    kFileAttrArchive = 0x20,
    kFileAttrDevice = 0x40,
    kFileAttrNormal = 0x80,
    kFileAttrTemporary = 0x100,
    kFileAttrSparseFile = 0x200,
    kFileAttrReparsePoint = 0x400,
    kFileAttrCompressed = 0x800,
    kFileAttrOffline = 0x1000,
    kFileAttrNotContentIndexed = 0x2000,
    kFileAttrEncrypted = 0x4000,
};
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// Times are platform file times: 100-nanosecond intervals since 1601-01-01 UTC.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;

// Status of one open file or directory.
struct FileInformation {
    uint32_t attributes;
    int64_t creationTime;
    int64_t lastAccessTime;
    int64_t lastWriteTime;
    uint32_t volumeSerialNumber;
    uint32_t fileSizeHigh;
    uint32_t fileSizeLow;
    uint32_t numberOfLinks;
    uint32_t fileIndexHigh;
    uint32_t fileIndexLow;
};

// Head of one directory-listing entry: everything before the name. In a
// listing buffer each entry is this head followed by fileNameLength bytes of
// the entry's name in UTF-8; nextEntryOffset leads from an entry's head to the
// next one (0 on the last entry of the buffer). Heads are 8-byte aligned.
struct DirEntryInformation {
    uint32_t nextEntryOffset;
    uint32_t fileIndex;
    int64_t creationTime;
    int64_t lastAccessTime;
    int64_t lastWriteTime;
    int64_t changeTime;
    int64_t endOfFile;
    int64_t allocationSize;
    uint32_t fileAttributes;
    uint32_t fileNameLength;
    uint32_t eaSize;
    int8_t shortNameLength;
    uint16_t shortName[12];
    int64_t fileId;
};

// The name bytes of an entry in a listing buffer.
inline const char* dirEntryName(const DirEntryInformation* entry)
{
    return reinterpret_cast<const char*>(entry) + sizeof(DirEntryInformation);
}

// What separates the components of a native path.
constexpr char kPathSeparator = '/';

// The native form of a path: the extended-length prefix dropped and every "\"
// turned into "/".
std::string toNativePath(const std::string& path);

// An open file-system object: a file or directory opened for status only, or a
// directory opened for listing. Null is the invalid handle.
struct FileHandleData;
using FileHandle = FileHandleData*;

// Opens an existing file or directory without data access (following links).
FileHandle openForStatus(const std::string& path);
// Opens an existing directory for listing.
FileHandle openDirectoryForListing(const std::string& path);
bool getFileInformationByHandle(FileHandle handle, FileInformation& out);
// Fills the buffer with as many entries as fit, the first from the start of
// the directory when restart is set, else from where the last call stopped.
// "." and ".." are listed like any entry. An entry's status is its own: a
// symbolic link is described as the link, never followed. Fails with
// kErrNoMoreFiles when no entry is left, kErrInsufficientBuffer when the next
// entry does not fit an empty buffer.
bool getDirectoryEntries(FileHandle handle, bool restart, void* buffer, size_t size);
bool closeHandle(FileHandle handle);

bool createDirectory(const std::string& path);
bool removeDirectory(const std::string& path);
bool deleteFile(const std::string& path);

// Move flags.
enum : uint32_t {
    kMoveReplaceExisting = 0x1,
    kMoveCopyAllowed = 0x2,
    kMoveWriteThrough = 0x8,
};
// Renames a file or directory. Without kMoveReplaceExisting an existing
// destination is never touched (kErrAlreadyExists); with it a file replaces
// a file, while a directory destination is never replaced (kErrAccessDenied).
// kMoveCopyAllowed lets a file move between file systems by copy and delete:
// the content (with mode and times) is written under a temporary name (below)
// in the destination's folder and lands under its own name in one rename, so
// a failed copy leaves neither a partial destination nor the temporary, and
// an existing destination is left as it was. kMoveWriteThrough returns only
// once the move is on disk: a file's content is synced before it takes the
// new name (a failed sync fails the move, nothing moved), and the folder
// after it.
bool moveFile(const std::string& source, const std::string& destination, uint32_t flags);

// Writes the regular file's content and attributes to the disk; a link is
// never followed (it fails). False with the last error set.
bool syncFile(const std::string& path);
// Writes the entries of the folder that holds path to the disk (a file made
// or renamed there keeps its name through a power loss). False with the
// last error set.
bool syncFolderOf(const std::string& path);
// Called with each file's path just before its content is synced, by
// syncFile and by write-through moves; null removes it. One for the process,
// for tests that check what is durable when.
using SyncObserver = void (*)(const std::string& path);
void setSyncObserver(SyncObserver observer);

// Names of the temporaries that content is written under before it lands:
// ".~ov" and six random letters or digits, then ".part", in the folder of the
// file being made; created exclusively, readable and writable by the owner
// alone until they land. The watch never syncs such a name.
constexpr char kTemporaryNamePrefix[] = ".~ov";
constexpr char kTemporaryNameSuffix[] = ".part";
// Whether name (one component) is a temporary's, ignoring case.
bool isTemporaryName(const std::string& name);

// kInvalidFileAttributes on failure.
uint32_t getFileAttributes(const std::string& path);
// Only kFileAttrReadOnly has an effect: set, it removes every write
// permission bit; clear, it gives the owner write permission back.
bool setFileAttributes(const std::string& path, uint32_t attributes);
// Makes a directory, and every regular file directly in it, readable and
// writable by the owner alone (on Linux 0700 and 0600): for stores whose
// files hold secrets. False when the directory or one of the files could not
// be changed.
bool restrictDirectoryToOwner(const std::string& path);

// What the file system says of one entry, the entry itself (a symbolic link
// is described as the link). Times are seconds since 1970-01-01 UTC.
struct EntryStatus {
    uint64_t inode = 0;        // never 0 for an entry that was found
    uint64_t device = 0;
    uint64_t size = 0;
    int64_t birthTime = 0;     // 0 when the file system keeps none
    uint32_t birthNanoseconds = 0;
    int64_t mtimeSeconds = 0;
    uint32_t mtimeNanoseconds = 0;
    uint32_t mode = 0;         // type and permission bits (st_mode)
    bool mountRoot = false;    // the root of a mounted file system
    bool compressed = false;
    bool encrypted = false;
};
// Status of path without following a link in its last component. Returns
// the platform code, also left as the last error: 0, kErrFileNotFound,
// kErrPathNotFound, kErrAccessDenied, or another code for other failures
// (an entry the file system reports with inode 0 is kErrInvalidData).
uint32_t statNoFollow(const std::string& path, EntryStatus& out);
// Opens path for reading without following a link in its last component
// (a link fails with kErrCantAccessFile) and without waiting on a FIFO or a
// device, and describes what was opened: the caller checks that it is the
// file it meant before it reads. The descriptor (close-on-exec, the
// caller's to close), or -1 with the platform code left as the last error.
int openReadNoFollow(const std::string& path, EntryStatus& out);

// One name of a directory listing, without its status.
enum EntryType : uint8_t {
    kEntryUnknown = 0,  // the file system did not say: ask statNoFollow
    kEntryFile,
    kEntryDirectory,
    kEntrySymlink,
    kEntryOther,        // FIFO, socket, device
};
struct DirName {
    std::string name;
    uint64_t inode = 0;
    EntryType type = kEntryUnknown;
};
// The names in dir ("." and ".." left out), in the order the file system
// gives them; no entry is stat'ed. False with the last error set.
bool listNames(const std::string& dir, std::vector<DirName>& out);

// A raw change (ChangeAction numbering of OvPlatformChangeMonitor.h) that a
// call below makes the change monitor report, with the path as the caller
// gave it in native form. The mutating calls' second forms add the changes
// they caused, so that a watcher can expect exactly those.
struct DeclaredChange {
    uint32_t action;
    std::string path;
};
using DeclaredChanges = std::vector<DeclaredChange>;

// The second forms of createDirectory and moveFile, and a copy that exists
// only in this form. What they declare is what a change monitor that watches
// every folder involved reports; a path outside the watched trees is left
// out by whoever registers the changes (a move out of them is then a delete,
// one into them an add).
//
// A new folder is an add; a failed call (an existing name too) declares
// nothing.
bool createDirectory(const std::string& path, DeclaredChanges& declared);
// A rename is the old name followed by the new one; a move between file
// systems is an add of the destination (its temporary's changes are never
// reported under a synced name), then the removal of the source.
bool moveFile(const std::string& source, const std::string& destination, uint32_t flags, DeclaredChanges& declared);
// Copies a regular file's content and permission bits to destination, which
// must not exist (kErrAlreadyExists), through a temporary in its folder and
// one rename that never replaces: an add of destination. The source may lie
// on any file system. A link or special file is not copied (kErrAccessDenied).
bool copyFile(const std::string& source, const std::string& destination, DeclaredChanges& declared);

// Puts replacement in the place of replaced and keeps replaced's content
// under backup, so that the old bytes stay whole until the caller disposes of
// them: replaced's permission bits go to replacement, replaced is linked to
// backup (renamed there where the file system refuses links), replacement is
// renamed over replaced and the folder is synced. The three lie in one
// folder; backup must not exist (kErrAlreadyExists). Both files must be
// regular files, never links (kErrAccessDenied). A failure leaves all three
// as they were. With the lock probe on, a lock another open file holds on
// replaced (a record lock or a whole-file lock that a write lock would meet)
// fails the call with kErrSharingViolation before anything is touched.
//
// Declares the mode change of replacement when there was one, the add of
// backup (a rename of replaced to backup where it was renamed), then the move
// of replacement to replaced.
bool replaceFile(const std::string& replaced, const std::string& replacement, const std::string& backup);
bool replaceFile(const std::string& replaced, const std::string& replacement, const std::string& backup,
                 DeclaredChanges& declared);
// Whether replaceFile looks for other programs' locks first; off unless set.
// Programs here rarely lock what they edit, so a lock is only honoured where
// the user asked for it.
void setReplaceLockProbe(bool on);
bool replaceLockProbe();

// Gives the owner write permission (writable) or takes every write
// permission away. A link is never changed (kErrAccessDenied). Nothing is
// done, and nothing declared, when the mode is already so.
bool setOwnerWritable(const std::string& path, bool writable);
bool setOwnerWritable(const std::string& path, bool writable, DeclaredChanges& declared);
// Sets or clears the file system's compression flag of a file or folder;
// kErrNotSupported where the file system has none. Setting the flag causes
// no change report, so nothing is declared.
bool setCompressed(const std::string& path, bool compressed);
bool setCompressed(const std::string& path, bool compressed, DeclaredChanges& declared);
// Sets the last write time of the entry itself (never a link's target),
// leaving the access time as it is.
bool setMtime(const std::string& path, int64_t seconds, uint32_t nanoseconds);
bool setMtime(const std::string& path, int64_t seconds, uint32_t nanoseconds, DeclaredChanges& declared);
// The calling process may open the entry for reading (a link is judged
// itself, not its target). Sets the last error.
bool isReadable(const std::string& path);

// Open flags in the platform runtime's numbering, as callers of the core pass
// them, and their native equivalent (close-on-exec added). kOpenAppend has no
// native flag: the opener moves the position to the end after opening.
enum : int {
    kOpenReadOnly = 0,
    kOpenWriteOnly = 1,
    kOpenReadWrite = 2,
    kOpenAppend = 0x8,
    kOpenCreate = 0x100,
    kOpenTruncate = 0x200,
    kOpenExclusive = 0x400,
};
int toNativeOpenFlags(int flags);

// How an in-kernel copy between two open files ended.
enum class KernelCopyResult {
    kDone,        // the source was copied to its end
    kUnsupported, // this pair of files cannot be copied so (another file system,
                  // not regular files, no support); the caller copies the rest
                  // itself from where both positions now stand
    kFailed,      // a read or write failed; the last error holds why
};
// Copies the source descriptor's data from its current position to its end
// into the destination descriptor at its current position, without passing
// the bytes through this process; both positions move on by what was copied,
// which is added to copied.
KernelCopyResult copyFileInKernel(int sourceFd, int destinationFd, int64_t& copied);

} // namespace ovplatform
