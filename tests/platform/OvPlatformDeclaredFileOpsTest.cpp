// The file operations that declare their changes, against what the real
// change monitor reports of them in a watched folder: renames and moves,
// folders made, copies and moves between file systems landed from a
// temporary, and failures, which declare nothing and leave no temporary.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "OvOtherDeviceTempDir.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvTempDir.h"
#include "OvTestDeclaredEvents.h"

using ovplatform::DeclaredChanges;

namespace {

// Marks the file whose content matters in a case. Files in the opposite role get "old", "new" or
// "other", so reading a path back tells which of the two files is there.
const char* const kDeclaredOpsContent = "declared content";

// Uses lstat, so a link counts as existing even when its target is gone. Any lstat failure reads
// as "does not exist".
bool declaredOpsExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Every temporary's name below dir, as a path below it.
void declaredOpsTemporaries(const std::string& dir, const std::string& below, std::vector<std::string>& out)
{
    std::vector<ovplatform::DirName> names;
    // A folder that cannot be listed adds nothing to out, and the walk goes on with its siblings.
    if (!ovplatform::listNames(dir, names))
        return;
    for (const ovplatform::DirName& entry : names) {
        // A folder with a temporary's name is recorded here and still descended into below, since
        // the two tests are independent.
        if (ovplatform::isTemporaryName(entry.name))
            out.push_back(below + entry.name);
        // Only entries reported as folders are entered. A link has a type of its own, so the walk
        // does not leave the tree through one.
        if (entry.type == ovplatform::kEntryDirectory)
            declaredOpsTemporaries(dir + "/" + entry.name, below + entry.name + "/", out);
    }
}

// The places an operation works in: the watched folder, a folder beside it on
// its file system, and one on another file system (null where there is none).
struct DeclaredOpsPlaces {
    // The order of the members matters: other is built from outside, so outside has to be
    // declared, and thereby constructed, before it.
    OvTestDeclaredEvents watched;
    OvTempDir outside;
    std::unique_ptr<OvTempDir> other = ovTestTempDirOnOtherDevice(outside);

    // The three helpers name the same relative path in the three places, so a case can move "x1"
    // from far to in without spelling out a real folder.
    std::string in(const std::string& below) const { return watched.path(below); }
    std::string beside(const std::string& below) const { return outside.file(below); }
    // Dereferences other without a check, so it may be called only where a second file system was
    // found. Cases that use it set needsOtherDevice, and checks after the loops test places.other
    // first.
    std::string far(const std::string& below) const { return other->file(below); }

    // "move a b" as the monitor describes it, the paths below the watched folder.
    std::string event(const std::string& words) const
    {
        // The words are split at blanks. The first is kept as it stands, even one like
        // "edit|data", and each later one goes through eventPath, so "move r1 r2" becomes "move"
        // plus two event paths. Names used in the cases therefore must not contain blanks.
        std::istringstream parts(words);
        std::string text;
        parts >> text;
        for (std::string below; parts >> below;)
            text += " " + watched.eventPath(below);
        return text;
    }

    // Gathers leftovers from every place, since a copy between file systems could leave its
    // temporary on either side. The prefixes show in a failed comparison which place still holds
    // one.
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> found;
        declaredOpsTemporaries(watched.path(""), "watched/", found);
        declaredOpsTemporaries(outside.path(), "beside/", found);
        if (other)
            declaredOpsTemporaries(other->path(), "far/", found);
        return found;
    }
};

