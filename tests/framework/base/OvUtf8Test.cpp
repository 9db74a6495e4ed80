/*
 * Covers two families of UTF-8 conversion that treat unusual input differently. The codec
 * functions work on single 16-bit units, encode surrogate halves separately and stop at a bad
 * sequence. The operating-system string decoders follow the standard form: one puts U+FFFD in
 * place of malformed bytes, the strict one refuses the whole input. The expected results pin these
 * differences down, so the two families can't be exchanged for each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OvString.h"
#include "OvUtf8.h"

namespace {

// Takes ints because values above 0x7F do not fit a signed char inside braces. Zero bytes are
// kept, as the string is built by length.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

} // namespace

TEST(OvUtf8Test, EncodesEachUnitInOneToThreeBytes)
{
    struct Case {
        wchar_t c;
        std::string expected;
    };
    // The rows sit on both sides of each length change: 0x7F and 0x80, 0x7FF and 0x800. For 0xE9
    // the upper bits give 0xC0 + 3 = 0xC3 and the low six bits 0x80 + 0x29 = 0xA9.
    const std::vector<Case> table = {
        {L'A', bytes({0x41})},
        {0x7F, bytes({0x7F})},
        {0x80, bytes({0xC2, 0x80})},
        {0xE9, bytes({0xC3, 0xA9})},
        {0x7FF, bytes({0xDF, 0xBF})},
        {0x800, bytes({0xE0, 0xA0, 0x80})},
        {0x20AC, bytes({0xE2, 0x82, 0xAC})},
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
        // A surrogate half is encoded by itself, never combined.
        {0xD83D, bytes({0xED, 0xA0, 0xBD})},
    };
    for (const Case& c : table) {
        // Three bytes are the most one unit needs. No terminator is written or expected; the
        // returned count gives the length.
        char out[3] = {};
        const int n = utf8Encode(c.c, out);
        EXPECT_EQ(std::string(out, n), c.expected) << std::hex << int(c.c);
        EXPECT_EQ(utf8Length(c.c), n);
        wchar_t back = 0;
        EXPECT_EQ(utf8Decode(out, back), n);
        EXPECT_EQ(back, c.c);
    }
}

TEST(OvUtf8Test, SurrogatePairRoundTripsAsTwoThreeByteSequences)
{
    const OvString text = {L'x', wchar_t(0xD83D), wchar_t(0xDE00), L'y'};
    const std::string utf8 = wideStringToUtf8(text);
    // 1 + 3 + 3 + 1 bytes: each half takes three, where standard UTF-8 would use four for the
    // pair.
    EXPECT_EQ(utf8.size(), 8u);
    EXPECT_EQ(utf8ToWide(utf8), text);
}

TEST(OvUtf8Test, DecodesFourByteSequenceDroppingPlaneAndRejectsF8Lead)
{
    // U+1F600 as standard UTF-8: the plane bits are lost, the low 16 remain.
    const std::string grin = bytes({0xF0, 0x9F, 0x98, 0x80});
    wchar_t c = 0;
    // All four bytes are consumed although the value does not fit: 0x1F000 + 0x600 = 0x1F600, cut
    // to 0xF600.
    EXPECT_EQ(utf8Decode(grin.data(), c), 4);
    EXPECT_EQ(c, wchar_t(0xF600));

    wchar_t untouched = L'z';
    // A return of 0 signals an invalid lead byte, and the output character must then stay as it
    // was. A caller that advances by the result has to test for 0 or it will never move on.
    EXPECT_EQ(utf8Decode(bytes({0xF8, 0x80, 0x80, 0x80, 0x80}).data(), untouched), 0);
    EXPECT_EQ(untouched, L'z');
    EXPECT_EQ(utf8SequenceLength(0xFF), 0);
}

TEST(OvUtf8Test, FromUtf8StopsAtInvalidLeadCutShortSequenceOrZero)
{
    struct Case {
        const char* name;
        std::string input; // NUL appended by c_str()
        OvString expected;
    };
    // Text decoded before the stopping point is kept. A sequence cut by the terminator is dropped
    // whole, since the NUL is no continuation byte. C0 80 decodes to zero, which ends the text, so
    // the "B" after it is lost.
    const std::vector<Case> table = {
        {"invalid lead", bytes({0x41, 0xF8, 0x42}), L"A"},
        {"two-byte cut by NUL", bytes({0x41, 0xC3}), L"A"},
        {"three-byte cut by NUL", bytes({0x41, 0xE2, 0x82}), L"A"},
        {"overlong zero ends text", bytes({0x41, 0xC0, 0x80, 0x42}), L"A"},
        {"empty", std::string(), L""},
        {"mixed", bytes({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}), OvString(L"a\u00e9\u20ac")},
    };
    for (const Case& c : table) {
        // Old content shows that the output is replaced, also when the result is empty.
        OvString out = L"stale";
        fromUtf8(c.input.c_str(), out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(OvUtf8Test, ToUtf8ReplacesOutput)
{
    std::string out = "old";
    toUtf8(OvString(L"\u00e9t\u00e9"), out);
    EXPECT_EQ(out, bytes({0xC3, 0xA9, 0x74, 0xC3, 0xA9}));
    toUtf8(L"", out);
    EXPECT_TRUE(out.empty());
}

TEST(OvUtf8Test, EncodedStringSizeCountsCompactPrefix)
{
    struct Case {
        OvString text;
        uint32_t serialised;
        uint32_t utf8;
    };
    // The first number is the second plus a length prefix that grows with the text: 252 + 1 = 253,
    // 253 + 3 = 256, 90000 + 5 = 90005. The prefix depends on the UTF-8 size, not on the character
    // count: 30000 characters of three bytes each make 90000.
    const std::vector<Case> table = {
        {L"", 1, 0},
        {OvString(L"\u00e9"), 3, 2},
        {OvString(252, L'a'), 253, 252},
        {OvString(253, L'a'), 256, 253},
        {OvString(30000, wchar_t(0x4E2D)), 90005, 90000},
    };
    for (const Case& c : table) {
        const auto size = getEncodedStringSize(c.text);
        EXPECT_EQ(size.first, c.serialised) << c.text.size();
        EXPECT_EQ(size.second, c.utf8) << c.text.size();
    }
}

TEST(OvUtf8Test, OsStringDecoderRefusesOverlongAndOutOfRangeSequences)
{
    // Each refused sequence becomes one U+FFFD for its lead byte and decoding
    // goes on after it; an overlong form must never decode to the character
    // it disguises (C0 AF would otherwise be "/", a path separator).
    struct Case {
        const char* name;
        std::string input;
        OvString expected;
    };
    const OvString bad(1, wchar_t(0xFFFD));
    // The continuation bytes left behind by a refused lead are malformed on their own, so C0 AF
    // gives two replacements and F4 90 80 80 gives four. A sequence cut off by the end of the
    // input differs: E2 82 gives a single one. A valid four-byte form becomes a surrogate pair:
    // 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200
    // give DE00.
    const std::vector<Case> table = {
        {"overlong slash, two bytes", bytes({0x61, 0xC0, 0xAF, 0x62}), L"a" + bad + bad + L"b"},
        {"overlong slash, three bytes", bytes({0xE0, 0x80, 0xAF}), bad + bad + bad},
        {"overlong slash, four bytes", bytes({0xF0, 0x80, 0x80, 0xAF}), bad + bad + bad + bad},
        {"overlong at the two-byte top", bytes({0xC1, 0xBF}), bad + bad},
        {"overlong zero", bytes({0xC0, 0x80}), bad + bad},
        {"surrogate half", bytes({0xED, 0xA0, 0x80}), bad + bad + bad},
        {"above the last plane", bytes({0xF4, 0x90, 0x80, 0x80}), bad + bad + bad + bad},
        {"cut short at the end", bytes({0x61, 0xE2, 0x82}), L"a" + bad},
        {"shortest two-byte form", bytes({0xC2, 0x80}), OvString(1, wchar_t(0x80))},
        {"shortest three-byte form", bytes({0xE0, 0xA0, 0x80}), OvString(1, wchar_t(0x800))},
        {"supplementary plane", bytes({0xF0, 0x9F, 0x98, 0x80}), OvString{wchar_t(0xD83D), wchar_t(0xDE00)}},
    };
    for (const Case& c : table)
        EXPECT_EQ(c.expected, ovFromOsString(c.input)) << c.name;
}

TEST(OvUtf8Test, StrictOsStringDecoderRefusesAnyMalformedSequenceWhole)
{
    // A name that is not valid UTF-8 must never become text with U+FFFD in it
    // (two different names would become one key), so the strict form refuses
    // the whole input and leaves the output as it was.
    struct Case {
        const char* name;
        std::string input;
        bool ok;
        OvString expected;
    };
    const std::vector<Case> table = {
        {"ascii", "abc", true, L"abc"},
        {"empty", "", true, L""},
        {"two and three bytes", bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC}), true, OvString{wchar_t(0xE9), wchar_t(0x20AC)}},
        {"four bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), true, OvString{wchar_t(0xD83D), wchar_t(0xDE00)}},
        {"last plane's last", bytes({0xF4, 0x8F, 0xBF, 0xBF}), true, OvString{wchar_t(0xDBFF), wchar_t(0xDFFF)}},
        {"FF byte", bytes({0x61, 0xFF}), false, L""},
        {"lone continuation", bytes({0x80}), false, L""},
        {"truncated", bytes({0x61, 0xE2, 0x82}), false, L""},
        {"bad continuation", bytes({0xC3, 0x41}), false, L""},
        {"overlong slash", bytes({0xC0, 0xAF}), false, L""},
        {"encoded surrogate", bytes({0xED, 0xA0, 0x80}), false, L""},
        {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), false, L""},
    };
    for (const Case& c : table) {
        // Preset so that a refusal which had already written part of its result would be noticed.
        OvString out = L"untouched";
        EXPECT_EQ(c.ok, ovFromOsStringStrict(c.input.data(), c.input.size(), out)) << c.name;
        EXPECT_EQ(c.ok ? c.expected : OvString(L"untouched"), out) << c.name;
    }
    // The length bounds the read: a NUL inside is a character, and bytes
    // past the length are never looked at.
    const char withTail[] = {'a', '\0', 'b', char(0xFF)};
    OvString out;
    // The 0xFF after the third byte would make the strict decoder refuse, so success shows that it
    // was not read.
    ASSERT_TRUE(ovFromOsStringStrict(withTail, 3, out));
    EXPECT_EQ(out, OvString({L'a', L'\0', L'b'}));
}
