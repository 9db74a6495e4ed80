// The engine's status of real entries, applying attributes and setting times
// on real files, and a file system mounted inside a root, in a child with a
// mount namespace of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvLog.h"
#include "OvTestChildProcess.h"
#include "OvTestLogCapture.h"
#include "OvTempDir.h"
#include "OvTestUnprivileged.h"

namespace {

// Checks OvFsFileStat on real files against an independent lstat: status codes, the record filled
// by statEntry, and the effect of setting attributes and times. Calls that change an entry are
// also checked for the changes they declare and, where nothing should happen, for an untouched
// inode. Two tests need another process. The mount test starts ChildMountInsideARoot in namespaces
// of its own, with this variable set as the signal to run, and the permission test runs its table
// as an unprivileged user; both get their result back as a number.
const char* const kFileStatChildVar = "OV_FS_FILE_STAT_CHILD";

// Uses lstat so that a link is described itself. A function that returns a value cannot use
// ASSERT, so a failure is recorded and the zeroed struct is returned.
struct stat fileStatOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return st;
}

// The mode is set by a separate chmod because the umask would take bits away from a mode given at
// creation. The seven bytes of "content" are the file size expected later.
void makeFileStatFile(const std::string& path, mode_t mode)
{
    ovTestWriteFile(path, "content");
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

} // namespace

TEST(OvFsFileStatTest, StatEntryTellsSyncedEntriesFromTheOthers)
{
    OvTempDir t;
    OvTestLogCapture log(ovGetLogger(L"fs.stat"), 8);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        int status;
        uint32_t attributes;  // when OK
        const wchar_t* logged;
    };
    // Status 0 rows are synchronised entries, 2 means excluded and 1 not found. Links and fifos
    // are excluded with a log line, and the missing path logs the failed lstat instead.
    const Case cases[] = {
        {"file", [](const std::string& p) { makeFileStatFile(p, 0644); }, 0, 0x80, nullptr},
        {"ro", [](const std::string& p) { makeFileStatFile(p, 0444); }, 0, 0x81, nullptr},
        {".x", [](const std::string& p) { makeFileStatFile(p, 0644); }, 0, 0x82, nullptr},
        {"dir", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, 0, 0x10, nullptr},
        {"link", [](const std::string& p) { ASSERT_EQ(0, ::symlink("file", p.c_str())); }, 2, 0, L"excluding \""},
        {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, 2, 0, L"excluding \""},
        {"missing", [](const std::string&) {}, 1, 0, L"failed lstat \""},
    };
    for (const Case& c : cases) {
        const std::string path = t.file(c.name);
        c.make(path);
        // Drops the messages of the previous case, so that a match below must come from this call.
        log.clear();
        OvFsInfo info;
        // A marker that no row expects: it must survive a refused entry and be overwritten for an
        // accepted one.
        info.setNativeAttributes(0x12345);
        OvString canonical;
        const int status = OvFsFileStat::statEntry(ovFromOsString(path), canonical, info);
        EXPECT_EQ(status, c.status) << c.name << " " << OvFsFileStat::statusName(status);
        if (c.logged) {
            EXPECT_TRUE(log.contains(OvString(c.logged) + ovFromOsString(path))) << c.name;
            // A refused entry keeps whatever attributes the record had.
            EXPECT_EQ(info.getNativeAttributes(), 0x12345u) << c.name;
        }
        if (c.status != 0)
            continue;
        const struct stat st = fileStatOf(path);
        EXPECT_EQ(canonical, ovFromOsString(path));
        EXPECT_EQ(info.getNativeAttributes(), c.attributes) << c.name;
        EXPECT_EQ(info.getFsId(), static_cast<int64_t>(st.st_ino)) << c.name;
        EXPECT_EQ(info.getLastWriteTime(), st.st_mtim.tv_sec) << c.name;
        EXPECT_EQ(info.getFileSize(), S_ISREG(st.st_mode) ? 7 : 0) << c.name;
        // The record keeps the path folded to upper case, while the canonical path checked above
        // keeps the spelling on disk.
        OvString folded = ovFromOsString(path);
        for (wchar_t& ch : folded)
            ch = static_cast<wchar_t>(std::towupper(ch));
        EXPECT_EQ(info.getFsPath(), folded) << c.name;
    }
}

