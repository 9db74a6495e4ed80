/*
 * Checks file functions of ovplatform against real files in temporary folders: path conversion,
 * deleting, creating, attributes, moving, syncing, open flags and copying in the kernel. Tests
 * with several variants walk a table of cases, and a failing call is judged by its result and then
 * by getLastError(). The two tests that move between file systems skip themselves when no second
 * one is found. The sync tests share global state: a SyncObserverScope installs recordSync, which
 * looks up the names stored for the current move and appends what it saw, so those names must be
 * set before the move starts.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvOtherDeviceTempDir.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvTempDir.h"

using namespace ovplatform;

namespace {

// Uses lstat, so a symbolic link counts as present itself, even when its target is gone. An lstat
// failure for another reason also reads as absent.
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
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
    // A missing last component and a missing parent must give different codes: "nope" is
    // file-not-found, "nope/x" is path-not-found.
    const Case cases[] = {
        {"delete missing", deleteFile, t.file("nope"), kErrFileNotFound},
        {"delete below missing", deleteFile, t.file("nope/x"), kErrPathNotFound},
        {"create existing", createDirectory, t.file("f"), kErrAlreadyExists},
        {"create below missing", createDirectory, t.file("nope/x"), kErrPathNotFound},
        {"remove a file", removeDirectory, t.file("f"), kErrDirectory},
        {"remove missing", removeDirectory, t.file("nope"), kErrFileNotFound},
    };
    for (const Case& c : cases) {
        // Both error stores are cleared for each case, so a code left by the case before cannot
        // satisfy the checks.
        errno = 0;
        setLastError(0);
        EXPECT_FALSE(c.call(c.path)) << c.name;
        EXPECT_EQ(getLastError(), c.code) << c.name;
        EXPECT_EQ(errno, 0) << c.name;
    }
    // The loop only showed that a zero errno stays zero. Starting from EINTR shows that an earlier
    // value also survives a failing call.
    errno = EINTR;
    EXPECT_EQ(openForStatus(t.file("nope")), nullptr);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(getLastError(), kErrFileNotFound);
}

TEST(OvPlatformFileTest, AttributesFollowTheWriteBits)
{
    OvTempDir t;
    // The chmod that follows the write fixes the mode at 0644 whatever the umask is, so the exact
    // mode check below has a known start.
    ovTestWriteFile(t.file("f"), "x");
    ::chmod(t.file("f").c_str(), 0644);
    EXPECT_EQ(getFileAttributes(t.file("f")), 0u);
    EXPECT_EQ(getFileAttributes(t.path()), kFileAttrDirectory);
    ASSERT_TRUE(setFileAttributes(t.file("f"), kFileAttrReadOnly));
    EXPECT_EQ(getFileAttributes(t.file("f")), kFileAttrReadOnly);
    struct stat st;
    ASSERT_EQ(::stat(t.file("f").c_str(), &st), 0);
    // Read-only takes the write bit from owner, group and others and leaves the read bits: 0644
    // becomes 0444.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ASSERT_TRUE(setFileAttributes(t.file("f"), 0));
    EXPECT_EQ(getFileAttributes(t.file("f")), 0u);
    EXPECT_EQ(getFileAttributes(t.file("nope")), kInvalidFileAttributes);
    EXPECT_EQ(getLastError(), kErrFileNotFound);
}

TEST(OvPlatformFileTest, MovesBetweenFileSystemsOnlyWhenCopyIsAllowed)
{
    OvTempDir here;
    std::unique_ptr<OvTempDir> there = ovTestTempDirOnOtherDevice(here);
    if (!there)
        GTEST_SKIP() << "no second file system";

    ovTestWriteFile(here.file("src"), "moving content");
    ovTestWriteFile(there->file("taken"), "old");

    // Without kMoveCopyAllowed the move has to fail rather than fall back to a copy, and the
    // source stays.
    EXPECT_FALSE(moveFile(here.file("src"), there->file("dst"), 0));
    EXPECT_EQ(getLastError(), kErrNotSameDevice);
    EXPECT_TRUE(exists(here.file("src")));

    // Permission to copy is not permission to overwrite: without kMoveReplaceExisting the old
    // target keeps its content and the source remains.
    EXPECT_FALSE(moveFile(here.file("src"), there->file("taken"), kMoveCopyAllowed));
    EXPECT_EQ(getLastError(), kErrAlreadyExists);
    EXPECT_EQ(ovTestReadFile(there->file("taken")), "old");
    EXPECT_TRUE(exists(here.file("src")));

    ASSERT_TRUE(moveFile(here.file("src"), there->file("dst"), kMoveCopyAllowed | kMoveWriteThrough));
    EXPECT_EQ(ovTestReadFile(there->file("dst")), "moving content");
    EXPECT_FALSE(exists(here.file("src")));

    // Nothing is at "back" yet, so this also shows that kMoveReplaceExisting does not require an
    // existing target. The next move does replace one, "taken" with its content "old".
    ASSERT_TRUE(moveFile(there->file("dst"), here.file("back"), kMoveCopyAllowed | kMoveReplaceExisting));
    ASSERT_TRUE(moveFile(here.file("back"), there->file("taken"), kMoveCopyAllowed | kMoveReplaceExisting));
    EXPECT_EQ(ovTestReadFile(there->file("taken")), "moving content");

    // A directory does not move between file systems.
    ::mkdir(here.file("dir").c_str(), 0755);
    EXPECT_FALSE(moveFile(here.file("dir"), there->file("dir"), kMoveCopyAllowed));
    EXPECT_EQ(getLastError(), kErrNotSameDevice);
    EXPECT_TRUE(exists(here.file("dir")));
}

TEST(OvPlatformFileTest, AMoveBetweenFileSystemsCopiesContentOfManyChunksWhole)
{
    OvTempDir here;
    std::unique_ptr<OvTempDir> there = ovTestTempDirOnOtherDevice(here);
    if (!there)
        GTEST_SKIP() << "no second file system";
    // Larger than one step of the copy and not a multiple of it.
    std::string content(9 * 1024 * 1024 + 123, '\0');
    // The second term changes the pattern from one 4096-byte block to the next: byte 0 is 0, while
    // byte 4096 is 1, since 4096 * 31 is 0 modulo 256. A copy that repeats or drops such a block
    // therefore shows up.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 + i / 4096);
    for (uint32_t flags : {uint32_t(kMoveCopyAllowed), uint32_t(kMoveCopyAllowed | kMoveWriteThrough)}) {
        SCOPED_TRACE(flags);
        ovTestWriteFile(here.file("big"), content);
        ASSERT_TRUE(moveFile(here.file("big"), there->file("big"), flags));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of over 9 MB.
        EXPECT_TRUE(ovTestReadFile(there->file("big")) == content);
        EXPECT_FALSE(exists(here.file("big")));
        // The way back also empties the other folder for the next round. The flags do not allow
        // replacing, so "big" there and "back" here must both be gone before the second round; the
        // unlink below sees to the latter.
        ASSERT_TRUE(moveFile(there->file("big"), here.file("back"), flags));
        EXPECT_TRUE(ovTestReadFile(here.file("back")) == content);
        ::unlink(here.file("back").c_str());
    }
}

namespace {

// What the sync observer saw: each synced path, with whether the move's
// source and destination were there at that moment.
struct SeenSync {
    std::string path;
    bool sourceThere;
    bool destinationThere;
};
std::vector<SeenSync> s_seenSyncs;
// recordSync receives only the synced path, so the test leaves the names of the current move here
// for it.
std::string s_moveSource;
std::string s_moveDestination;

void recordSync(const std::string& path)
{
    s_seenSyncs.push_back({path, exists(s_moveSource), exists(s_moveDestination)});
}

// Starts with an empty record and removes the observer on leaving the test, also when a failed
// ASSERT returns early. Without that, later tests would keep recording.
struct SyncObserverScope {
    SyncObserverScope()
    {
        s_seenSyncs.clear();
        setSyncObserver(&recordSync);
    }
    ~SyncObserverScope() { setSyncObserver(nullptr); }
};

} // namespace

TEST(OvPlatformFileTest, AWriteThroughMoveSyncsTheFilesContentBeforeItTakesTheNewName)
{
    OvTempDir t;
    SyncObserverScope observe;
    struct Case {
        const char* name;
        uint32_t flags;
        bool directory;
        bool synced;
    };
    // Only files moved with write-through are expected to sync. The directory case carries the
    // same flag and must still move without a sync.
    const Case cases[] = {
        {"write-through file", kMoveWriteThrough, false, true},
        {"write-through file replacing", kMoveWriteThrough | kMoveReplaceExisting, false, true},
        {"plain file", 0, false, false},
        {"write-through directory", kMoveWriteThrough, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One observer serves the whole loop, so the record is emptied here; otherwise the count
        // of one below would fail in the second case.
        s_seenSyncs.clear();
        s_moveSource = t.file(std::string(c.name) + " src");
        s_moveDestination = t.file(std::string(c.name) + " dst");
        if (c.directory)
            ASSERT_EQ(::mkdir(s_moveSource.c_str(), 0755), 0);
        else
            ovTestWriteFile(s_moveSource, "placed bytes");
        if (c.flags & kMoveReplaceExisting)
            ovTestWriteFile(s_moveDestination, "old");
        ASSERT_TRUE(moveFile(s_moveSource, s_moveDestination, c.flags));
        if (!c.synced) {
            EXPECT_TRUE(s_seenSyncs.empty());
            continue;
        }
        // Exactly one sync, under the source's name and with the source still there, means the
        // content was synced before the rename.
        ASSERT_EQ(s_seenSyncs.size(), 1u);
        EXPECT_EQ(s_seenSyncs[0].path, s_moveSource);
        EXPECT_TRUE(s_seenSyncs[0].sourceThere);
        // In the replacing case the destination seen here is the old file; in the other synced
        // case nothing may have that name yet.
        EXPECT_EQ(s_seenSyncs[0].destinationThere, (c.flags & kMoveReplaceExisting) != 0);
        EXPECT_EQ(ovTestReadFile(s_moveDestination), "placed bytes");
    }
}

TEST(OvPlatformFileTest, SyncFileSyncsARegularFileAndRefusesALinkOrAMissingFile)
{
    OvTempDir t;
    SyncObserverScope observe;
    ovTestWriteFile(t.file("f"), "x");
    ASSERT_EQ(::symlink(t.file("f").c_str(), t.file("link").c_str()), 0);
    EXPECT_TRUE(syncFile(t.file("f")));
    ASSERT_EQ(s_seenSyncs.size(), 1u);
    EXPECT_EQ(s_seenSyncs[0].path, t.file("f"));
    // The link points to a regular file that syncs under its own name, so the refusal is about the
    // link itself. Neither refused call may reach the observer, hence the count stays at one.
    EXPECT_FALSE(syncFile(t.file("link")));
    EXPECT_FALSE(syncFile(t.file("nope")));
    EXPECT_EQ(getLastError(), kErrFileNotFound);
    EXPECT_EQ(s_seenSyncs.size(), 1u);
}

TEST(OvPlatformFileTest, OpenFlagsTranslate)
{
    struct Case {
        int flags;
        int native;
    };
    // Two flags do not pass straight through: kOpenAppend adds no O_APPEND, and kOpenExclusive
    // counts only together with kOpenCreate. O_CLOEXEC is expected on each result.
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

TEST(OvPlatformFileTest, KernelCopyGoesFromBothPositionsOrSaysWhyNot)
{
    OvTempDir dir;
    ovTestWriteFile(dir.file("source"), "0123456789");
    ovTestWriteFile(dir.file("target"), "ab");
    struct Case {
        const char* name;
        bool pipeSource;
        int targetFlags;
        KernelCopyResult result;
        int64_t copied;
        const char* target; // afterwards
    };
    // The source is ten digits long; from position 4 the six bytes "456789" remain, and behind
    // "ab" they make "ab456789". The other two cases must copy nothing and leave the target as it
    // was.
    const Case cases[] = {
        // From the source's position 4, after the target's 2 bytes.
        {"two regular files", false, O_WRONLY, KernelCopyResult::kDone, 6, "ab456789"},
        {"a pipe is no regular file", true, O_WRONLY, KernelCopyResult::kUnsupported, 0, "ab"},
        {"a target open only for reading", false, O_RDONLY, KernelCopyResult::kFailed, 0, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The successful case changes the target, so each case starts again from "ab".
        ovTestWriteFile(dir.file("target"), "ab");
        int pipeEnds[2] = {-1, -1};
        int in = -1;
        if (c.pipeSource) {
            ASSERT_EQ(::pipe(pipeEnds), 0);
            // Six bytes fit into the pipe's buffer, so this write does not wait for a reader.
            ASSERT_EQ(::write(pipeEnds[1], "456789", 6), 6);
            in = pipeEnds[0];
        } else {
            in = ::open(dir.file("source").c_str(), O_RDONLY);
            ASSERT_EQ(::lseek(in, 4, SEEK_SET), 4);
        }
        const int out = ::open(dir.file("target").c_str(), c.targetFlags);
        ASSERT_GE(out, 0);
        // The target is opened without O_APPEND and starts at position 0; only this seek puts the
        // copy behind the two bytes.
        ASSERT_EQ(::lseek(out, 0, SEEK_END), 2);
        int64_t copied = 0;
        errno = 0;
        EXPECT_EQ(copyFileInKernel(in, out, copied), c.result);
        // A failed copy must leave errno alone too; its reason is read from getLastError().
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(copied, c.copied);
        if (c.result == KernelCopyResult::kFailed)
            EXPECT_NE(getLastError(), 0u);
        ::close(out);
        ::close(in);
        if (c.pipeSource)
            ::close(pipeEnds[1]);
        EXPECT_EQ(ovTestReadFile(dir.file("target")), c.target);
    }
}
