/*
 * Checks how file status is read, how directories are listed and how a directory tree is walked,
 * against real files in a temporary directory. Status tests compare the record with the operating
 * system's own stat and with fixed attribute texts. Listing tests compare the entries with the
 * names and sizes they created. Walking tests use a scanner subclass that turns callbacks into
 * short text events, so that order, depth limit and errors can be compared as plain lists. Since a
 * file system may list names in any order, exact order is checked only where the tree or the walk
 * leaves a single possibility.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "OvDirectoryReader.h"
#include "OvFileStat.h"
#include "OvLog.h"
#include "OvRecursiveDirectoryScanner.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

// Makes one level, so parents have to be created first. A failed ASSERT returns from this helper
// only and the calling test goes on, so the path is added to the message to make later failures
// traceable.
void makeDir(const std::string& path)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

// Records every callback as one line: "E <path>", "X <path> <code>" or
// "M <path>", with the temp directory's path shown as "R".
class RecordingScanner : public OvRecursiveDirectoryScanner {
public:
    // The root is kept solely to shorten paths in the events; the walk gets its starting point
    // from the call to scan.
    RecordingScanner(int mode, const OvString& root) : OvRecursiveDirectoryScanner(mode), m_root(root) {}

    // The event is stored before the comparisons, so the list stays complete even if one of them
    // fails. The second read happens during the callback, which requires that the entry still
    // exists and that the reported path, with its backslashes, can be passed straight back to
    // stat.
    void onEntry(const OvString& path, const OvFileStat& stat) override
    {
        events.push_back(L"E " + shown(path));
        // The entry's own status comes with it: a second status read agrees.
        OvFileStat again;
        EXPECT_EQ(OvFileStat::stat(again, path), 0) << ovToOsString(path);
        EXPECT_EQ(again.isDirectory(), stat.isDirectory());
        // Sizes are compared for files only, but the id is compared for directories too, which
        // ties the listing's record to the same object on disk.
        EXPECT_EQ(again.getFileId(), stat.getFileId());
        if (!stat.isDirectory())
            EXPECT_EQ(again.getSize(), stat.getSize());
    }
    void onError(const OvString& path, int error) override
    {
        events.push_back(L"X " + shown(path) + L" " + std::to_wstring(error));
    }
    void onMaxDepth(const OvString& path) override { events.push_back(L"M " + shown(path)); }

    std::vector<OvString> events;

private:
    // Replaces the root prefix so that expected events do not depend on the temp directory's name.
    // With the root /tmp/t, the path /tmp/t\a\b.txt becomes R\a\b.txt. A path that is shorter than
    // the root or starts differently is shown in full; compare clamps the length, so this is not
    // an error.
    OvString shown(const OvString& path) const
    {
        return path.compare(0, m_root.size(), m_root) == 0 ? L"R" + path.substr(m_root.size()) : path;
    }
    OvString m_root;
};

// shownRoot: the text shown as "R" in the events (the scanned root by default).
std::vector<OvString> scan(int mode, const OvString& root, const OvString& shownRoot = OvString())
{
    // Error tests pass a separate text because their scanned root is itself the missing path;
    // shortened by its own name it would show as a bare R.
    RecordingScanner scanner(mode, shownRoot.empty() ? root : shownRoot);
    scanner.scan(root);
    // Returned by value, since the scanner and its list end with this function.
    return scanner.events;
}

// Gives the position of the first match. A missing event records a failure and yields
// events.size(), which is not a valid index, so the result may be used for comparing order but not
// for reading the list.
size_t indexOf(const std::vector<OvString>& events, const OvString& event)
{
    auto it = std::find(events.begin(), events.end(), event);
    EXPECT_NE(it, events.end()) << ovToOsString(event);
    return static_cast<size_t>(it - events.begin());
}

} // namespace

TEST(OvFileStatTest, StatOfFileAndDirectory)
{
    OvTempDir t;
    ovTestWriteFile(t.file("f.bin"), std::string(1234, 'x'));
    makeDir(t.file("d"));
    // The operating system's own answer serves as the reference for id and modification time,
    // values that the test cannot know in advance.
    struct stat st;
    ASSERT_EQ(::stat(t.file("f.bin").c_str(), &st), 0);

    OvFileStat file;
    // A record that was not filled yet is recognisable: size and id are -1, which an existing file
    // does not have as its size, while the time is 0.
    EXPECT_EQ(file.getKind(), OvFileStat::KindNone);
    EXPECT_EQ(file.getSize(), -1);
    EXPECT_EQ(file.getFileId(), -1);
    EXPECT_EQ(file.getLastWriteTime(), 0);
    EXPECT_FALSE(file.isDirectory());

    ASSERT_EQ(OvFileStat::stat(file, t.wfile("f.bin")), 0);
    EXPECT_EQ(file.getKind(), OvFileStat::KindByHandle);
    EXPECT_EQ(file.getSize(), 1234);
    EXPECT_EQ(file.getFileId(), static_cast<int64_t>(st.st_ino));
    EXPECT_EQ(file.getLastWriteTime(), static_cast<int64_t>(st.st_mtime));
    EXPECT_GT(file.getCreationTime(), 0);
    // The file was created and then written, so its creation time can equal the write time but not
    // exceed it.
    EXPECT_LE(file.getCreationTime(), file.getLastWriteTime());
    EXPECT_FALSE(file.isDirectory());
    // An ordinary writable file has no attribute bits at all, which is why its attribute text is
    // empty.
    EXPECT_EQ(file.getAttributes(), 0u);

    OvFileStat dir;
    ASSERT_EQ(OvFileStat::stat(dir, t.wfile("d")), 0);
    EXPECT_EQ(dir.getKind(), OvFileStat::KindByHandle);
    EXPECT_TRUE(dir.isDirectory());

    // The platform's separator reaches the same file.
    OvFileStat viaBackslash;
    // wfile joins with a forward slash, so this is the same file spelled differently; equal ids
    // prove it.
    ASSERT_EQ(OvFileStat::stat(viaBackslash, t.wpath() + L"\\f.bin"), 0);
    EXPECT_EQ(viaBackslash.getFileId(), file.getFileId());
}

TEST(OvFileStatTest, MissingPathsReturnPlatformCodesAndLeaveTheRecord)
{
    OvTempDir t;
    ovTestWriteFile(t.file("f.bin"), "abc");
    OvFileStat record;
    // The record is filled first and then reused for the failing calls. Its kind and its size of 3
    // are the evidence that a failed stat writes nothing into it.
    ASSERT_EQ(OvFileStat::stat(record, t.wfile("f.bin")), 0);

    struct Case {
        const char* name;
        int code;
        const wchar_t* text;
    };
    // A missing last part gives 2, a missing parent gives 3. A file used as a parent counts as a
    // missing parent, so f.bin/inner.txt gives 3 although f.bin exists.
    const Case cases[] = {
        {"missing.txt", 2, L"The system cannot find the file specified."},
        {"missing/inner.txt", 3, L"The system cannot find the path specified."},
        {"f.bin/inner.txt", 3, L"The system cannot find the path specified."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTestLogCapture capture(ovGetLogger(L"framework.stat"), 8);
        EXPECT_EQ(OvFileStat::stat(record, t.wfile(c.name)), c.code);
        EXPECT_EQ(record.getKind(), OvFileStat::KindByHandle);
        EXPECT_EQ(record.getSize(), 3);
        // A level-8 line has no source position.
        std::vector<OvString> messages = capture.messages();
        // Asserted because the next check reads messages[0].
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], L"failed CreateFile \"" + t.wfile(c.name) + L"\" with error " + std::to_wstring(c.code) +
                                   L": " + c.text);
    }

    // One level below the threshold the same failure returns its code without a line.
    OvTestLogCapture quiet(ovGetLogger(L"framework.stat"), 7);
    EXPECT_EQ(OvFileStat::stat(record, t.wfile("missing.txt")), 2);
    EXPECT_TRUE(quiet.messages().empty());
}

TEST(OvFileStatTest, AttributeTextsAndStreamForm)
{
    struct Case {
        uint32_t bits;
        const wchar_t* text;
    };
    // Names come out in rising bit order: 0x21 is 0x01 plus 0x20, hence READONLY before ARCHIVE.
    // The value 0x7ff7 sets bits 0 to 14 except bit 3, which makes the 14 names listed. The last
    // row, 0x8008, sets bits 3 and 15, which have no name, and gives an empty text instead of a
    // number.
    const Case attributes[] = {
        {0x21, L"READONLY | ARCHIVE"},
        {0, L""},
        {0x10, L"DIRECTORY"},
        {0x7ff7, L"READONLY | HIDDEN | SYSTEM | DIRECTORY | ARCHIVE | DEVICE | NORMAL | TEMPORARY | SPARSE_FILE | "
                 L"REPARSE_POINT | COMPRESSED | OFFLINE | NOT_CONTENT_INDEXED | ENCRYPTED"},
        {0x8008, L""},
    };
    // A failure prints the bits in decimal, so the row 0x21 appears as 33.
    for (const Case& c : attributes)
        EXPECT_EQ(getFileAttributesText(c.bits), c.text) << c.bits;

    // The same joining rule with another set of names: 0x300000 is bits 20 and 21 and gives two
    // names, while 0x4000 has no name and gives nothing.
    const Case volumes[] = {
        {0x3, L"CASE_SENSITIVE_SEARCH | CASE_PRESERVED_NAMES"},
        {0x8000, L"VOLUME_IS_COMPRESSED"},
        {0x300000, L"SEQUENTIAL_WRITE_ONCE | SUPPORTS_TRANSACTIONS"},
        {0x4000, L""},
    };
    for (const Case& c : volumes)
        EXPECT_EQ(getVolumeFlagsText(c.bits), c.text) << c.bits;

    OvTempDir t;
    ovTestWriteFile(t.file("ro.txt"), "1234567");
    ::chmod(t.file("ro.txt").c_str(), 0444);
    OvFileStat ro;
    ASSERT_EQ(OvFileStat::stat(ro, t.wfile("ro.txt")), 0);
    std::wostringstream os;
    os << ro;
    // Clearing the write bits with chmod is what makes READONLY appear; the 7 is the length of the
    // content written above.
    EXPECT_EQ(os.str(), L"size: 7; attr: READONLY");

    std::wostringstream empty;
    empty << OvFileStat();
    EXPECT_EQ(empty.str(), L"size: -1; attr: ");
}

TEST(OvDirectoryReaderTest, ListsEveryEntryOnceAcrossManyBuffers)
{
    OvTempDir t;
    makeDir(t.file("empty"));
    {
        OvDirectoryReader reader(t.wfile("empty"));
        ASSERT_EQ(reader.open(), 0);
        // Starts at -1 so that the later 0 must have been written by next. A false result with
        // error 0 means the end of the listing, and an empty directory reaches it at once, without
        // entries for itself or its parent.
        int error = -1;
        EXPECT_FALSE(reader.next(error));
        EXPECT_EQ(error, 0);
    }

    // Far more names than one listing buffer holds.
    makeDir(t.file("many"));
    std::set<OvString> expected;
    for (int i = 0; i < 400; ++i) {
        // Every 50th name is a directory, 8 of the 400, and ends in .d; the 392 files end in .txt.
        // File number i has i bytes, so name and size can be checked against each other later.
        std::string name = "entry-with-a-rather-long-name-" + std::to_string(i) + (i % 50 == 0 ? ".d" : ".txt");
        if (i % 50 == 0)
            makeDir(t.file("many/" + name));
        else
            ovTestWriteFile(t.file("many/" + name), std::string(static_cast<size_t>(i), 'z'));
        expected.insert(ovFromOsString(name));
    }
    OvDirectoryReader reader(t.wfile("many"));
    ASSERT_EQ(reader.open(), 0);
    // A multiset keeps repeated names. The set comparison after the loop finds missing or foreign
    // names, and the size comparison finds duplicates, for instance where one buffer ends and the
    // next begins.
    std::multiset<OvString> seen;
    int error = 0;
    while (reader.next(error)) {
        ASSERT_EQ(error, 0);
        const OvString& name = reader.getEntryName();
        seen.insert(name);
        EXPECT_EQ(reader.getEntryPath(), t.wfile("many") + L"\\" + name);
        // The length test comes first because size() - 2 would wrap around for a shorter name and
        // compare would throw.
        bool dir = name.size() > 2 && name.compare(name.size() - 2, 2, L".d") == 0;
        // This kind shows that the status came with the listing and not from opening the entry,
        // which would give KindByHandle.
        EXPECT_EQ(reader.getEntryStat().getKind(), OvFileStat::KindDirEntry);
        EXPECT_EQ(reader.getEntryStat().isDirectory(), dir) << ovToOsString(name);
        if (!dir) {
            // The fixed part of the name has 30 characters, so the number starts at index 30; stoi
            // stops at the dot. Changing the prefix requires changing this index.
            int index = std::stoi(name.substr(30));
            EXPECT_EQ(reader.getEntryStat().getSize(), index) << ovToOsString(name);
        }
    }
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::set<OvString>(seen.begin(), seen.end()), expected);
    EXPECT_EQ(seen.size(), expected.size());

    // Opening again starts over.
    ASSERT_EQ(reader.open(), 0);
    // The reader had reached its end, so a full second count proves that open resets it.
    size_t again = 0;
    while (reader.next(error) && error == 0)
        ++again;
    EXPECT_EQ(again, expected.size());
}

TEST(OvDirectoryReaderTest, OpenErrors)
{
    OvTempDir t;
    ovTestWriteFile(t.file("f.txt"), "x");
    struct Case {
        const char* name;
        int code;
    };
    const Case cases[] = {{"missing", 2}, {"missing/deeper", 3}, {"f.txt", 267}};
    for (const Case& c : cases) {
        OvDirectoryReader reader(t.wfile(c.name));
        EXPECT_EQ(reader.open(), c.code) << c.name;
        int error = 0;
        // After a failed open, next must return false at once, so a caller that loops on it does
        // not run with an unopened reader.
        EXPECT_FALSE(reader.next(error)) << c.name;
    }
}

TEST(OvRecursiveDirectoryScannerTest, ReportsDirectoriesAfterOrBeforeTheirContents)
{
    OvTempDir t;
    makeDir(t.file("a"));
    ovTestWriteFile(t.file("a/b.txt"), "b");

    // With one directory that holds one file, each mode has a single possible order, so the lists
    // are compared exactly. The scanned root itself is not reported.
    EXPECT_EQ(scan(OvRecursiveDirectoryScanner::ReportDirectoryAfterContents, t.wpath()),
              (std::vector<OvString>{L"E R\\a\\b.txt", L"E R\\a"}));
    EXPECT_EQ(scan(OvRecursiveDirectoryScanner::ReportDirectoryBeforeContents, t.wpath()),
              (std::vector<OvString>{L"E R\\a", L"E R\\a\\b.txt"}));
    // Mode 2 leaves directories out of the events but still descends into them, as the file inside
    // a shows.
    EXPECT_EQ(scan(2, t.wpath()), (std::vector<OvString>{L"E R\\a\\b.txt"}));

    // A wider tree: the listing order is the file system's, so only the
    // relative order of each directory and its contents is fixed.
    makeDir(t.file("a/c"));
    ovTestWriteFile(t.file("a/c/d.txt"), "d");
    makeDir(t.file("a/e"));
    ovTestWriteFile(t.file("z.txt"), "z");
    const std::set<OvString> all = {L"E R\\a", L"E R\\a\\b.txt", L"E R\\a\\c", L"E R\\a\\c\\d.txt", L"E R\\a\\e",
                                    L"E R\\z.txt"};
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        std::vector<OvString> events = scan(mode, t.wpath());
        EXPECT_EQ(std::set<OvString>(events.begin(), events.end()), all);
        // Comparing as sets hides repeats, so the count is compared as well.
        EXPECT_EQ(events.size(), all.size());
        const std::pair<const wchar_t*, const wchar_t*> parentChild[] = {
            {L"E R\\a", L"E R\\a\\b.txt"}, {L"E R\\a", L"E R\\a\\c"}, {L"E R\\a\\c", L"E R\\a\\c\\d.txt"},
            {L"E R\\a", L"E R\\a\\e"}};
        for (const auto& pc : parentChild) {
            // A missing event would give the list's size here and could satisfy an order check by
            // accident, but indexOf has recorded a failure by then.
            size_t parent = indexOf(events, pc.first);
            size_t child = indexOf(events, pc.second);
            if (mode == 0)
                EXPECT_GT(parent, child) << ovToOsString(pc.first);
            else
                EXPECT_LT(parent, child) << ovToOsString(pc.first);
        }
    }
}

TEST(OvRecursiveDirectoryScannerTest, StopsAtTheDepthLimitInBothModes)
{
    OvTempDir t;
    // 101 nested directories below the root, a file beside the 101st and one
    // inside it; paths grow past 247 characters on the way down.
    std::string path = t.path();
    OvString shown = L"R";
    std::vector<OvString> dirs;
    // Each level adds 3 characters, so the deepest path is 303 characters longer than the root.
    for (int level = 1; level <= 101; ++level) {
        path += "/dd";
        shown += L"\\dd";
        makeDir(path);
        dirs.push_back(shown);
    }
    // The path ends at level 101, so going up once places this file in level 100, the last
    // directory whose contents are still listed.
    ovTestWriteFile(path + "/../beside.txt", "s");
    ovTestWriteFile(path + "/inside.txt", "i");
    // The list counts from 0, so level 100 is at index 99 and level 101 at index 100.
    const OvString level100 = dirs[99];
    const OvString level101 = dirs[100];

    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        std::vector<OvString> events = scan(mode, t.wpath());
        // Mode 1 reports each directory as it is met, the one too deep
        // included; mode 0 only those it has finished listing.
        std::vector<OvString> expected;
        // Mode 1 expects all 101 directories and mode 0 the first 100. Together with beside.txt
        // and the depth event this makes 103 and 102 events.
        for (size_t i = 0; i < (mode == 1 ? dirs.size() : dirs.size() - 1); ++i)
            expected.push_back(L"E " + dirs[i]);
        expected.push_back(L"E " + level100 + L"\\beside.txt");
        expected.push_back(L"M " + level101);
        // Compare as sets plus the order constraints that the modes fix.
        EXPECT_EQ(std::multiset<OvString>(events.begin(), events.end()),
                  std::multiset<OvString>(expected.begin(), expected.end()));
        EXPECT_EQ(std::count(events.begin(), events.end(), L"E " + level101 + L"\\inside.txt"), 0);
        if (mode == 0) {
            // In mode 0 the outermost directory finishes last, and the depth event must precede
            // its parent, level 100. In mode 1 the outermost comes first, and level 101 is
            // reported before the limit is announced for it.
            EXPECT_EQ(events.back(), L"E " + dirs[0]);
            EXPECT_LT(indexOf(events, L"M " + level101), indexOf(events, L"E " + level100));
        } else {
            EXPECT_EQ(events.front(), L"E " + dirs[0]);
            EXPECT_LT(indexOf(events, L"E " + level101), indexOf(events, L"M " + level101));
        }
    }
}

// An error on the starting path gives exactly one event and no entries. The path is passed on as
// the caller spelled it, so the slash stays a slash, unlike the backslashes of paths built during
// the walk.
TEST(OvRecursiveDirectoryScannerTest, ErrorsGoToOnError)
{
    OvTempDir t;
    ovTestWriteFile(t.file("f.txt"), "x");
    EXPECT_EQ(scan(0, t.wfile("missing"), t.wpath()), (std::vector<OvString>{L"X R/missing 2"}));
    EXPECT_EQ(scan(1, t.wfile("missing/deeper"), t.wpath()), (std::vector<OvString>{L"X R/missing/deeper 3"}));
    EXPECT_EQ(scan(1, t.wfile("f.txt"), t.wpath()), (std::vector<OvString>{L"X R/f.txt 267"}));
}

// The scanner must not touch an entry again after its callback, and deletions during a listing
// must not make it skip the remaining names. A skipped file would show twice: in the count, and as
// a failing rmdir of its directory.
TEST(OvRecursiveDirectoryScannerTest, PostOrderCallbackMayRemoveWhatItIsGiven)
{
    OvTempDir t;
    makeDir(t.file("a"));
    makeDir(t.file("a/b"));
    for (int i = 0; i < 50; ++i)
        ovTestWriteFile(t.file("a/b/f" + std::to_string(i)), "x");

    class Remover : public OvRecursiveDirectoryScanner {
    public:
        Remover() : OvRecursiveDirectoryScanner(0) {}
        void onEntry(const OvString& path, const OvFileStat& stat) override
        {
            std::string p = ovToOsString(path);
            // The reported path has backslashes, which rmdir and unlink would take as part of a
            // name, so they are turned into slashes first.
            for (char& c : p)
                if (c == '\\')
                    c = '/';
            // rmdir works on empty directories only, so it succeeds just because mode 0 reports a
            // directory after its contents.
            EXPECT_EQ(stat.isDirectory() ? ::rmdir(p.c_str()) : ::unlink(p.c_str()), 0) << p;
            ++entries;
        }
        void onError(const OvString&, int error) override { ADD_FAILURE() << error; }
        void onMaxDepth(const OvString&) override { ADD_FAILURE(); }
        int entries = 0;
    };
    Remover remover;
    remover.scan(t.wpath());
    // 50 files plus the directories a and b.
    EXPECT_EQ(remover.entries, 52);
    struct stat st;
    EXPECT_NE(::lstat(t.file("a").c_str(), &st), 0);
}