// Writes above the limit fail with EFBIG while it lasts (the signal that
// would end the process is ignored): a target file system that fills up
// part way through a copy.
class DeclaredOpsFileSizeLimit {
public:
    // Takes effect for the whole process, not for one file, so an instance should live only around
    // the operation under test. Preparing a 3 MiB source while it is alive would fail as well.
    explicit DeclaredOpsFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // The signal is ignored before the limit is lowered, so no write can meet the limit while
        // the default action, ending the process, is still in force.
        m_savedSignal = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_saved;
        // Only the soft limit is lowered. The hard limit stays as it was, which lets the
        // destructor raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the two steps in reverse: the old limit comes back first, and only then can the
    // signal have its former effect.
    ~DeclaredOpsFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_savedSignal);
    }
    // A copy would restore the saved limit and signal handler a second time, possibly while
    // another instance is still meant to be in force.
    DeclaredOpsFileSizeLimit(const DeclaredOpsFileSizeLimit&) = delete;
    DeclaredOpsFileSizeLimit& operator=(const DeclaredOpsFileSizeLimit&) = delete;

private:
    struct rlimit m_saved {};
    sighandler_t m_savedSignal = SIG_DFL;
};

using DeclaredOpsStep = std::function<bool(DeclaredOpsPlaces&, DeclaredChanges&)>;

// One row of the success table. prepare sets up files before the watch runs, operation makes the
// single call whose events count, and reported lists those events in the order they must arrive.
struct DeclaredOpsCase {
    const char* name;
    bool needsOtherDevice;
    std::function<void(DeclaredOpsPlaces&)> prepare;
    DeclaredOpsStep operation;
    std::vector<std::string> reported;  // as DeclaredOpsPlaces::event words
};

// Writes the marker content, for files that are expected to land or to survive.
void declaredOpsWrite(const std::string& path)
{
    ovTestWriteFile(path, kDeclaredOpsContent);
}

// Prepares one case and runs its operation under the watch, keeping the last
// error the operation left; false, with a line, when the case needs a second
// file system and there is none.
bool declaredOpsRun(DeclaredOpsPlaces& places, const char* name, bool needsOtherDevice,
                    const std::function<void(DeclaredOpsPlaces&)>& prepare, const DeclaredOpsStep& operation,
                    OvTestDeclaredEvents::Outcome& out, uint32_t& error)
{
    // This check has to come before prepare, because the prepare step of such a case already calls
    // far(), which needs the second file system.
    if (needsOtherDevice && !places.other) {
        std::printf("skipped \"%s\": no second file system\n", name);
        return false;
    }
    // Runs outside the watched call, so the expected lists name only what the operation does and
    // not the files made here.
    prepare(places);
    out = places.watched.run([&](DeclaredChanges& declared) {
        const bool ok = operation(places, declared);
        // Read inside the callback, directly after the operation, so that nothing the watch does
        // afterwards can replace the error. A successful operation leaves whatever value was
        // there, so error means something only when the outcome failed.
        error = ovplatform::getLastError();
        return ok;
    });
    return true;
}

} // namespace

