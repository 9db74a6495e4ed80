/*
 * Converts between wide strings and Windows-1252, one unit to one byte, with a single table for
 * both directions: decoding indexes it, encoding searches it.
 */
#include "OvPlatformCodePage.h"

namespace ovplatform {
namespace {

// Windows-1252 bytes 0x80..0x9F; the other bytes equal their Latin-1 code point.
const wchar_t kHighTable[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Units that equal their own byte return at once. 0x20AC matches entry 0 and gives 0x80; a unit
// without an entry, such as 0x0085, becomes '?'.
char toByte(wchar_t unit)
{
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<char>(unit);
    for (int i = 0; i < 32; ++i) {
        if (kHighTable[i] == unit)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

uint32_t ansiCodePage()
{
    return 1252;
}

std::string toAnsiCodePage(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t unit : text)
        out.push_back(toByte(unit));
    return out;
}

std::wstring fromAnsiCodePage(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, byte 0x93 would be negative; unsigned, it picks entry 19, 0x201C.
        const unsigned char b = static_cast<unsigned char>(c);
        out.push_back(b >= 0x80 && b < 0xA0 ? kHighTable[b - 0x80] : static_cast<wchar_t>(b));
    }
    return out;
}

} // namespace ovplatform
