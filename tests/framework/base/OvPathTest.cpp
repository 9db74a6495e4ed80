/*
 * Exercises the path value type: text is brought into a normal form on entry, and the other
 * operations are then judged by the normalised text, the component count and the separator that
 * result. The cases are mostly tables of input and expected output, with a trace naming the
 * failing row. Later cases cover bucket numbers, which are read from the component below a base
 * path that can be replaced process-wide, and resolution against the process working directory.
 * Tests that change the base or the working directory restore it, since other cases depend on
 * both.
 */
#include "OvPath.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "OvLog.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

// One row of the normalisation table. The count covers names and kept ".." steps but not leading
// separators, so "/" has 0 and "../../x" has 3.
struct NormalCase {
    const wchar_t* text;
    wchar_t separator;
    const wchar_t* expected;
    int count;
};

TEST(OvPathTest, SetPathProducesNormalForm)
{
    // First row traced: "." and the empty piece between the double slashes are dropped, ".."
    // removes c, and a, b, d remain, hence 3.
    const NormalCase cases[] = {
        {L"a/./b//c/../d", L'/', L"a/b/d", 3},
        {L"/a/b/../c/./", L'/', L"/a/c", 2},
        {L"/..", L'/', L"/", 0},
        {L"/", L'/', L"/", 0},
        {L"", L'/', L"", 0},
        {L".", L'/', L"", 0},
        {L"././/", L'/', L"", 0},
        // A ".." with nothing left to undo stays in a relative path and is
        // never undone by a later "..".
        {L"../../x", L'/', L"../../x", 3},
        {L"a/../..", L'/', L"..", 1},
        {L"../a/..", L'/', L"..", 1},
        {L"a/b/../../../c", L'/', L"../c", 2},
        // ...but vanishes in a rooted one.
        {L"/a/../../b", L'/', L"/b", 1},
        // Every leading separator stays.
        {L"//host/share//x/", L'/', L"//host/share/x", 3},
        {L"///", L'/', L"///", 0},
        // Only the path's own separator splits.
        {L"a\\b/c", L'/', L"a\\b/c", 2},
        {L"\\a\\.\\b\\..\\\\c", L'\\', L"\\a\\c", 2},
        {L"x/./y", L'\\', L"x/./y", 1},
        // Dots that are names, not steps.
        {L"/.../..x/.y", L'/', L"/.../..x/.y", 3},
        // Already normal, or one step away from it.
        {L"/ov/7/r1", L'/', L"/ov/7/r1", 3},
        {L"a", L'/', L"a", 1},
        {L"a/", L'/', L"a", 1},
        {L"a//b", L'/', L"a/b", 2},
        {L"/a/.", L'/', L"/a", 1},
        {L"/a/..", L'/', L"/", 0},
    };
    for (const NormalCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text " << ovToOsString(c.text));
        OvPath path(c.text, c.separator);
        EXPECT_EQ(path.getPath(), c.expected);
        EXPECT_EQ(path.getComponentCount(), c.count);
        EXPECT_EQ(path.getSeparator(), c.separator);

        // The normal form is a fixed point, and setPath on a used value
        // forgets what it held.
        OvPath again(L"/old/content", c.separator);
        again.setPath(path.getPath());
        EXPECT_EQ(again.getPath(), c.expected);
        EXPECT_EQ(again.getComponentCount(), c.count);
        // Its own text.
        OvPath self(c.text, c.separator);
        // The argument may refer to the object's own string, so setPath must not wipe its text
        // before it has finished reading it.
        self.setPath(self.getPath());
        EXPECT_EQ(self.getPath(), c.expected);
        EXPECT_EQ(self.getComponentCount(), c.count);
    }
}

