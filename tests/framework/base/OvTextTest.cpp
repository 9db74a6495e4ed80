/*
 * Exercises the wide-string helpers for prefix tests, comparison, trimming, case folding, UTF-8
 * decoding and character replacement. Rows of inputs and expected results are run through one
 * helper at a time, and a scoped trace names the row that failed. Case folding of non-ASCII
 * letters by the lower-casing helpers depends on the character-type locale of the process, which
 * is global state, so the test that needs it switches the locale through a guard object that puts
 * the old one back.
 */
#include "OvTextUtil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// The prefix comes first and the text second. A prefix longer than the text fails without reading
// past its end ("ab" against "a"), and an empty prefix matches any text here, the empty one
// included.
TEST(OvTextTest, StartsWith)
{
    struct Case {
        const wchar_t* prefix;
        const wchar_t* text;
        bool caseSensitive;
        bool expected;
    };
    const Case cases[] = {
        {L"abc", L"ABCD", false, true},
        {L"abc", L"ABCD", true, false},
        {L"abc", L"abcd", true, true},
        {L"abcde", L"abc", false, false},
        {L"abcde", L"abc", true, false},
        {L"", L"x", true, true},
        {L"", L"", false, true},
        {L"ab", L"ab", false, true},
        {L"ab", L"a", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.prefix) << " / " << ovToOsString(c.text) << " cs "
                                        << c.caseSensitive);
        EXPECT_EQ(startsWith(c.prefix, c.text, c.caseSensitive), c.expected);
    }
}

TEST(OvTextTest, ComparePrefixAndCompareNoCase)
{
    struct PrefixCase {
        size_t count;
        const wchar_t* text;
        const wchar_t* other;
        int sign;
    };
    // The count limits the second string, not the first: with count 2, "abc" is compared whole
    // against "ab" and sorts after it, hence 1. A count beyond the length of the other string,
    // such as 10 for "abc", just takes all of it. Case matters, so "ABC" sorts before "abc".
    const PrefixCase prefixes[] = {
        {3, L"abc", L"abcdef", 0},
        {3, L"abd", L"abcdef", 1},
        {3, L"abb", L"abcdef", -1},
        {10, L"abc", L"abc", 0},
        {2, L"abc", L"abcdef", 1},
        {0, L"", L"x", 0},
        {3, L"ABC", L"abc", -1},
    };
    for (const PrefixCase& c : prefixes) {
        SCOPED_TRACE(testing::Message() << c.count << " " << ovToOsString(c.text) << " " << ovToOsString(c.other));
        const int r = comparePrefix(c.count, c.text, c.other);
        // Reduces the result to -1, 0 or 1, so the helper may return any magnitude: -32 becomes 0
        // - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }

    struct NoCaseCase {
        const wchar_t* text;
        size_t position;
        size_t count;
        const wchar_t* other;
        int sign;
    };
    // Here position and count select a piece of the first string, and the count bounds the other
    // one too: "abcd" with count 2 equals "ABxx" because just "ab" is compared on both sides. A
    // position past the end acts as empty text, equal to "" and before "a", rather than failing.
    const NoCaseCase nocases[] = {
        {L"xxHELLO", 2, 5, L"hello", 0},
        {L"abc", 0, 3, L"ABD", -1},
        {L"ABD", 0, 3, L"abc", 1},
        {L"ab", 0, 3, L"abc", -1},
        {L"abcd", 0, 2, L"ABxx", 0},
        {L"ab", 5, 1, L"", 0},
        {L"ab", 5, 1, L"a", -1},
        // Lower-cased before comparing: "_" (0x5F) sorts after "A" but before "a".
        {L"_", 0, 1, L"A", -1},
    };
    for (const NoCaseCase& c : nocases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.text) << "@" << c.position << " vs "
                                        << ovToOsString(c.other));
        const int r = compareNoCase(c.text, c.position, c.count, c.other);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

// The result is compared directly, so this helper must return exactly -1, 0 or 1. It folds to
// upper case while compareNoCase folds to lower case, which gives "_" opposite places relative to
// the letter A; swapping one helper for the other would change sort orders.
TEST(OvTextTest, CompareStrings)
{
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        bool caseSensitive;
        int expected;
    };
    const Case cases[] = {
        {L"abc", L"ABC", false, 0},
        {L"abc", L"ABC", true, 1},
        {L"a", L"b", true, -1},
        {L"b", L"A", false, 1},
        {L"ab", L"abc", false, -1},
        {L"", L"", true, 0},
        // Upper-cased by the system's tables, not only ASCII.
        {L"\u00e9t\u00e9", L"\u00c9T\u00c9", false, 0},
        {L"\u0444", L"\u0424", false, 0},
        // Upper-casing first: "_" (0x5F) sorts after "A" (0x41).
        {L"_", L"a", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ovToOsString(c.first) << " vs " << ovToOsString(c.second) << " cs "
                                        << c.caseSensitive);
        EXPECT_EQ(compareStrings(c.first, c.second, c.caseSensitive), c.expected);
    }
}