// Runs each row through declaredOpsRun and compares the reported events with the row's words
// turned into event texts. The files are left in place, and their contents are checked together
// after the loop.
TEST(OvPlatformDeclaredFileOpsTest, WhatEachOperationDeclaresIsExactlyWhatTheMonitorReports)
{
    using P = DeclaredOpsPlaces;
    // A local copy of the flag that the [=] lambdas below capture by value, for the moves that may
    // fall back to copying between file systems.
    const uint32_t copyAllowed = ovplatform::kMoveCopyAllowed;
    const std::vector<DeclaredOpsCase> cases = {
        {"rename in a folder", false, [](P& p) { declaredOpsWrite(p.in("r1")); },
         [](P& p, DeclaredChanges& d) { return ovplatform::moveFile(p.in("r1"), p.in("r2"), 0, d); },
         {"move r1 r2"}},
        {"move across folders", false,
         [](P& p) {
             ::mkdir(p.in("m1").c_str(), 0700);
             ::mkdir(p.in("m2").c_str(), 0700);
             // Moved between two folders that are both watched, so one move event is expected. The
             // cases further down with one end outside expect a delete or an add instead.
             declaredOpsWrite(p.in("m1/f"));
         },
         [](P& p, DeclaredChanges& d) { return ovplatform::moveFile(p.in("m1/f"), p.in("m2/f"), 0, d); },
         {"move m1/f m2/f"}},
        {"rename of a folder that holds a file", false,
         [](P& p) {
             ::mkdir(p.in("d1").c_str(), 0700);
             // The file inside gives the folder content, and still only the folder's own move may
             // be reported. That d2/f can be read after the loop shows the content came along.
             declaredOpsWrite(p.in("d1/f"));
         },
         [](P& p, DeclaredChanges& d) { return ovplatform::moveFile(p.in("d1"), p.in("d2"), 0, d); },
         {"move d1 d2"}},
        {"a folder made", false, [](P&) {},
         [](P& p, DeclaredChanges& d) { return ovplatform::createDirectory(p.in("made"), d); }, {"add made"}},
        {"move out of the watched folder", false, [](P& p) { declaredOpsWrite(p.in("o1")); },
         [](P& p, DeclaredChanges& d) { return ovplatform::moveFile(p.in("o1"), p.beside("o1"), 0, d); },
         {"delete o1"}},
        {"move into the watched folder", false, [](P& p) { declaredOpsWrite(p.beside("i1")); },
         [](P& p, DeclaredChanges& d) { return ovplatform::moveFile(p.beside("i1"), p.in("i1"), 0, d); },
         {"add i1"}},
        {"copy in on one file system", false, [](P& p) { declaredOpsWrite(p.beside("c1")); },
         [](P& p, DeclaredChanges& d) { return ovplatform::copyFile(p.beside("c1"), p.in("c1"), d); }, {"add c1"}},
        {"copy within the watched folder", false, [](P& p) { declaredOpsWrite(p.in("c2")); },
         [](P& p, DeclaredChanges& d) { return ovplatform::copyFile(p.in("c2"), p.in("c3"), d); }, {"add c3"}},
        {"copy in from another file system", true, [](P& p) { declaredOpsWrite(p.far("c4")); },
         [](P& p, DeclaredChanges& d) { return ovplatform::copyFile(p.far("c4"), p.in("c4"), d); }, {"add c4"}},
        {"move in from another file system", true, [](P& p) { declaredOpsWrite(p.far("x1")); },
         [=](P& p, DeclaredChanges& d) { return ovplatform::moveFile(p.far("x1"), p.in("x1"), copyAllowed, d); },
         {"add x1"}},
        {"move out to another file system", true, [](P& p) { declaredOpsWrite(p.in("x2")); },
         [=](P& p, DeclaredChanges& d) { return ovplatform::moveFile(p.in("x2"), p.far("x2"), copyAllowed, d); },
         {"delete x2"}},
        {"move from another file system over a file", true,
         [](P& p) {
             declaredOpsWrite(p.far("x3"));
             // The target exists beforehand, yet the expected event is the same single add as for
             // a new name: nothing may be reported for the removal of "old".
             ovTestWriteFile(p.in("x3"), "old");
         },
         [=](P& p, DeclaredChanges& d) {
             return ovplatform::moveFile(p.far("x3"), p.in("x3"), copyAllowed | ovplatform::kMoveReplaceExisting, d);
         },
         {"add x3"}},
        {"swap with a backup", false,
         [](P& p) {
             // The two files get different modes, 0640 and 0600, and the case expects an edit of
             // s1.new ahead of the swap. The next case leaves both files with the mode they were
             // written with and expects no edit.
             ovTestWriteFile(p.in("s1"), "old");
             ::chmod(p.in("s1").c_str(), 0640);
             declaredOpsWrite(p.in("s1.new"));
             ::chmod(p.in("s1.new").c_str(), 0600);
         },
         [](P& p, DeclaredChanges& d) { return ovplatform::replaceFile(p.in("s1"), p.in("s1.new"), p.in("s1.bak"), d); },
         {"edit|data s1.new", "add s1.bak", "move s1.new s1"}},
        {"swap of files with one mode", false,
         [](P& p) {
             // Both files are written by the same helper and keep the mode it gives them, so the
             // swap has no mode to carry over and two events remain.
             ovTestWriteFile(p.in("s2"), "old");
             declaredOpsWrite(p.in("s2.new"));
         },
         [](P& p, DeclaredChanges& d) { return ovplatform::replaceFile(p.in("s2"), p.in("s2.new"), p.in("s2.bak"), d); },
         {"add s2.bak", "move s2.new s2"}},
    };
    // All cases share one set of places, so each needs names no other case uses. A reused name
    // would change what an earlier case left for the checks after the loop.
    DeclaredOpsPlaces places;
    ASSERT_TRUE(places.watched.ready());
    for (const DeclaredOpsCase& c : cases) {
        SCOPED_TRACE(c.name);
        OvTestDeclaredEvents::Outcome out;
        uint32_t error = 0;
        // A skipped case produced no outcome, so the checks below must not run on the default one.
        if (!declaredOpsRun(places, c.name, c.needsOtherDevice, c.prepare, c.operation, out, error))
            continue;
        EXPECT_TRUE(out.succeeded) << error;
        std::vector<std::string> expected;
        for (const std::string& words : c.reported)
            expected.push_back(places.event(words));
        // Both sides are vectors, so order counts as well as content: "add s2.bak" before "move
        // s2.new s2" passes, the reverse does not.
        EXPECT_EQ(expected, out.reported);
        // The message calls front() on the list, which is fine because gtest evaluates the
        // streamed part only when the check fails, and then the list is not empty.
        EXPECT_TRUE(out.passed.empty()) << out.passed.front();
        EXPECT_EQ(0u, out.expectationsLeft);
        EXPECT_EQ(std::vector<std::string>{}, places.temporaries());
    }
    // What landed is the source's content.
    for (const char* below : {"r2", "m2/f", "d2/f", "i1", "c1", "c3", "s1", "s2"})
        EXPECT_EQ(kDeclaredOpsContent, ovTestReadFile(places.in(below))) << below;
    EXPECT_EQ(kDeclaredOpsContent, ovTestReadFile(places.beside("o1")));
    // A copy leaves its source behind, unlike the moves.
    EXPECT_TRUE(declaredOpsExists(places.beside("c1")));
    // The backup holds the replaced file's former content, while s1 itself was checked above to
    // hold the replacement's.
    EXPECT_EQ("old", ovTestReadFile(places.in("s1.bak")));
    EXPECT_FALSE(declaredOpsExists(places.in("s1.new")));
    // The files of the skipped cases were never made, so their checks depend on the same condition
    // as the cases.
    if (places.other) {
        for (const char* below : {"c4", "x1", "x3"})
            EXPECT_EQ(kDeclaredOpsContent, ovTestReadFile(places.in(below))) << below;
        EXPECT_EQ(kDeclaredOpsContent, ovTestReadFile(places.far("x2")));
        EXPECT_TRUE(declaredOpsExists(places.far("c4")));
        EXPECT_FALSE(declaredOpsExists(places.far("x1")));
    }
}