TEST(OvPathTest, ConstructorsAndClear)
{
    OvPath empty;
    EXPECT_EQ(empty.getPath(), L"");
    EXPECT_EQ(empty.getSeparator(), L'/');
    EXPECT_EQ(empty.getComponentCount(), 0);

    // The cast picks the wide-pointer constructor, where null is accepted and means an empty path.
    OvPath fromNull(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(fromNull.isEmpty());

    OvPath withSep(OvString(L"a:b::c"), L':');
    EXPECT_EQ(withSep.getPath(), L"a:b:c");
    OvPath copy(withSep);
    EXPECT_EQ(copy.getPath(), L"a:b:c");
    EXPECT_EQ(copy.getSeparator(), L':');
    EXPECT_EQ(copy.getComponentCount(), 3);

    OvPath assigned;
    assigned = withSep;
    EXPECT_EQ(assigned.getSeparator(), L':');
    EXPECT_EQ(assigned.getComponentCount(), 3);

    // Clearing drops text and count but keeps the separator: it stays ':' and does not fall back
    // to the default '/'.
    assigned.clear();
    EXPECT_EQ(assigned.getPath(), L"");
    EXPECT_EQ(assigned.getComponentCount(), 0);
    EXPECT_EQ(assigned.getSeparator(), L':');
}

// A move hands the text's storage over (the pointer survives: no copy) and
// leaves the source as clear() does, so that a path reused after a move
// counts its components from scratch.
TEST(OvPathTest, MovesHandOverTheTextAndLeaveTheSourceEmpty)
{
    // The length matters. A short string sits inside the string object, where a move copies
    // characters and the pointer comparison below would fail.
    OvPath source(OvString(L"a:directory name long enough to live on the heap:c"), L':');
    const wchar_t* storage = source.c_str();

    OvPath moved(std::move(source));
    EXPECT_EQ(moved.c_str(), storage);
    EXPECT_EQ(moved.getSeparator(), L':');
    EXPECT_EQ(moved.getComponentCount(), 3);
    EXPECT_TRUE(source.isEmpty());
    EXPECT_EQ(source.getComponentCount(), 0);
    EXPECT_EQ(source.getSeparator(), L':');
    // A count left over from before the move would show here as something other than 2, and a
    // reset separator would leave "p::q" as one component.
    source.setPath(L"p::q");
    EXPECT_EQ(source.getPath(), L"p:q");
    EXPECT_EQ(source.getComponentCount(), 2);

    OvPath assigned(L"/old/text");
    // The target's previous text and its '/' separator are both replaced, not merged with the
    // incoming ones.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.c_str(), storage);
    EXPECT_EQ(assigned.getSeparator(), L':');
    EXPECT_EQ(assigned.getComponentCount(), 3);
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_EQ(moved.getComponentCount(), 0);

    OvPath& same = assigned;
    // Self-move through an alias. A move that empties its source without checking for this would
    // lose the text.
    assigned = std::move(same);
    EXPECT_EQ(assigned.getPath(), L"a:directory name long enough to live on the heap:c");
    EXPECT_EQ(assigned.getComponentCount(), 3);
}

TEST(OvPathTest, IsAbsolute)
{
    struct Case {
        const wchar_t* text;
        wchar_t separator;
        bool absolute;
    };
    // Absolute means a leading separator of the path's own kind, a colon in second place (so "x:y"
    // counts), or, under '/', a backslash with something behind it. A lone backslash under '/' is
    // relative, and so is "/a" under a backslash separator.
    const Case cases[] = {
        {L"", L'/', false},     {L"/", L'/', true},      {L"/a", L'/', true},
        {L"a/b", L'/', false},  {L"..", L'/', false},    {L"C:", L'/', true},
        {L"C:/x", L'/', true},  {L"\\x", L'/', true},    {L"\\", L'/', false},
        {L"\\a", L'\\', true},  {L"/a", L'\\', false},   {L"x:y", L'/', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text " << ovToOsString(c.text));
        EXPECT_EQ(OvPath(c.text, c.separator).isAbsolute(), c.absolute);
    }
}

TEST(OvPathTest, NameExtensionAndParent)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* name;
        const wchar_t* extension;
        const wchar_t* parent;
    };
    // The extension runs from the last dot of the name and includes it, so "name." gives "." and
    // ".profile" is all extension; a dot in a directory name does not count. The parent of ".." is
    // "../..", because going up from there adds a step, while the root is its own parent.
    const Case cases[] = {
        {L"/a/b/../c/./", L"c", L"", L"/a"},
        {L"/a", L"a", L"", L"/"},
        {L"/", L"", L"", L"/"},
        {L"a", L"a", L"", L""},
        {L"a/b", L"b", L"", L"a"},
        {L"..", L"..", L".", L"../.."},
        {L"dir.d/file", L"file", L"", L"dir.d"},
        {L"file.tar.gz", L"file.tar.gz", L".gz", L""},
        {L"/x/.profile", L".profile", L".profile", L"/x"},
        {L"/x/name.", L"name.", L".", L"/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text " << ovToOsString(c.text));
        OvPath path(c.text);
        EXPECT_EQ(path.getName(), c.name);
        EXPECT_EQ(path.getExtension(), c.extension);
        OvPath parent = path.getParent();
        EXPECT_EQ(parent.getPath(), c.parent);
        EXPECT_EQ(parent.getSeparator(), path.getSeparator());
    }
    // The parent keeps the separator it was made with.
    OvPath windows(L"C:\\a\\b", L'\\');
    EXPECT_EQ(windows.getParent().getPath(), L"C:\\a");
}

