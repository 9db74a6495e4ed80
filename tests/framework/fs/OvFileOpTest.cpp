/*
 * Runs OvFileOp's operations on real files in a temporary directory and checks the returned code,
 * the log output and what is left on disk. The main test is a table: its loop builds a fresh tree
 * per row, starts a log capture, runs the row's operation and then compares code, log text and
 * file state in that order. Paths are unknown while the table is built, so rows hold lambdas that
 * take the temp directory, and expected log texts hold a marker that is replaced later. The
 * remaining tests cover the log level threshold, append positioning, very long paths and symbolic
 * links.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <ace/FILE_IO.h>
#include <sys/stat.h>

#include "OvFileOp.h"
#include "OvLog.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

// Tree every case starts from:
//   f.txt      "hello"
//   long.txt   "a much longer old content"
//   ro.txt     "readonly", no write bits
//   d/         empty
//   full/x.txt, full/sub/y.txt
void makeTree(const OvTempDir& t)
{
    // The byte counts matter as well as the texts: long.txt has 25 bytes and ro.txt has 8, and the
    // refused copy rows expect exactly those sizes in their log lines. Changing a text here means
    // changing those rows too.
    ovTestWriteFile(t.file("f.txt"), "hello");
    ovTestWriteFile(t.file("long.txt"), "a much longer old content");
    // Written while the file still has its write bits; the chmod to 0444 has to come afterwards,
    // or an ordinary user could not fill the file.
    ovTestWriteFile(t.file("ro.txt"), "readonly");
    ::chmod(t.file("ro.txt").c_str(), 0444);
    ::mkdir(t.file("d").c_str(), 0755);
    ::mkdir(t.file("full").c_str(), 0755);
    ::mkdir(t.file("full/sub").c_str(), 0755);
    ovTestWriteFile(t.file("full/x.txt"), "x");
    ovTestWriteFile(t.file("full/sub/y.txt"), "y");
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone. After a removal,
// a false result therefore means that no entry of that name is left, not even a dangling link. A
// failure for another reason also reads as false.
bool fileExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Uses stat, which follows links, so a link to a directory would count as a directory here, unlike
// in fileExists. The mode is read only after stat succeeded, because st is uninitialised
// otherwise.
bool isDir(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Replaces every "T" marker by the temp directory's path.
OvString expand(const OvString& text, const OvTempDir& t)
{
    // Builds a new string instead of replacing in place, so the inserted path is not scanned
    // again. With the temp directory at /tmp/t, a marker followed by /nope.txt becomes
    // /tmp/t/nope.txt; text without a marker comes back unchanged.
    OvString out;
    for (wchar_t c : text) {
        if (c == L'\x01')
            out += t.wpath();
        else
            out += c;
    }
    return out;
}

// The text of a level-5 line after its "<file>:<line> " prefix.
OvString withoutPosition(const OvString& message)
{
    // An EXPECT rather than an ASSERT, since a fatal assertion needs a function that returns void.
    // With a wrong prefix the failure is recorded and the text is still cut at its first blank, so
    // the caller's comparison shows the rest of the message too.
    EXPECT_EQ(message.rfind(L"OvFileOp.cpp:", 0), 0u) << message;
    size_t blank = message.find(L' ');
    // The line number is not compared, so edits to the source that shift lines do not break the
    // table. For example, "OvFileOp.cpp:12 unlink ..." becomes "unlink ...". A message without a
    // blank is returned whole.
    return blank == OvString::npos ? message : message.substr(blank + 1);
}

// Lets an open fit a table row, which has room for one return code and no file object. The file is
// closed here after a successful open, so the row's later check works on a file with no handle
// left open by the test.
int openAndClose(const OvString& path, int flags)
{
    ACE_FILE_IO file;
    int rc = OvFileOp::open(path, file, flags);
    if (rc == 0)
        file.close();
    return rc;
}

// The marker is a control character that does not occur in the expected texts otherwise. Adjacent
// literals are joined after their escapes have been read, so a letter that starts the next literal
// is not taken as another hex digit. The macro must stay below the includes: a macro called T
// would rewrite the template parameters of that name in the headers.
#define T L"\x01"

// One row of the table. The operation and the check receive the temp directory when the row runs,
// because each row gets its own. A null check means that code and log are the whole expectation;
// the loop tests for it before calling, since calling an empty std::function throws.
struct FileOpCase {
    const char* name;
    std::function<int(const OvTempDir&)> op;
    int code;
    OvString log; // expected (last) line without its position prefix; empty: no line
    std::function<void(const OvTempDir&)> check;
};

} // namespace

// A nonzero code does not by itself mean a log line. Making an existing directory returns 17 and
// removing a missing one returns 2, both silently, while a copy refused because its destination
// exists returns 17 and does log. A new row therefore has to state code and log separately.
TEST(OvFileOpTest, OperationsReturnCodesAndLogOneLinePerFailure)
{
    const OvString noFile = L"The system cannot find the file specified.";
    const OvString noPath = L"The system cannot find the path specified.";
    // The same situation can have different codes and wording depending on the operation. A
    // missing parent directory gives 3 with the "cannot find the path" text for unlink and move,
    // but 2 with "No such file or directory" for copy, which fails while opening its destination.
    // Copy rows also name the step that failed, such as "open src", "open dst" or "recv".
    const std::vector<FileOpCase> cases = {
        {"mkdir existing directory", [](const OvTempDir& t) { return OvFileOp::mkdir(t.wfile("d"), false); }, 17, L"",
         nullptr},
        {"mkdir with three missing levels", [](const OvTempDir& t) { return OvFileOp::mkdir(t.wfile("a/b/c"), false); },
         3, L"mkdir \"" T L"/a/b/c\" failed with error 3: " + noPath,
         [](const OvTempDir& t) { EXPECT_FALSE(fileExists(t.file("a"))); }},
        {"mkdir recursive creates all levels",
         [](const OvTempDir& t) { return OvFileOp::mkdir(t.wfile("a/b/c"), true); }, 0, L"",
         [](const OvTempDir& t) { EXPECT_TRUE(isDir(t.file("a/b/c"))); }},
        {"mkdir recursive with backslashes", [](const OvTempDir& t) { return OvFileOp::mkdir(t.wpath() + L"\\p\\q", true); },
         0, L"", [](const OvTempDir& t) { EXPECT_TRUE(isDir(t.file("p/q"))); }},
        {"mkdir recursive below a file",
         [](const OvTempDir& t) { return OvFileOp::mkdir(t.wfile("f.txt/sub"), true); }, 3,
         L"mkdir \"" T L"/f.txt/sub\" failed with error 3: " + noPath, nullptr},
        {"mkdir of a missing drive", [](const OvTempDir&) { return OvFileOp::mkdir(L"Q:", true); }, 2,
         L"mkdir \"Q:\" failed on missing drive", nullptr},
        {"rmdir missing directory", [](const OvTempDir& t) { return OvFileOp::rmdir(t.wfile("nope"), false); }, 2, L"",
         nullptr},
        {"rmdir with missing parent", [](const OvTempDir& t) { return OvFileOp::rmdir(t.wfile("nope/deeper"), false); },
         3, L"rmdir \"" T L"/nope/deeper\" failed with error 3: " + noPath, nullptr},
        {"rmdir empty directory", [](const OvTempDir& t) { return OvFileOp::rmdir(t.wfile("d"), false); }, 0, L"",
         [](const OvTempDir& t) { EXPECT_FALSE(fileExists(t.file("d"))); }},
        {"rmdir non-empty without recursion", [](const OvTempDir& t) { return OvFileOp::rmdir(t.wfile("full"), false); },
         145, L"rmdir \"" T L"/full\" failed with error 145: The directory is not empty.",
         [](const OvTempDir& t) { EXPECT_TRUE(fileExists(t.file("full/sub/y.txt"))); }},
        {"rmdir non-empty recursively", [](const OvTempDir& t) { return OvFileOp::rmdir(t.wfile("full"), true); }, 0,
         L"", [](const OvTempDir& t) { EXPECT_FALSE(fileExists(t.file("full"))); }},
        {"rmdir of a file", [](const OvTempDir& t) { return OvFileOp::rmdir(t.wfile("f.txt"), true); }, 267,
         L"rmdir \"" T L"/f.txt\" failed with error 267: The directory name is invalid.",
         [](const OvTempDir& t) { EXPECT_TRUE(fileExists(t.file("f.txt"))); }},
        {"unlink file", [](const OvTempDir& t) { return OvFileOp::unlink(t.wfile("f.txt")); }, 0, L"",
         [](const OvTempDir& t) { EXPECT_FALSE(fileExists(t.file("f.txt"))); }},
        {"unlink read-only file", [](const OvTempDir& t) { return OvFileOp::unlink(t.wfile("ro.txt")); }, 0, L"",
         [](const OvTempDir& t) { EXPECT_FALSE(fileExists(t.file("ro.txt"))); }},
        {"unlink missing file", [](const OvTempDir& t) { return OvFileOp::unlink(t.wfile("nope.txt")); }, 2,
         L"unlink \"" T L"/nope.txt\" failed with error 2: " + noFile, nullptr},
        {"unlink in missing directory", [](const OvTempDir& t) { return OvFileOp::unlink(t.wfile("nope/x")); }, 3,
         L"unlink \"" T L"/nope/x\" failed with error 3: " + noPath, nullptr},
        {"unlink a directory", [](const OvTempDir& t) { return OvFileOp::unlink(t.wfile("d")); }, 5,
         L"unlink \"" T L"/d\" failed with error 5: Access is denied.",
         [](const OvTempDir& t) { EXPECT_TRUE(isDir(t.file("d"))); }},
        {"move onto existing file without replace",
         [](const OvTempDir& t) { return OvFileOp::move(t.wfile("f.txt"), t.wfile("long.txt"), false, false); }, 183,
         L"move from \"" T L"/f.txt\" to \"" T
         L"/long.txt\" failed in MoveFileEx with error 183: Cannot create a file when that file already exists.",
         [](const OvTempDir& t) {
             // A refused move must leave both sides alone, so the destination still has its old
             // content and the source is still there. Checking the destination alone would miss a
             // source that was deleted.
             EXPECT_EQ(ovTestReadFile(t.file("long.txt")), "a much longer old content");
             EXPECT_EQ(ovTestReadFile(t.file("f.txt")), "hello");
         }},
        {"move directory onto existing directory without replace",
         [](const OvTempDir& t) { return OvFileOp::move(t.wfile("d"), t.wfile("full"), false, false); }, 183,
         L"move from \"" T L"/d\" to \"" T
         L"/full\" failed in MoveFileEx with error 183: Cannot create a file when that file already exists.",
         [](const OvTempDir& t) { EXPECT_TRUE(isDir(t.file("d"))); }},
        {"move onto existing file with replace",
         [](const OvTempDir& t) { return OvFileOp::move(t.wfile("f.txt"), t.wfile("long.txt"), true, false); }, 0, L"",
         [](const OvTempDir& t) {
             // Reading "hello" back shows that the source took the place of the longer file
             // completely, with no tail of the old 25 bytes left behind.
             EXPECT_EQ(ovTestReadFile(t.file("long.txt")), "hello");
             EXPECT_FALSE(fileExists(t.file("f.txt")));
         }},
        {"move file onto a directory with replace",
         [](const OvTempDir& t) { return OvFileOp::move(t.wfile("f.txt"), t.wfile("d"), true, false); }, 5,
         L"move from \"" T L"/f.txt\" to \"" T L"/d\" failed in MoveFileEx with error 5: Access is denied.",
         [](const OvTempDir& t) { EXPECT_TRUE(fileExists(t.file("f.txt"))); }},
        {"move missing source",
         [](const OvTempDir& t) { return OvFileOp::move(t.wfile("nope.txt"), t.wfile("new.txt"), false, false); }, 2,
         L"move from \"" T L"/nope.txt\" to \"" T L"/new.txt\" failed in MoveFileEx with error 2: " + noFile, nullptr},
        {"move into missing directory",
         [](const OvTempDir& t) { return OvFileOp::move(t.wfile("f.txt"), t.wfile("n/m/f.txt"), false, false); }, 3,
         L"move from \"" T L"/f.txt\" to \"" T L"/n/m/f.txt\" failed in MoveFileEx with error 3: " + noPath, nullptr},
        {"move creating the destination's parents",
         [](const OvTempDir& t) { return OvFileOp::move(t.wfile("full"), t.wfile("n/m/moved"), false, true); }, 0, L"",
         [](const OvTempDir& t) {
             // Reads a file two levels below the moved directory, which proves that the nested
             // content travelled along and that both missing parents, n and n/m, were made first.
             EXPECT_EQ(ovTestReadFile(t.file("n/m/moved/sub/y.txt")), "y");
             EXPECT_FALSE(fileExists(t.file("full")));
         }},
        {"move with a parent that cannot be made",
         [](const OvTempDir& t) { return OvFileOp::move(t.wfile("d"), t.wfile("f.txt/x/d"), false, true); }, 3,
         L"move from \"" T L"/d\" to \"" T L"/f.txt/x/d\" failed in mkdir with error 3: No such process",
         [](const OvTempDir& t) { EXPECT_TRUE(isDir(t.file("d"))); }},
        {"copy onto existing file without overwrite",
         [](const OvTempDir& t) { return OvFileOp::copy(t.wfile("f.txt"), t.wfile("long.txt"), false, false); }, 17,
         L"copy from \"" T L"/f.txt\" to \"" T L"/long.txt\" failed: dest exists size: 25; attr: ",
         [](const OvTempDir& t) { EXPECT_EQ(ovTestReadFile(t.file("long.txt")), "a much longer old content"); }},
        {"copy onto a read-only file without overwrite names its attributes",
         [](const OvTempDir& t) { return OvFileOp::copy(t.wfile("f.txt"), t.wfile("ro.txt"), false, false); }, 17,
         L"copy from \"" T L"/f.txt\" to \"" T L"/ro.txt\" failed: dest exists size: 8; attr: READONLY", nullptr},
        {"copy over a longer file leaves the source's content",
         [](const OvTempDir& t) { return OvFileOp::copy(t.wfile("f.txt"), t.wfile("long.txt"), true, false); }, 0, L"",
         [](const OvTempDir& t) { EXPECT_EQ(ovTestReadFile(t.file("long.txt")), "hello"); }},
        {"copy a file onto itself keeps it",
         [](const OvTempDir& t) { return OvFileOp::copy(t.wfile("long.txt"), t.wfile("long.txt"), true, false); }, 0,
         L"", [](const OvTempDir& t) { EXPECT_EQ(ovTestReadFile(t.file("long.txt")), "a much longer old content"); }},
        {"copy creating the destination's parents",
         [](const OvTempDir& t) { return OvFileOp::copy(t.wfile("long.txt"), t.wfile("n/m/c.txt"), false, true); }, 0,
         L"", [](const OvTempDir& t) { EXPECT_EQ(ovTestReadFile(t.file("n/m/c.txt")), "a much longer old content"); }},
        {"copy missing source",
         [](const OvTempDir& t) { return OvFileOp::copy(t.wfile("nope.txt"), t.wfile("c.txt"), false, false); }, 2,
         L"copy from \"" T L"/nope.txt\" to \"" T L"/c.txt\" failed in open src with error 2: No such file or directory",
         [](const OvTempDir& t) { EXPECT_FALSE(fileExists(t.file("c.txt"))); }},
        {"copy into missing directory",
         [](const OvTempDir& t) { return OvFileOp::copy(t.wfile("f.txt"), t.wfile("n/c.txt"), false, false); }, 2,
         L"copy from \"" T L"/f.txt\" to \"" T L"/n/c.txt\" failed in open dst with error 2: No such file or directory",
         nullptr},
        {"copy a directory", [](const OvTempDir& t) { return OvFileOp::copy(t.wfile("d"), t.wfile("c.txt"), false, false); },
         21, L"copy from \"" T L"/d\" to \"" T L"/c.txt\" failed in recv: read -1 with error 21: Is a directory", nullptr},
        {"open missing file", [](const OvTempDir& t) { return openAndClose(t.wfile("nope.txt"), OvFileOp::kOpenReadOnly); },
         2, L"open \"" T L"/nope.txt\" with flags 0 failed with error 2: No such file or directory", nullptr},
        {"open exclusive create of an existing file",
         [](const OvTempDir& t) {
             // The log line prints the combined flag word in decimal, so these three flags have to
             // give the 1281 that the row expects. The read-only row above shows the other end:
             // its flag word prints as 0.
             return openAndClose(t.wfile("f.txt"), OvFileOp::kOpenCreate | OvFileOp::kOpenExclusive | OvFileOp::kOpenWriteOnly);
         },
         17, L"open \"" T L"/f.txt\" with flags 1281 failed with error 17: File exists", nullptr},
        {"open create makes a new file",
         [](const OvTempDir& t) { return openAndClose(t.wfile("new.txt"), OvFileOp::kOpenCreate | OvFileOp::kOpenReadWrite); },
         0, L"", [](const OvTempDir& t) { EXPECT_TRUE(fileExists(t.file("new.txt"))); }},
        {"open truncate empties an existing file",
         [](const OvTempDir& t) { return openAndClose(t.wfile("long.txt"), OvFileOp::kOpenTruncate | OvFileOp::kOpenWriteOnly); },
         0, L"", [](const OvTempDir& t) { EXPECT_EQ(ovTestReadFile(t.file("long.txt")), ""); }},
    };

    // Rows are independent and may be reordered. EXPECT failures let the loop go on to the next
    // row, but an ASSERT that fails inside the loop leaves the test and skips the remaining rows.
    for (const FileOpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that a row which deletes or moves something cannot affect
        // the next one.
        OvTempDir t;
        makeTree(t);
        // Level 5 is the lowest at which the failure lines show up; the test below repeats two
        // failures at level 4 and expects silence.
        OvTestLogCapture capture(ovGetLogger(L"framework.fileop"), 5);
        EXPECT_EQ(c.op(t), c.code);
        std::vector<OvString> messages = capture.messages();
        if (c.log.empty()) {
            EXPECT_TRUE(messages.empty()) << (messages.empty() ? std::string() : ovToOsString(messages[0]));
        } else {
            // Only a failure inside a nested operation adds that operation's own line first.
            ASSERT_FALSE(messages.empty());
            // The expected text itself selects the count. For the move to f.txt/x/d, making the
            // parent fails and logs first, then the move logs its own line with "failed in mkdir",
            // which gives two messages. The other failing rows give one.
            EXPECT_EQ(messages.size(), c.log.find(L"failed in mkdir") == OvString::npos ? 1u : 2u);
            // The outer operation logs last, so back() picks the line that the row describes in
            // either case. Converting both sides to narrow strings makes a mismatch readable in
            // the test output.
            EXPECT_EQ(ovToOsString(withoutPosition(messages.back())), ovToOsString(expand(c.log, t)));
        }
        // Runs after the code and log comparisons, so a failed EXPECT there does not hide the
        // state on disk.
        if (c.check)
            c.check(t);
    }
}

// The two calls fail in an empty directory with different codes, 2 for a missing file and 3 for a
// missing parent. This shows that the return value does not depend on whether the logger is
// enabled.
TEST(OvFileOpTest, FailuresAreNotLoggedBelowLevelFiveButReturnTheSameCode)
{
    OvTempDir t;
    OvTestLogCapture capture(ovGetLogger(L"framework.fileop"), 4);
    EXPECT_EQ(OvFileOp::unlink(t.wfile("nope.txt")), 2);
    EXPECT_EQ(OvFileOp::mkdir(t.wfile("a/b"), false), 3);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(OvFileOpTest, OpenWithAppendStartsAtTheEnd)
{
    OvTempDir t;
    ovTestWriteFile(t.file("log.txt"), "12345");
    ACE_FILE_IO file;
    ASSERT_EQ(OvFileOp::open(t.wfile("log.txt"), file, OvFileOp::kOpenWriteOnly | OvFileOp::kOpenAppend), 0);
    // Seeking by 0 from the current position reports the position without moving it. It has to be
    // asked before the first write: POSIX append mode alone leaves the position at 0 until
    // something is written, so the 5 shows that open itself moved to the end.
    EXPECT_EQ(ACE_OS::lseek(file.get_handle(), 0, SEEK_CUR), 5);
    // send_n returns the number of bytes transferred, so 3 means the whole text was written.
    ASSERT_EQ(file.send_n("678", 3), 3);
    file.close();
    EXPECT_EQ(ovTestReadFile(t.file("log.txt")), "12345678");
}

TEST(OvFileOpTest, LongPathsWork)
{
    OvTempDir t;
    // Well past 247 characters, so the paths take their extended-length form.
    OvString deep = t.wpath();
    // The names add 10 x 7 characters for level0 to level9 and 20 x 8 for level10 to level29, 230
    // in total. The temp directory's own path supplies the rest, and the assertion after the loop
    // stops the test if the sum does not pass 247.
    for (int i = 0; i < 30; ++i)
        deep += L"/level" + std::to_wstring(i);
    ASSERT_GT(deep.size(), 247u);
    ASSERT_EQ(OvFileOp::mkdir(deep, true), 0);
    // Recursion does not turn an existing directory into success: the repeated call returns 17,
    // like the non-recursive row in the table.
    EXPECT_EQ(OvFileOp::mkdir(deep, true), 17);

    ACE_FILE_IO file;
    ASSERT_EQ(OvFileOp::open(deep + L"/data.bin", file, OvFileOp::kOpenCreate | OvFileOp::kOpenWriteOnly), 0);
    ASSERT_EQ(file.send_n("payload", 7), 7);
    file.close();
    // The copy is moved rather than the original, so copy, move and the final read each depend on
    // the step before, and data.bin stays behind as further content for the recursive removal.
    EXPECT_EQ(OvFileOp::copy(deep + L"/data.bin", deep + L"/copy.bin", false, false), 0);
    EXPECT_EQ(OvFileOp::move(deep + L"/copy.bin", deep + L"/moved.bin", false, false), 0);
    EXPECT_EQ(ovTestReadFile(ovToOsString(deep + L"/moved.bin")), "payload");
    // Starts at the top level, so the removal has to walk down through all 30 levels and delete
    // the two files at the bottom before the directories can go.
    EXPECT_EQ(OvFileOp::rmdir(t.wfile("level0"), true), 0);
    EXPECT_FALSE(fileExists(t.file("level0")));
}

// The link leads to a directory, which is the risky case: a removal that followed it would empty a
// place outside the tree it was given.
TEST(OvFileOpTest, RecursiveRemovalDeletesLinksNotTheirTargets)
{
    OvTempDir outside;
    ovTestWriteFile(outside.file("keep.txt"), "keep");
    OvTempDir t;
    ::mkdir(t.file("tree").c_str(), 0755);
    // Asserted, because without the link the rest would pass without testing anything.
    ASSERT_EQ(::symlink(outside.path().c_str(), t.file("tree/link").c_str()), 0);
    EXPECT_EQ(OvFileOp::rmdir(t.wfile("tree"), true), 0);
    EXPECT_FALSE(fileExists(t.file("tree")));
    // The target's content is compared, not just its presence, so the file must have survived
    // unchanged.
    EXPECT_EQ(ovTestReadFile(outside.file("keep.txt")), "keep");
}
