/*
 * Tests the free path functions that work on plain strings, with backslash as the default
 * separator and an explicit one where a caller needs '/'. They cut, join and compare text as
 * given, without the normal form of the path class, and write their results into an output string
 * supplied by the caller. The tables concentrate on component boundaries, letter case, and output
 * strings that are also inputs. The last case covers the conversion of long Windows paths to
 * extended form.
 */
#include "OvPathUtil.h"

#include <gtest/gtest.h>

namespace {

TEST(OvPathUtilTest, ParentNameAndExtension)
{
    struct Case {
        const wchar_t* path;
        bool hasParent;
        const wchar_t* parent;
        const wchar_t* name;
        bool hasExtension;
        const wchar_t* extension;
    };
    // Both slashes count as separators here, and the last one splits the path. "\a" has a parent
    // that is empty text, which differs from having none; a trailing separator, as in "C:\a\",
    // yields neither parent nor name.
    const Case cases[] = {
        {L"C:\\a\\b.txt", true, L"C:\\a", L"b.txt", true, L".txt"},
        {L"C:/a/b", true, L"C:/a", L"b", false, L""},
        {L"a\\b/c.x.y", true, L"a\\b", L"c.x.y", true, L".y"},
        {L"C:\\d.x\\file", true, L"C:\\d.x", L"file", false, L""},
        {L"name", false, L"", L"name", false, L""},
        {L"name.ext", false, L"", L"name.ext", true, L".ext"},
        {L"C:\\a\\", false, L"", L"", false, L""},
        {L"\\a", true, L"", L"a", false, L""},
        {L"a\\.rc", true, L"a", L".rc", true, L".rc"},
        {L"", false, L"", L"", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "path " << ovToOsString(c.path));
        // Filled beforehand so that a function returning false without clearing its output is
        // caught.
        OvString out = L"stale";
        EXPECT_EQ(getParentPath(c.path, out), c.hasParent);
        EXPECT_EQ(out, c.parent);
        out = L"stale";
        getFileName(c.path, out);
        EXPECT_EQ(out, c.name);
        out = L"stale";
        EXPECT_EQ(getFileExtension(c.path, out), c.hasExtension);
        EXPECT_EQ(out, c.extension);
    }
}

TEST(OvPathUtilTest, JoinAndRelativePath)
{
    struct JoinCase {
        const wchar_t* directory;
        const wchar_t* name;
        const wchar_t* joined;
    };
    // A separator goes in when both sides have text and the directory does not already end in one:
    // "C:\" + "b" stays "C:\b".
    const JoinCase joins[] = {
        {L"C:\\a", L"b", L"C:\\a\\b"},
        {L"C:\\", L"b", L"C:\\b"},
        {L"", L"b", L"b"},
        {L"C:\\a", L"", L"C:\\a"},
        {L"C:\\a", L"b\\c", L"C:\\a\\b\\c"},
    };
    for (const JoinCase& c : joins) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.directory) << " + " << ovToOsString(c.name));
        OvString out;
        joinPath(c.directory, c.name, out);
        EXPECT_EQ(out, c.joined);
    }
    // The output may be one of the inputs.
    OvString dir = L"C:\\a";
    joinPath(dir, L"b", dir);
    EXPECT_EQ(dir, L"C:\\a\\b");

    struct RelativeCase {
        const wchar_t* base;
        const wchar_t* path;
        const wchar_t* relative;
    };
    // The base and the separator behind it are removed. The path equal to its base gives empty
    // text, with or without a trailing separator, and an empty base returns the path whole.
    const RelativeCase relatives[] = {
        {L"C:\\a", L"C:\\a\\b\\c", L"b\\c"},
        {L"C:\\", L"C:\\b", L"b"},
        {L"C:\\a", L"C:\\a", L""},
        {L"C:\\a", L"C:\\a\\", L""},
        {L"", L"x\\y", L"x\\y"},
    };
    for (const RelativeCase& c : relatives) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.path) << " below " << ovToOsString(c.base));
        OvString out = L"stale";
        getRelativePath(c.base, c.path, out);
        EXPECT_EQ(out, c.relative);
    }
}