TEST(OvPathTest, RemoveLastComponent)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* expected;
        int count;
    };
    // This cuts text and does not climb: ".." becomes empty here, whereas getParent turns it into
    // "../..". The root has nothing to cut and stays.
    const Case cases[] = {
        {L"/a", L"/", 0},  {L"a", L"", 0},       {L"/", L"/", 0},
        {L"", L"", 0},     {L"/a/b", L"/a", 1},  {L"a/b/c", L"a/b", 2},
        {L"..", L"", 0},   {L"../x", L"..", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text " << ovToOsString(c.text));
        OvPath path(c.text);
        path.removeLastComponent();
        EXPECT_EQ(path.getPath(), c.expected);
        EXPECT_EQ(path.getComponentCount(), c.count);
    }
}

TEST(OvPathTest, AppendJoinsBelowAndRenormalises)
{
    struct Case {
        const wchar_t* left;
        const wchar_t* right;
        const wchar_t* expected;
        int count;
    };
    // The joined text is normalised as a whole, so the right side can climb out of the left: "a" +
    // "../b" is "a/../b", which gives "b". Climbing past a root stops there, as in "/a/b" +
    // "../../..".
    const Case cases[] = {
        // An empty path acts as the root.
        {L"", L"x", L"/x", 1},
        {L"", L"/x", L"/x", 1},
        {L"", L"", L"/", 0},
        {L"/", L"x", L"/x", 1},
        {L"/a", L"b/c", L"/a/b/c", 3},
        // The right side's leading separators are skipped: it always lands below.
        {L"/a", L"/b", L"/a/b", 2},
        {L"/a", L"//b", L"/a/b", 2},
        {L"/a", L"", L"/a", 1},
        {L"a", L"../b", L"b", 1},
        {L"/a/b", L"../../..", L"/", 0},
        {L"..", L"x", L"../x", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.left) << " + " << ovToOsString(c.right));
        OvPath path(c.left);
        path.append(OvPath(c.right));
        EXPECT_EQ(path.getPath(), c.expected);
        EXPECT_EQ(path.getComponentCount(), c.count);

        OvPath viaOperator(c.left);
        // The compound operator has to agree with append in text, and is checked against the
        // result above.
        viaOperator /= OvPath(c.right);
        EXPECT_EQ(viaOperator, path);

        const OvPath left(c.left);
        EXPECT_EQ((left / OvPath(c.right)).getPath(), c.expected);
        EXPECT_EQ(left.getPath(), OvPath(c.left).getPath()) << "operator/ must not change its left side";
    }
}