TEST(OvFsFileStatTest, StatusNames)
{
    // Numbers outside 0 to 4, on either side, fall back to OTHER.
    const std::pair<int, const wchar_t*> names[] = {{0, L"OK"},          {1, L"NOT_FOUND"}, {2, L"EXCLUDED"},
                                                    {3, L"ACCESS_DENIED"}, {4, L"ERROR"},   {5, L"OTHER"},
                                                    {-1, L"OTHER"}};
    for (const auto& n : names)
        EXPECT_STREQ(OvFsFileStat::statusName(n.first), n.second);
}

TEST(OvFsFileStatTest, ApplyAttributesChangesOnlyWhatCanBeSetHere)
{
    OvTempDir t;
    const std::string file = t.file("f");
    struct Case {
        const char* what;
        mode_t before;
        uint32_t wanted;
        mode_t after;
        bool changed;
    };
    // Only the owner's write bit decides whether a file is read-only, and clearing adds just that
    // bit: 0464 becomes 0664. Setting read-only takes write away, so 0644 becomes 0444. Wanted
    // bits that cannot be applied are ignored without an error.
    const Case cases[] = {
        {"nothing wanted", 0644, 0, 0644, false},
        {"read-only set", 0644, 0x81, 0444, true},
        {"read-only kept", 0444, 0x81, 0444, false},
        {"read-only cleared", 0444, 0x80, 0644, true},
        {"group write alone counts as read-only", 0464, 0x80, 0664, true},
        {"hidden has no meaning here", 0644, 0x82, 0644, false},
        {"system is not applied", 0644, 0x84, 0644, false},
        {"encryption cannot be set per file", 0444, 0x4081, 0444, false},
    };
    for (const Case& c : cases) {
        makeFileStatFile(file, c.before);
        const struct stat before = fileStatOf(file);
        // Starts with the opposite of the expected value, so a call that leaves it unset fails.
        bool changed = !c.changed;
        ovplatform::DeclaredChanges declared;
        EXPECT_EQ(OvFsFileStat::applyAttributes(ovFromOsString(file), c.wanted, changed, declared), 0) << c.what;
        EXPECT_EQ(changed, c.changed) << c.what;
        const struct stat after = fileStatOf(file);
        EXPECT_EQ(after.st_mode & 07777, c.after) << c.what;
        // Whatever reports no change leaves the inode untouched, and every
        // change is declared for the watcher.
        if (!c.changed) {
            // A chmod updates the change time even when the mode stays the same, so equal times
            // show that no needless call was made.
            EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << c.what;
            EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << c.what;
        }
        EXPECT_EQ(declared.size(), c.changed ? 1u : 0u) << c.what;
        ::chmod(file.c_str(), 0644);
    }

    bool changed = true;
    // A missing file gives 4, ERROR, here and not NOT_FOUND as from statEntry. The changed flag,
    // true before the call, has to come back false.
    EXPECT_EQ(OvFsFileStat::applyAttributes(ovFromOsString(t.file("missing")), 0x81, changed), 4);
    EXPECT_FALSE(changed);

    // A folder marked read-only elsewhere stays writable here.
    ASSERT_EQ(0, ::mkdir(t.file("dir").c_str(), 0755));
    changed = true;
    // 0x11 is the folder bit plus read-only. The call succeeds but must leave the mode at 0755.
    EXPECT_EQ(OvFsFileStat::applyAttributes(ovFromOsString(t.file("dir")), 0x11, changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(fileStatOf(t.file("dir")).st_mode & 07777, 0755u);
}

TEST(OvFsFileStatTest, CompressionIsAppliedWhereTheFileSystemHasIt)
{
    struct stat shm;
    if (::stat("/dev/shm", &shm) != 0)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    // mkstemp replaces the X characters in place, so this has to be a writable array, and it holds
    // the real path afterwards.
    char name[] = "/dev/shm/ovfsstatXXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::chmod(name, 0644);
    const struct stat before = fileStatOf(name);
    bool changed = true;
    ovplatform::DeclaredChanges declared;
    // 0x880 asks for compression, which tmpfs does not offer. That is no error: the call returns
    // 0, reports no change and declares none.
    EXPECT_EQ(OvFsFileStat::applyAttributes(ovFromOsString(name), 0x880, changed, declared), 0);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(declared.empty());
    EXPECT_EQ(fileStatOf(name).st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    ::unlink(name);
}

TEST(OvFsFileStatTest, SetLastWriteTimeSetsFilesOnly)
{
    OvTempDir t;
    makeFileStatFile(t.file("f"), 0444);
    ::mkdir(t.file("d").c_str(), 0755);
    ovplatform::DeclaredChanges declared;
    // The file is read-only, yet its time can be set, because this takes ownership and not write
    // access.
    EXPECT_EQ(OvFsFileStat::setLastWriteTime(ovFromOsString(t.file("f")), 1234567890, declared), 0);
    const struct stat st = fileStatOf(t.file("f"));
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    // The time is given in whole seconds, so the fraction is written as zero and not left as it
    // was.
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(declared.size(), 1u);
    // A folder is refused with the same status as a missing path, and neither adds to the one
    // change declared so far.
    EXPECT_EQ(OvFsFileStat::setLastWriteTime(ovFromOsString(t.file("d")), 1, declared), 1);
    EXPECT_EQ(OvFsFileStat::setLastWriteTime(ovFromOsString(t.file("missing")), 1, declared), 1);
    EXPECT_EQ(declared.size(), 1u);
    EXPECT_NE(fileStatOf(t.file("d")).st_mtim.tv_sec, 1);
}

TEST(OvFsFileStatTest, ClearReadOnlyRestoresTheOwnersWrite)
{
    OvTempDir t;
    makeFileStatFile(t.file("f"), 0444);
    // The word is both input and output: 0x81 turns into 0x80 as the mode goes from 0444 to 0644.
    // The second call returns false because the bit is already gone.
    uint32_t attributes = 0x81;
    EXPECT_TRUE(OvFsFileStat::clearReadOnly(attributes, ovFromOsString(t.file("f"))));
    EXPECT_EQ(attributes, 0x80u);
    EXPECT_EQ(fileStatOf(t.file("f")).st_mode & 07777, 0644u);
    EXPECT_FALSE(OvFsFileStat::clearReadOnly(attributes, ovFromOsString(t.file("f"))));
    attributes = 0x81;
    EXPECT_FALSE(OvFsFileStat::clearReadOnly(attributes, ovFromOsString(t.file("missing"))));
    // On failure the bit stays set, so the caller's word does not claim a write permission that
    // was never restored.
    EXPECT_EQ(attributes, 0x81u);
}

// In the child: a tmpfs mounted on a folder inside a root is kept out, unless
// the folder is a registered root itself.
TEST(OvFsFileStatTest, ChildMountInsideARoot)
{
    if (!std::getenv(kFileStatChildVar))
        GTEST_SKIP() << "runs only as the child of another test";
    OvTempDir t;
    const std::string mounted = t.file("mnt");
    ASSERT_EQ(0, ::mkdir(mounted.c_str(), 0700));
    if (::mount("ovtest", mounted.c_str(), "tmpfs", 0, "size=1m") != 0) {
        std::cerr << "tmpfs cannot be mounted here\n";
        // Leaves with a status of its own, which lets the parent tell a system that forbids the
        // mount from a failed check and skip.
        std::exit(kOvTestChildRefused);
    }
    OvFsInfo info;
    OvString canonical;
    // The same folder is examined three times, and only the registration differs: excluded,
    // accepted, then excluded again.
    EXPECT_EQ(OvFsFileStat::statEntry(ovFromOsString(mounted), canonical, info), 2);
    // Registered with a trailing slash and unregistered without one; both must name the same root.
    OvFsFileStat::registerRoot(ovFromOsString(mounted + "/"));
    EXPECT_EQ(OvFsFileStat::statEntry(ovFromOsString(mounted), canonical, info), 0);
    // As a registered root, the mounted folder has the plain folder word, without the 0x400 bit
    // that fromStatus gives a mount root.
    EXPECT_EQ(info.getNativeAttributes(), 0x10u);
    // Entries inside the mounted root are ordinary ones.
    ovTestWriteFile(mounted + "/inside", "x");
    EXPECT_EQ(OvFsFileStat::statEntry(ovFromOsString(mounted + "/inside"), canonical, info), 0);
    OvFsFileStat::unregisterRoot(ovFromOsString(mounted));
    EXPECT_EQ(OvFsFileStat::statEntry(ovFromOsString(mounted), canonical, info), 2);
    // A folder cannot be removed while something is mounted on it, so the mount goes before the
    // temporary folder does.
    EXPECT_EQ(0, ::umount(mounted.c_str()));
}

TEST(OvFsFileStatTest, AFileSystemMountedInsideARootIsExcludedUnlessItIsTheRoot)
{
    // The child test is selected by its full name in this string, so renaming that test means
    // changing it here too.
    const int status = ovTestRunChildInNamespaces("OvFsFileStatTest.ChildMountInsideARoot", {{kFileStatChildVar, "1"}});
    if (status == kOvTestChildRefused)
        GTEST_SKIP() << "the system refused a user and mount namespace of the test's own, or a tmpfs there";
    EXPECT_EQ(0, status);
}

// Only an entry that is not there is "not found": one below a folder that
// cannot be read may be there still, and is "access denied", spelled as on
// disk or folded as the engine keeps it. Run as a user whom permissions
// bind.
TEST(OvFsFileStatTest, AnEntryThatCannotBeExaminedIsNeverTakenForMissing)
{
    OV_TEST_SKIP_UNLESS_UNPRIVILEGED();
    OvTempDir t;
    for (const char* folder : {"open", "locked", "listless"}) {
        ASSERT_EQ(0, ::mkdir(t.file(folder).c_str(), 0755));
        ovTestWriteFile(t.file(std::string(folder) + "/a.txt"), "content");
    }
    ASSERT_TRUE(OvTestUnprivileged::handOver(t.path()));
    ASSERT_EQ(0, ::chmod(t.file("locked").c_str(), 0));
    // Entries can be reached by name, but the folder cannot be listed.
    ASSERT_EQ(0, ::chmod(t.file("listless").c_str(), 0311));
    // "folded" asks for the path in upper case, the form in which the engine keeps it.
    struct Case {
        const char* path;
        bool folded;
        int status;
    };
    // A folded name has to be matched against the folder's listing. In "listless", mode 0311 gives
    // the owner write and search but not read, so "a.txt" is found as spelled on disk but denied
    // when folded. In "locked" nothing can be examined, so even "gone.txt", which does not exist,
    // is denied and not reported missing.
    const std::vector<Case> cases = {
        {"open/a.txt", false, OvFsFileStat::kOk},
        {"open/a.txt", true, OvFsFileStat::kOk},
        {"open/gone.txt", true, OvFsFileStat::kNotFound},
        {"gone/a.txt", true, OvFsFileStat::kNotFound},
        {"locked/a.txt", false, OvFsFileStat::kAccessDenied},
        {"locked/a.txt", true, OvFsFileStat::kAccessDenied},
        {"locked/gone.txt", true, OvFsFileStat::kAccessDenied},
        {"listless/a.txt", false, OvFsFileStat::kOk},
        {"listless/a.txt", true, OvFsFileStat::kAccessDenied},
    };
    // The child reports the first case that went otherwise (its index + 1).
    const int failed = OvTestUnprivileged::runInChild([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            OvString path = ovFromOsString(t.file(cases[i].path));
            if (cases[i].folded)
                for (wchar_t& ch : path)
                    ch = static_cast<wchar_t>(std::towupper(ch));
            OvString canonical;
            OvFsInfo info;
            // The first mismatch ends the run; a wrong third case, for example, returns 3.
            if (OvFsFileStat::statEntry(path, canonical, info) != cases[i].status)
                return static_cast<int>(i + 1);
        }
        return 0;
    });
    ::chmod(t.file("locked").c_str(), 0755);
    ::chmod(t.file("listless").c_str(), 0755);
    // Three ranges share one number: negative for a child that did not end, 100 and above for one
    // that could not run unprivileged, and below that a case index plus one. The table must
    // therefore stay under 100 cases.
    ASSERT_GE(failed, 0) << "the child did not end";
    ASSERT_LT(failed, 100) << "the child could not run unprivileged: " << failed;
    EXPECT_EQ(0, failed) << (failed > 0 ? std::string(cases[failed - 1].path) +
                                              (cases[failed - 1].folded ? " folded" : " as on disk")
                                        : std::string());
}
