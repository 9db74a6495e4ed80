/*
 * Converts wide strings to the single-byte ANSI code page and back. The first test checks fixed
 * pairs, and the second sends the byte values 1 to 255 through both directions and expects the
 * same bytes again.
 */
#include "OvPlatformCodePage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(OvPlatformCodePageTest, OneBytePerUnitWithQuestionMarkForUnmappable)
{
    struct Case {
        std::wstring text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {L"", ""},
        {L"Passw0rd!", "Passw0rd!"},
        {L"caf\u00E9 \u00FF", "caf\xE9 \xFF"},
        {L"\u20AC\u2122\u0178", "\x80\x99\x9F"},
        {L"a\u0101b", "a?b"},                   // outside the code page
        {std::wstring{L'x', wchar_t(0xD83D), wchar_t(0xDE00)}, "x??"}, // surrogate pair: one '?' per unit
    };
    for (const Case& c : cases) {
        const std::string got = ovplatform::toAnsiCodePage(c.text);
        EXPECT_EQ(c.bytes, got);
        EXPECT_EQ(c.text.size(), got.size());
    }
}

TEST(OvPlatformCodePageTest, EveryByteRoundTrips)
{
    std::string all;
    // Byte b lands at index b - 1 because the loop starts at 1, so the euro sign of byte 0x80 is
    // looked up at index 127.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::wstring wide = ovplatform::fromAnsiCodePage(all);
    ASSERT_EQ(all.size(), wide.size());
    EXPECT_EQ(L'\u20AC', wide[0x80 - 1]);
    EXPECT_EQ(all, ovplatform::toAnsiCodePage(wide));
}