TEST(OvPathTest, AppendBuildsAnIdentifierBaseFromEmptyParts)
{
    // An empty prefix followed by the root and a domain reads /domain, not //domain.
    OvPath base;
    base.append(OvPath(L"/"));
    EXPECT_EQ(base.getPath(), L"/");
    base.append(OvPath(L"ov"));
    EXPECT_EQ(base.getPath(), L"/ov");
    EXPECT_EQ(base.getComponentCount(), 1);
}

TEST(OvPathTest, AppendWithAnotherSeparator)
{
    OvPath path(L"proto");
    path.append(OvPath(L"x"), L':');
    // The join character is not this path's separator, so it is part of one component.
    EXPECT_EQ(path.getPath(), L"proto:x");
    EXPECT_EQ(path.getComponentCount(), 1);
}

TEST(OvPathTest, MakeAbsolute)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* base;
        const wchar_t* expected;
    };
    // A path that is already absolute ignores the base. Otherwise it is joined below and
    // normalised: "../a" on "/root/sub" gives "/root/a". With a relative base the result stays
    // relative, as "rel/a" shows.
    const Case cases[] = {
        {L"a", L"/root", L"/root/a"},
        {L"a", L"/", L"/a"},
        {L"/x/y", L"/root", L"/x/y"},
        {L"C:/x", L"/root", L"C:/x"},
        {L"a/../b", L"/root", L"/root/b"},
        {L"../a", L"/root/sub", L"/root/a"},
        {L"a", L"rel", L"rel/a"},
        {L"", L"/root", L"/root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.path) << " against " << ovToOsString(c.base));
        OvPath path(c.path);
        path.makeAbsolute(OvPath(c.base));
        EXPECT_EQ(path.getPath(), c.expected);
    }
}

TEST(OvPathTest, PrependResolvesAFileNameAgainstADirectory)
{
    struct Case {
        const wchar_t* directory;
        const wchar_t* fileName;
        const wchar_t* expected;
    };
    // The object holds the directory and the argument is the file name, so the object itself turns
    // into the resolved path. An empty directory leaves "x.conf" relative, unlike append, which
    // treats an empty left side as the root.
    const Case cases[] = {
        {L"/etc/conf", L"inc.conf", L"/etc/conf/inc.conf"},
        {L"/etc/conf", L"/abs/x.conf", L"/abs/x.conf"},
        {L"/etc/conf", L"../x.conf", L"/etc/x.conf"},
        {L"", L"x.conf", L"x.conf"},
        {L"rel", L"./x.conf", L"rel/x.conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.directory) << " <- " << ovToOsString(c.fileName));
        OvPath dir(c.directory);
        dir.prepend(OvPath(c.fileName));
        EXPECT_EQ(dir.getPath(), c.expected);
    }
    // An absolute file name replaces the directory entirely, separator included.
    OvPath dir(L"/etc");
    dir.prepend(OvPath(OvString(L"\\abs\\x"), L'\\'));
    EXPECT_EQ(dir.getPath(), L"\\abs\\x");
    EXPECT_EQ(dir.getSeparator(), L'\\');
}

TEST(OvPathTest, ContainsComparesWholeComponentsExactly)
{
    struct Case {
        const wchar_t* outer;
        const wchar_t* inner;
        bool contains;
    };
    // A match must end at a component boundary, which keeps "/ov/1" from claiming "/ov/12/quota".
    // Case counts, a path contains itself, and the relative "a" does not contain "a/b".
    const Case cases[] = {
        {L"/a", L"/a", true},
        {L"/a", L"/a/b/c", true},
        {L"/", L"/x", true},
        {L"/a", L"/ab", false},
        {L"/a/b", L"/a", false},
        {L"/A", L"/a/b", false},
        {L"a", L"a/b", false},
        {L"/a", L"a/b", false},
        {L"/ov/1", L"/ov/1/quota", true},
        {L"/ov/1", L"/ov/12/quota", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.outer) << " contains " << ovToOsString(c.inner));
        EXPECT_EQ(OvPath(c.outer).contains(OvPath(c.inner)), c.contains);
    }
}