TEST(OvPathUtilTest, PathPrefixEndsAtAComponentBoundary)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* prefix;
        wchar_t separator;
        bool caseSensitive;
        bool expected;
    };
    // After the prefix, the path must end or continue with the given separator, unless the prefix
    // ends in one itself or is empty. "C:\a" is therefore no prefix of "C:\ab", nor "/a" of "/a\b"
    // when '/' separates.
    const Case cases[] = {
        {L"C:\\a\\b", L"C:\\a", L'\\', true, true},
        {L"C:\\a", L"C:\\a", L'\\', true, true},
        {L"C:\\ab", L"C:\\a", L'\\', true, false},
        {L"C:\\a", L"C:\\a\\b", L'\\', true, false},
        {L"C:\\b", L"C:\\", L'\\', true, true},
        {L"x", L"", L'\\', true, true},
        {L"C:\\A\\b", L"c:\\a", L'\\', false, true},
        {L"C:\\A\\b", L"c:\\a", L'\\', true, false},
        {L"/a/b", L"/a", L'/', true, true},
        {L"/a\\b", L"/a", L'/', true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.prefix) << " prefix of " << ovToOsString(c.path));
        EXPECT_EQ(isPathPrefix(c.path, c.prefix, c.separator, c.caseSensitive), c.expected);
    }
}

TEST(OvPathUtilTest, PathRelationIgnoresCase)
{
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        int relation;
    };
    // The result names which argument lies below the other, so swapping them swaps the constant.
    // Sharing leading letters is not enough: "C:\ab" and "C:\a" are unrelated.
    const Case cases[] = {
        {L"C:\\A", L"c:\\a\\b", kSecondBelowFirst},
        {L"C:\\A\\B", L"C:\\a", kFirstBelowSecond},
        {L"C:\\ab", L"C:\\a", kPathsUnrelated},
        {L"C:\\a", L"C:\\ab", kPathsUnrelated},
        {L"C:\\Dir", L"c:\\dIR", kPathsEqual},
        {L"C:\\a", L"D:\\a", kPathsUnrelated},
        {L"C:\\", L"C:\\x\\y", kSecondBelowFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.first) << " vs " << ovToOsString(c.second));
        EXPECT_EQ(getPathRelation(c.first, c.second), c.relation);
    }
}

TEST(OvPathUtilTest, SeparatorFormsWorkOnSlashPaths)
{
    // Local paths on this system are '/'-separated; with '\\' as separator
    // "/DOCS/A" would be one component and a prefix of "/DOCS/AB".
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        int relation;
    };
    const Case cases[] = {
        {L"/DOCS/AB", L"/DOCS/A", kPathsUnrelated},
        {L"/docs", L"/DOCS/A", kSecondBelowFirst},
        {L"/DOCS/A/b", L"/docs/a", kFirstBelowSecond},
        {L"/", L"/x/y", kSecondBelowFirst},
        {L"/DOCS", L"/docs", kPathsEqual},
        {L"/a\\b", L"/a", kPathsUnrelated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.first) << " vs " << ovToOsString(c.second));
        EXPECT_EQ(getPathRelation(c.first, c.second, L'/'), c.relation);
    }
    // The backslash form is unchanged for its callers.
    EXPECT_EQ(getPathRelation(L"/DOCS/AB", L"/DOCS/A"), kPathsUnrelated);
    EXPECT_EQ(getPathRelation(L"C:\\DOCS\\AB", L"C:\\DOCS"), kFirstBelowSecond);
    // With the default backslash, the '/' after the common part is an ordinary character and marks
    // no boundary, so the paths are unrelated.
    EXPECT_EQ(getPathRelation(L"/DOCS/AB", L"/DOCS"), kPathsUnrelated);

    struct JoinCase {
        const wchar_t* directory;
        const wchar_t* name;
        const wchar_t* joined;
    };
    // Under '/', a trailing backslash is part of the name, so "/home\" still gets a slash before
    // "b".
    const JoinCase joins[] = {
        {L"/home/a", L"b", L"/home/a/b"},
        {L"/", L"b", L"/b"},
        {L"/home/a", L"", L"/home/a"},
        {L"", L"b", L"b"},
        {L"/home\\", L"b", L"/home\\/b"},
    };
    for (const JoinCase& c : joins) {
        OvString out;
        joinPath(c.directory, c.name, out, L'/');
        EXPECT_EQ(out, c.joined);
    }
}

