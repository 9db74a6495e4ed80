// The swap of a file with its new content: the old bytes stay whole under the
// backup name, the replaced name takes the new bytes with the old mode, and
// a lock another process holds stops the swap only while the probe is on.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvTempDir.h"

namespace {

// Uses lstat, so a link counts as present even when its target is gone. Any failure of the call
// reads as absent.
bool replaceTestExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed lstat gives 0, which reads the same as a file with no permissions.
mode_t replaceTestMode(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Tells a renamed file from a copied one: a rename carries the inode along, a copy gets its own.
// Gives 0 when the path cannot be read.
ino_t replaceTestInode(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Restores the probe's setting when a test ends, whatever it set.
class ReplaceProbeSetting {
public:
    // m_was takes the current setting in the initialiser, before the body changes it; the other
    // way round the destructor would restore the new value.
    explicit ReplaceProbeSetting(bool on) : m_was(ovplatform::replaceLockProbe())
    {
        ovplatform::setReplaceLockProbe(on);
    }
    ~ReplaceProbeSetting() { ovplatform::setReplaceLockProbe(m_was); }
    ReplaceProbeSetting(const ReplaceProbeSetting&) = delete;
    ReplaceProbeSetting& operator=(const ReplaceProbeSetting&) = delete;

private:
    bool m_was;
};

// The first two are fcntl locks and the last is a flock lock. Linux keeps the two families apart
// on local files, so finding one kind says nothing about the other.
enum class ReplaceLockKind { kRecordWrite, kRecordRead, kWholeFile };

// A child process that holds a lock on a file until told to let go. The
// child does only async-signal-safe calls between fork and its exit, so the
// parent's threads cannot leave it stuck.
class ReplaceLockHolder {
public:
    // Returns only after the child has answered, so the lock is in place, or known to have failed,
    // when the constructor ends. A failed pipe leaves m_locked false, so callers have to check
    // locked() before relying on the lock.
    ReplaceLockHolder(const std::string& path, ReplaceLockKind kind)
    {
        // ready carries the child's one-byte answer to the parent. Nothing is ever written to
        // release: closing the parent's end is the signal to let go.
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        // The lock needs a process of its own, because fcntl locks of one process never conflict
        // with each other. If fork fails, the parent still runs on, reads end of file from ready
        // and ends up with m_locked false.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // fcntl grants a write lock only on a descriptor open for writing and a read lock only
            // on one open for reading; flock takes either. The descriptor stays open until the
            // child exits, since closing it would drop the lock.
            const int fd = ::open(path.c_str(), kind == ReplaceLockKind::kRecordWrite ? O_RDWR : O_RDONLY);
            bool locked = false;
            if (fd >= 0) {
                if (kind == ReplaceLockKind::kWholeFile) {
                    locked = ::flock(fd, LOCK_EX) == 0;
                } else {
                    // The zeroed l_start and l_len, with SEEK_SET below, cover the file from its
                    // first byte to its end, however long it grows.
                    struct flock lock {};
                    lock.l_type = kind == ReplaceLockKind::kRecordWrite ? F_WRLCK : F_RDLCK;
                    lock.l_whence = SEEK_SET;
                    // F_SETLK fails at once on a conflict instead of waiting, so the child can
                    // report 'F'.
                    locked = ::fcntl(fd, F_SETLK, &lock) == 0;
                }
            }
            const char answer = locked ? 'L' : 'F';
            if (::write(ready[1], &answer, 1) != 1)
                ::_exit(2);
            char ignored;
            // Blocks until the parent closes its end of release, when read returns 0. That also
            // happens if the parent dies, so the child does not outlive it holding the lock.
            while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
            }
            ::_exit(locked ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char answer = 0;
        // The parent closed its copy of the write end first, so a child that dies without
        // answering gives end of file here rather than an endless wait. answer then stays 0 and
        // counts as not locked.
        while (::read(ready[0], &answer, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        m_locked = m_pid > 0 && answer == 'L';
    }
    ~ReplaceLockHolder() { letGo(); }
    ReplaceLockHolder(const ReplaceLockHolder&) = delete;
    ReplaceLockHolder& operator=(const ReplaceLockHolder&) = delete;

    bool locked() const { return m_locked; }

    // Ends the child; its lock goes with it.
    void letGo()
    {
        // The pipe has to be closed before the wait below: the child exits only on end of file, so
        // waiting first would block both sides. Both members go back to -1, so the destructor can
        // run this again after a test has called it.
        if (m_release >= 0) {
            ::close(m_release);
            m_release = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            // Once the child is reaped its descriptors are closed, so the lock is gone by the time
            // letGo returns.
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};

} // namespace

TEST(OvPlatformReplaceFileTest, TheNameTakesTheNewBytesWithTheOldModeAndTheBackupKeepsTheOldFile)
{
    OvTempDir dir;
    const std::string p = dir.file("report.txt");
    const std::string s = dir.file("report (new).txt");
    const std::string b = dir.file("report (old).txt");
    ovTestWriteFile(p, "old bytes");
    // The two files get different modes, 0640 and 0600, so the mode check after the swap shows
    // which file the mode came from.
    ASSERT_EQ(0, ::chmod(p.c_str(), 0640));
    ovTestWriteFile(s, "new bytes");
    ASSERT_EQ(0, ::chmod(s.c_str(), 0600));
    const ino_t oldInode = replaceTestInode(p);
    const ino_t newInode = replaceTestInode(s);

    ASSERT_TRUE(ovplatform::replaceFile(p, s, b)) << ovplatform::getLastError();

    EXPECT_EQ("new bytes", ovTestReadFile(p));
    // The inode numbers show that both files were moved and not copied: the name now leads to the
    // replacement's own inode, and the backup name to the old one.
    EXPECT_EQ(newInode, replaceTestInode(p));
    EXPECT_EQ(0640u, replaceTestMode(p));
    EXPECT_EQ("old bytes", ovTestReadFile(b));
    EXPECT_EQ(oldInode, replaceTestInode(b));
    EXPECT_FALSE(replaceTestExists(s));
}

TEST(OvPlatformReplaceFileTest, ARefusedSwapLeavesAllThreeAsTheyWere)
{
    OvTempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.file("folder").c_str(), 0700));
    ovTestWriteFile(dir.file("folder/inside"), "x");
    struct Case {
        const char* name;
        std::string p, s, b;
        uint32_t error;
    };
    // Each case names paths in its own corner of the folder.
    auto at = [&](const char* name) { return dir.file(name); };
    // The digit ties the paths of one case together. What is not created matters as much: s2 and
    // p3 are missing on purpose, and only b1 exists among the backups.
    ovTestWriteFile(at("p1"), "old");
    ovTestWriteFile(at("s1"), "new");
    ovTestWriteFile(at("b1"), "backup");
    ovTestWriteFile(at("p2"), "old");
    ovTestWriteFile(at("s3"), "new");
    ovTestWriteFile(at("p4"), "old");
    ASSERT_EQ(0, ::symlink(at("p4").c_str(), at("l4").c_str()));
    ovTestWriteFile(at("s4"), "new");
    ovTestWriteFile(at("s5"), "new");
    const std::vector<Case> cases = {
        {"the backup name exists", at("p1"), at("s1"), at("b1"), ovplatform::kErrAlreadyExists},
        {"the replacement is gone", at("p2"), at("s2"), at("b2"), ovplatform::kErrFileNotFound},
        {"the replaced file is gone", at("p3"), at("s3"), at("b3"), ovplatform::kErrFileNotFound},
        {"the replaced name is a link", at("l4"), at("s4"), at("b4"), ovplatform::kErrAccessDenied},
        {"the replaced name is a folder", at("folder"), at("s5"), at("b5"), ovplatform::kErrAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool hadP = replaceTestExists(c.p);
        struct stat st;
        // Only a regular file has its bytes recorded. For the link, the folder and the missing
        // file the string stays empty, and the comparison after the call is skipped.
        const std::string pBytes = ::lstat(c.p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? ovTestReadFile(c.p) : "";
        const bool hadS = replaceTestExists(c.s);
        const bool hadB = replaceTestExists(c.b);
        // The state before the call is the yardstick, not mere existence: in the second case the
        // replacement was missing beforehand and must still be missing afterwards.
        EXPECT_FALSE(ovplatform::replaceFile(c.p, c.s, c.b));
        EXPECT_EQ(c.error, ovplatform::getLastError());
        EXPECT_EQ(hadP, replaceTestExists(c.p));
        EXPECT_EQ(hadS, replaceTestExists(c.s));
        EXPECT_EQ(hadB, replaceTestExists(c.b));
        if (!pBytes.empty()) {
            EXPECT_EQ(pBytes, ovTestReadFile(c.p));
        }
        if (hadS) {
            EXPECT_EQ("new", ovTestReadFile(c.s));
        }
    }
    EXPECT_EQ("backup", ovTestReadFile(at("b1")));
    EXPECT_EQ("x", ovTestReadFile(dir.file("folder/inside")));
}

TEST(OvPlatformReplaceFileTest, ALockHeldByAnotherProcessStopsTheSwapOnlyWhileTheProbeIsOn)
{
    struct Case {
        const char* name;
        ReplaceLockKind kind;
    };
    const std::vector<Case> cases = {
        {"record write lock", ReplaceLockKind::kRecordWrite},
        {"record read lock", ReplaceLockKind::kRecordRead},
        {"whole-file lock", ReplaceLockKind::kWholeFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTempDir dir;
        const std::string p = dir.file("held");
        ovTestWriteFile(p, "old");
        ovTestWriteFile(dir.file("held.new"), "new");
        ovTestWriteFile(dir.file("held.other"), "other");
        ReplaceLockHolder holder(p, c.kind);
        // Without a held lock the refusal below would prove nothing, so the test stops here if the
        // child failed to get it.
        ASSERT_TRUE(holder.locked());
        {
            ReplaceProbeSetting probe(true);
            EXPECT_FALSE(ovplatform::replaceFile(p, dir.file("held.new"), dir.file("held.bak")));
            EXPECT_EQ(ovplatform::kErrSharingViolation, ovplatform::getLastError());
            EXPECT_EQ("old", ovTestReadFile(p));
            EXPECT_EQ("new", ovTestReadFile(dir.file("held.new")));
            EXPECT_FALSE(replaceTestExists(dir.file("held.bak")));
        }
        {
            // Without the probe the lock is not looked for: the swap goes on.
            ReplaceProbeSetting probe(false);
            ASSERT_TRUE(ovplatform::replaceFile(p, dir.file("held.new"), dir.file("held.bak")));
            EXPECT_EQ("new", ovTestReadFile(p));
        }
        // The lock was on the old file, now the backup; the probe looks at
        // the name being replaced, so once the holder has gone it swaps.
        holder.letGo();
        // This swap needs a backup name of its own: held.bak was made by the swap before, and an
        // existing backup name is refused.
        ReplaceProbeSetting probe(true);
        ASSERT_TRUE(ovplatform::replaceFile(p, dir.file("held.other"), dir.file("held.bak2")))
            << ovplatform::getLastError();
        EXPECT_EQ("other", ovTestReadFile(p));
    }
}

TEST(OvPlatformReplaceFileTest, TheProbeFindsNoLockOnAFileNobodyHolds)
{
    OvTempDir dir;
    ovTestWriteFile(dir.file("free"), "old");
    ovTestWriteFile(dir.file("free.new"), "new");
    // The counterpart of the lock test: a probe that refused every swap would pass there and fail
    // here.
    ReplaceProbeSetting probe(true);
    ASSERT_TRUE(ovplatform::replaceFile(dir.file("free"), dir.file("free.new"), dir.file("free.bak")));
    EXPECT_EQ("new", ovTestReadFile(dir.file("free")));
    EXPECT_EQ("old", ovTestReadFile(dir.file("free.bak")));
}