TEST(OvPathTest, ComparisonOrderingAndStream)
{
    EXPECT_EQ(OvPath(L"/a/./b"), OvPath(L"/a//b/"));
    EXPECT_NE(OvPath(L"/a"), OvPath(L"/b"));
    EXPECT_TRUE(OvPath(L"/a/b") == L"/a/b");
    // Raw text is compared as it stands, without normalising: the trailing slash makes it differ,
    // although a path built from the same text would be equal.
    EXPECT_TRUE(OvPath(L"/a/b") != L"/a/b/");
    EXPECT_FALSE(OvPath(L"/a/b") != L"/a/b");
    EXPECT_TRUE(OvPath() == static_cast<const wchar_t*>(nullptr));

    // The set relies on the ordering operator; here a path sorts before those below it.
    std::set<OvPath> ordered = {OvPath(L"/b"), OvPath(L"/a/z"), OvPath(L"/a")};
    auto it = ordered.begin();
    EXPECT_EQ(*it++, L"/a");
    EXPECT_EQ(*it++, L"/a/z");
    EXPECT_EQ(*it++, L"/b");

    std::wostringstream os;
    os << OvPath(L"/x/../y/z");
    EXPECT_EQ(os.str(), L"/y/z");
}

TEST(OvPathTest, BucketNumberIsTheComponentBelowTheBase)
{
    struct Case {
        const wchar_t* path;
        int bucket;
    };
    // The base must match from the start of the path, so "/x/ov/5/a" fails, and whatever follows
    // the bucket component is ignored. Zero, signs, blanks, leading zeros and values above
    // 2147483647 all give -1.
    const Case cases[] = {
        {L"/ov/7/quota", 7},
        {L"/ov/7", 7},
        {L"/ov/5/a/b/c", 5},
        {L"/ov/12x/a", -1},
        {L"/ov/007/a", -1},
        {L"/ov/+7/a", -1},
        {L"/ov/ 7/a", -1},
        {L"/ov", -1},
        {L"/", -1},
        {L"", -1},
        {L"/other/5/a", -1},
        {L"/x/ov/5/a", -1},
        {L"ov/5", -1},
        {L"/ov/0/a", -1},
        {L"/ov/abc", -1},
        {L"/ov/-3/a", -1},
        {L"/ov/2147483647/a", 2147483647},
        {L"/ov/2147483648/a", -1},
        {L"/ov/99999999999999999999999/a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "path " << ovToOsString(c.path));
        // Without an argument the base in force is used, which is "/ov" unless a source is
        // installed, so both calls must agree.
        EXPECT_EQ(OvPath(c.path).getBucketNumber(), c.bucket);
        EXPECT_EQ(OvPath(c.path).getBucketNumber(OvPath(L"/ov")), c.bucket);
    }
}

TEST(OvPathTest, BucketNumberIsDecimalDigitsOnly)
{
    using T = OvPath::BucketText;
    struct Case {
        const wchar_t* text;
        T result;
        int32_t bucket;
    };
    // The result tells why a text was refused. 4294967297 is 2^32 + 1 and would pass as bucket 1
    // if it were cut to 32 bits; the 23-digit number would overflow 64 bits as well.
    const Case cases[] = {
        {L"7", T::Valid, 7},
        {L"10", T::Valid, 10},
        {L"2147483647", T::Valid, 2147483647},
        {L"", T::NoDigits, -1},
        {L"-1", T::NoDigits, -1},
        {L"+7", T::NoDigits, -1},
        {L" 7", T::NoDigits, -1},
        {L"\x0667", T::NoDigits, -1}, // a digit of another script
        {L"7abc", T::ExtraChars, -1},
        {L"7 ", T::ExtraChars, -1},
        {L"0", T::Zero, -1},
        {L"007", T::LeadingZero, -1},
        {L"00", T::LeadingZero, -1},
        {L"2147483648", T::TooLarge, -1},
        {L"4294967297", T::TooLarge, -1},
        {L"99999999999999999999999", T::TooLarge, -1},
    };
    for (const Case& c : cases) {
        // Starts at 0, a value no row expects, so a refusal that left the output untouched would
        // be noticed.
        int32_t bucket = 0;
        EXPECT_EQ(OvPath::readBucketNumber(c.text, bucket), c.result) << ovToOsString(c.text);
        EXPECT_EQ(bucket, c.bucket) << ovToOsString(c.text);
    }
}

OvPath otherBase()
{
    return OvPath(L"/dom");
}

TEST(OvPathTest, BucketNumberFollowsTheInstalledBase)
{
    OvPath::setBaseDsIdSource(&otherBase);
    EXPECT_EQ(OvPath(L"/dom/3/x").getBucketNumber(), 3);
    EXPECT_EQ(OvPath(L"/ov/3/x").getBucketNumber(), -1);
    // Null brings "/ov" back. Without this the change would outlive the test and break other cases
    // that count on the default base.
    OvPath::setBaseDsIdSource(nullptr);
    EXPECT_EQ(OvPath(L"/dom/3/x").getBucketNumber(), -1);
    EXPECT_EQ(OvPath(L"/ov/3/x").getBucketNumber(), 3);
}

// Runs the body in dir and returns to the previous working directory after.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir)
    {
        char buf[4096];
        // If the current directory cannot be read, the root stands in, so the destructor still has
        // somewhere to return to.
        m_saved = getcwd(buf, sizeof buf) ? buf : "/";
        // The outcome is kept for ok() because the fatal gtest assertions cannot be used in a
        // constructor.
        m_ok = chdir(dir.c_str()) == 0;
    }
    ~WorkingDirectory() { EXPECT_EQ(chdir(m_saved.c_str()), 0); }
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok;
};