TEST(OvTextTest, TrimWhitespace)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* trimmed;
    };
    const Case cases[] = {
        {L" \t\r\n \n", L""},
        {L"", L""},
        {L" a b\r\n", L"a b"},
        {L"x", L"x"},
        {L"\tx\t", L"x"},
        // Only blank, line feed, tab and carriage return count.
        {L"\va\f", L"\va\f"},
        {L"\u00a0a", L"\u00a0a"},
    };
    for (const Case& c : cases) {
        OvString text = c.text;
        // Trimming edits the string in place and returns a reference to that same object, so the
        // addresses must agree. This call also does the trimming that the next check looks at.
        EXPECT_EQ(&trimWhitespace(text), &text);
        EXPECT_EQ(text, c.trimmed);
    }
}

// Sets the process character-type locale for the test and restores it.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name)
    {
        // A null name only queries the current locale. The returned text belongs to the C library
        // and a later setlocale call may overwrite it, so it is copied into m_saved before the
        // locale is changed.
        const char* old = std::setlocale(LC_CTYPE, nullptr);
        m_saved = old ? old : "C";
        m_ok = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    // Correct even when the constructor's request was refused: a failed setlocale leaves the
    // locale as it was, and this sets the same one again.
    ~ProcessLocale() { std::setlocale(LC_CTYPE, m_saved.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok;
};

TEST(OvTextTest, CaseFoldingFollowsTheProcessLocale)
{
    ProcessLocale unicode("C.UTF-8");
    // Without this locale the non-ASCII expectations below mean nothing, so the test stops here;
    // the guard's destructor still runs.
    ASSERT_TRUE(unicode.ok());

    OvString text = L"ABC d\u00c9F \u0424";
    text += static_cast<wchar_t>(0xD83D); // a surrogate pair stays as it is
    text += static_cast<wchar_t>(0xDE00);
    toLowerInPlace(text);
    OvString expected = L"abc d\u00e9f \u0444";
    expected += static_cast<wchar_t>(0xD83D);
    expected += static_cast<wchar_t>(0xDE00);
    EXPECT_EQ(text, expected);

    EXPECT_TRUE(startsWith(L"\u00e9t\u00e9", L"\u00c9T\u00c9 x", false));
    EXPECT_EQ(compareNoCase(L"\u00c9", 0, 1, L"\u00e9"), 0);
}

TEST(OvTextTest, Utf8StringToWide)
{
    struct Case {
        std::string bytes;
        OvString text;
    };
    // The last literal is split in two because a hex escape takes every hex digit that follows:
    // unsplit, "c" and "d" would become part of the \xFF escape.
    const Case cases[] = {
        {"plain", L"plain"},
        {"h\xC3\xA9llo", L"h\u00e9llo"},
        {"\xE2\x82\xAC 5", L"\u20ac 5"},
        {"", L""},
        // Decoding stops at an invalid lead byte.
        {"ab\xFF" "cd", L"ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8StringToWide(c.bytes), c.text);
        EXPECT_EQ(utf8StringToWide(c.bytes.c_str()), c.text);
    }
    // The cast selects the pointer overload; a null pointer gives empty text instead of a crash.
    EXPECT_EQ(utf8StringToWide(static_cast<const char*>(nullptr)), L"");
}

TEST(OvTextTest, ReplaceChar)
{
    OvString text = L"a\\b\\\\c";
    replaceChar(text, L'\\', L'/');
    EXPECT_EQ(text, L"a/b//c");
    // A character that does not occur leaves the text unchanged.
    replaceChar(text, L'x', L'y');
    EXPECT_EQ(text, L"a/b//c");
}

} // namespace