// Each row must fail, declare nothing, have nothing reported and leave no temporary. The row then
// names one path that must still hold its content, or one that must not have appeared, or neither.
TEST(OvPlatformDeclaredFileOpsTest, AFailureDeclaresNothingPassesNothingAndLeavesNoTemporary)
{
    using P = DeclaredOpsPlaces;
    // Larger than one chunk of the copy, so that the limit strikes mid-copy.
    const std::string big(3 << 20, 'b');
    // Like DeclaredOpsCase, but with the state after a failure in place of the events, since the
    // expected event list is empty for every row.
    struct FailureCase {
        const char* name;
        bool needsOtherDevice;
        std::function<void(P&)> prepare;
        DeclaredOpsStep operation;
        uint32_t error;           // the last error, 0 when any
        const char* untouched;    // a path below the watched folder that keeps kDeclaredOpsContent, or ""
        const char* neverLanded;  // a path below the watched folder that must not exist, or ""
    };
    const std::vector<FailureCase> cases = {
        {"copy onto an existing name", false,
         [](P& p) {
             // Source and target differ in content, so an overwrite that also returned failure
             // would still show up when e1 is read back.
             ovTestWriteFile(p.beside("e1"), "new");
             declaredOpsWrite(p.in("e1"));
         },
         [](P& p, DeclaredChanges& d) { return ovplatform::copyFile(p.beside("e1"), p.in("e1"), d); },
         ovplatform::kErrAlreadyExists, "e1", ""},
        {"rename onto an existing name", false,
         [](P& p) {
             ovTestWriteFile(p.in("e2"), "new");
             declaredOpsWrite(p.in("e3"));
         },
         [](P& p, DeclaredChanges& d) { return ovplatform::moveFile(p.in("e2"), p.in("e3"), 0, d); },
         ovplatform::kErrAlreadyExists, "e3", ""},
        {"a folder that exists", false, [](P& p) { ::mkdir(p.in("e4").c_str(), 0700); },
         [](P& p, DeclaredChanges& d) { return ovplatform::createDirectory(p.in("e4"), d); },
         ovplatform::kErrAlreadyExists, "", ""},
        {"copy whose target fills up", false, [&](P& p) { ovTestWriteFile(p.beside("f1"), big); },
         [](P& p, DeclaredChanges& d) {
             // Allows 1 MiB of the 3 MiB source, so the write fails about a third of the way in.
             // The limit is lifted when the lambda returns, before the last error is read, and the
             // row accepts any error.
             DeclaredOpsFileSizeLimit limit(1 << 20);
             return ovplatform::copyFile(p.beside("f1"), p.in("f1"), d);
         },
         0, "", "f1"},
        {"move from another file system whose target fills up", true,
         [&](P& p) { ovTestWriteFile(p.far("f2"), big); },
         [](P& p, DeclaredChanges& d) {
             DeclaredOpsFileSizeLimit limit(1 << 20);
             return ovplatform::moveFile(p.far("f2"), p.in("f2"), ovplatform::kMoveCopyAllowed, d);
         },
         0, "", "f2"},
        {"replacing move from another file system whose target fills up", true,
         [&](P& p) {
             ovTestWriteFile(p.far("f3"), big);
             // Here a file already has the target's name. It must keep its content although
             // replacing was allowed, so the old file may not be given up before the new one is
             // complete.
             declaredOpsWrite(p.in("f3"));
         },
         [](P& p, DeclaredChanges& d) {
             DeclaredOpsFileSizeLimit limit(1 << 20);
             return ovplatform::moveFile(p.far("f3"), p.in("f3"),
                                         ovplatform::kMoveCopyAllowed | ovplatform::kMoveReplaceExisting, d);
         },
         0, "f3", ""},
        {"swap onto a backup name that exists", false,
         [](P& p) {
             declaredOpsWrite(p.in("b1"));
             ovTestWriteFile(p.in("b1.new"), "new");
             ::chmod(p.in("b1.new").c_str(), 0600);
             // The backup name is taken, so the swap has to stop before b1 changes. The row checks
             // that b1 still has its own content and not "new".
             ovTestWriteFile(p.in("b1.bak"), "other");
         },
         [](P& p, DeclaredChanges& d) { return ovplatform::replaceFile(p.in("b1"), p.in("b1.new"), p.in("b1.bak"), d); },
         ovplatform::kErrAlreadyExists, "b1", ""},
        {"swap with a replacement that is gone", false, [](P& p) { declaredOpsWrite(p.in("b2")); },
         [](P& p, DeclaredChanges& d) { return ovplatform::replaceFile(p.in("b2"), p.in("b2.new"), p.in("b2.bak"), d); },
         ovplatform::kErrFileNotFound, "b2", "b2.bak"},
    };
    DeclaredOpsPlaces places;
    ASSERT_TRUE(places.watched.ready());
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        OvTestDeclaredEvents::Outcome out;
        uint32_t error = 0;
        if (!declaredOpsRun(places, c.name, c.needsOtherDevice, c.prepare, c.operation, out, error))
            continue;
        EXPECT_FALSE(out.succeeded);
        // With 0 in the row any error will do; the rows with a full target use that.
        if (c.error) {
            EXPECT_EQ(c.error, error);
        }
        EXPECT_EQ(0u, out.declared);
        // The temporary's own changes never reach the volume under its name.
        EXPECT_EQ(std::vector<std::string>{}, out.reported);
        EXPECT_EQ(0u, out.expectationsLeft);
        EXPECT_EQ(std::vector<std::string>{}, places.temporaries());
        // An empty name means the row has nothing of this kind to check. Without the test the path
        // would be that of the watched folder itself.
        if (*c.untouched) {
            EXPECT_EQ(kDeclaredOpsContent, ovTestReadFile(places.in(c.untouched)));
        }
        if (*c.neverLanded) {
            EXPECT_FALSE(declaredOpsExists(places.in(c.neverLanded)));
        }
    }
    if (places.other) {
        // A move that fails must not remove its source: all 3 MiB are still there, not just the
        // part beyond the limit.
        EXPECT_EQ(big, ovTestReadFile(places.far("f2")));
        EXPECT_EQ(big, ovTestReadFile(places.far("f3")));
    }
}