TEST(OvPathTest, FromWorkingDirectoryJoinsTheProcessDirectory)
{
    OvTempDir temp;
    // Far past 256 characters, so a fixed-size read would cut it.
    std::string deep = temp.path();
    // One level at a time, since mkdir does not create missing parents. The twelve names add 10 *
    // 32 + 2 * 33 = 386 characters to the temporary path.
    for (int i = 0; i < 12; ++i) {
        deep += "/directory_name_of_some_length_" + std::to_string(i);
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    ASSERT_GT(deep.size(), 400u);

    // Declared after temp and so destroyed first: the process has left the directory before temp's
    // destructor runs.
    WorkingDirectory cwd(deep);
    ASSERT_TRUE(cwd.ok());
    char real[8192];
    // The expected value is read back from the system and not taken from deep, as the two differ
    // when the temporary path goes through a symbolic link.
    ASSERT_NE(getcwd(real, sizeof real), nullptr);
    const OvString here = ovFromOsString(real);

    OvPath resolved = OvPath(L"a/../b/./c").fromWorkingDirectory();
    EXPECT_EQ(resolved.getPath(), here + L"/b/c");
    EXPECT_EQ(resolved.getSeparator(), L'/');
    EXPECT_TRUE(resolved.isAbsolute());

    // An empty path resolves to the directory itself, with no separator added at the end.
    EXPECT_EQ(OvPath().fromWorkingDirectory().getPath(), here);
    EXPECT_EQ(OvPath().getCurrentDirectory().getPath(), here);
}

TEST(OvPathTest, FromWorkingDirectoryKeepsThePathWhenTheDirectoryIsGone)
{
    OvTempDir temp;
    const std::string gone = temp.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    WorkingDirectory cwd(gone);
    ASSERT_TRUE(cwd.ok());
    // Linux lets a process remove its own empty working directory; from then on getcwd fails,
    // which is the condition under test.
    ASSERT_EQ(rmdir(gone.c_str()), 0);

    // Attached before the call, since the failure is reported through this logger while the path
    // is being resolved.
    OvTestLogCapture capture(ovGetLogger(L"framework.path"), 5);
    OvPath resolved = OvPath(L"x/y").fromWorkingDirectory();
    EXPECT_EQ(resolved.getPath(), L"x/y");
    EXPECT_FALSE(resolved.isAbsolute());
    EXPECT_TRUE(capture.contains(L"cannot read the working directory"));
}

} // namespace