TEST(OvPathUtilTest, SameParentAndDrive)
{
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    };
    // The directory parts are compared with case, while the kind of slash before the name does not
    // matter: "x/a" and "x\b" match. Names directly below a leading backslash are reported as not
    // sharing a parent.
    const Case cases[] = {
        {L"a", L"b", true},
        {L"x\\a", L"x\\b", true},
        {L"x/a", L"x\\b", true},
        {L"C:\\x\\a", L"C:\\x\\b", true},
        {L"x\\a", L"X\\b", false},
        {L"x\\a", L"y\\a", false},
        {L"x\\y\\a", L"x\\b", false},
        {L"\\a", L"\\b", false},
        {L"a", L"x\\a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.a) << " and " << ovToOsString(c.b));
        EXPECT_EQ(haveSameParent(c.a, c.b), c.same);
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(haveSameParent(c.b, c.a), c.same);
    }

    EXPECT_TRUE(isDriveOnly(L"C:"));
    EXPECT_FALSE(isDriveOnly(L"C:\\"));
    EXPECT_FALSE(isDriveOnly(L"C"));
    EXPECT_FALSE(isDriveOnly(L"CD"));
    EXPECT_FALSE(isDriveOnly(L""));
}

// A path of exactly length characters, with "/" separators.
OvString pathOfLength(size_t length)
{
    // Places a '/' at index 9, 19, 29 and so on, then overwrites the last character so the path
    // cannot end in a separator. A length below 3 still yields three characters.
    OvString path = L"C:/";
    while (path.size() < length)
        path += (path.size() % 10 == 9) ? L'/' : L'd';
    path.back() = L'f';
    return path;
}

TEST(OvPathUtilTest, LongPathForm)
{
    // The shortest length that is converted; 247 passes through untouched. Windows does not
    // translate '/' in extended paths, so the expected text has backslashes throughout.
    OvString backslashed248 = pathOfLength(248);
    for (wchar_t& c : backslashed248)
        if (c == L'/')
            c = L'\\';
    // 4 prefix characters plus 296 make 300, well over the limit, so an unwanted second prefix
    // would show.
    const OvString prefixed300 = L"\\\\?\\" + pathOfLength(296);
    OvString prefixed300Converted = prefixed300;
    for (size_t i = 4; i < prefixed300Converted.size(); ++i)
        if (prefixed300Converted[i] == L'/')
            prefixed300Converted[i] = L'\\';

    struct Case {
        OvString path;
        OvString expected;
        bool unchanged;
    };
    // A bare "C:" gains a backslash whatever its length, because on Windows it means the current
    // directory of that drive and not its root. Short paths keep their forward slashes.
    const Case cases[] = {
        {pathOfLength(247), pathOfLength(247), true},
        {pathOfLength(248), L"\\\\?\\" + backslashed248, false},
        // Already in extended form: no second prefix, but separators still fixed.
        {prefixed300, prefixed300Converted, false},
        {L"C:", L"C:\\", false},
        {L"C:\\", L"C:\\", true},
        {L"C:/short/path", L"C:/short/path", true},
        {L"", L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.path.size());
        OvString scratch = L"stale";
        // The returned reference is either the path itself or scratch, so it is valid only as long
        // as both strings live and stay unmodified.
        const OvString& result = toLongPath(c.path, scratch);
        EXPECT_EQ(result, c.expected);
        // An unchanged path is handed through without a copy.
        EXPECT_EQ(&result == &c.path, c.unchanged);

        OvString inPlace = c.path;
        convertToLongPath(inPlace);
        EXPECT_EQ(inPlace, c.expected);

        // Path and scratch may be the same string.
        OvString same = c.path;
        // With one string in both roles, the conversion must not overwrite scratch before it has
        // read the path.
        EXPECT_EQ(toLongPath(same, same), c.expected);
    }
}

} // namespace