// Copies first and moves afterwards, because the move takes src away. Source and target lie on
// different file systems, so the move cannot be a plain rename and has to carry mode and times
// over itself.
TEST(OvPlatformDeclaredFileOpsTest, LandedFilesKeepTheSourcesPermissionsAndAMoveItsTimes)
{
    OvTempDir here;
    std::unique_ptr<OvTempDir> there = ovTestTempDirOnOtherDevice(here);
    if (!there)
        GTEST_SKIP() << "no second file system";
    declaredOpsWrite(here.file("src"));
    ASSERT_EQ(0, ::chmod(here.file("src").c_str(), 0640));
    // Access time first, then modification time. The odd 500 nanoseconds show whether the fraction
    // of a second survives too.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
    // Set after the content is written, since writing would change the modification time again.
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, here.file("src").c_str(), times, 0));

    DeclaredChanges declared;
    ASSERT_TRUE(ovplatform::copyFile(here.file("src"), there->file("copy"), declared));
    ASSERT_TRUE(ovplatform::moveFile(here.file("src"), there->file("moved"), ovplatform::kMoveCopyAllowed, declared));
    struct stat copied, moved;
    ASSERT_EQ(0, ::stat(there->file("copy").c_str(), &copied));
    ASSERT_EQ(0, ::stat(there->file("moved").c_str(), &moved));
    // The mask drops the file type bits and keeps the permissions along with the set-id and sticky
    // bits, so 0640 also means that none of those were added.
    EXPECT_EQ(0640u, copied.st_mode & 07777);
    EXPECT_EQ(0640u, moved.st_mode & 07777);
    EXPECT_EQ(1234567890, moved.st_mtim.tv_sec);
    EXPECT_EQ(500, moved.st_mtim.tv_nsec);

    // Neither a folder nor a link is copied.
    ASSERT_EQ(0, ::mkdir(here.file("dir").c_str(), 0700));
    // The link points at a file that exists, so the refusal can only be due to its being a link,
    // not to a missing target.
    ASSERT_EQ(0, ::symlink(there->file("copy").c_str(), here.file("link").c_str()));
    for (const char* source : {"dir", "link"}) {
        EXPECT_FALSE(ovplatform::copyFile(here.file(source), there->file(source), declared)) << source;
        EXPECT_EQ(ovplatform::kErrAccessDenied, ovplatform::getLastError()) << source;
    }
    // The copy's add, the move's add and its removal; the failures nothing.
    EXPECT_EQ(3u, declared.size());
}
