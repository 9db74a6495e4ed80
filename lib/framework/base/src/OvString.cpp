/*
 * Converts between wide text held as UTF-16 units and the UTF-8 bytes used for operating system
 * strings. Going out, surrogate pairs are joined into one code point before encoding; coming in,
 * one sequence decoder serves both the lenient path, which substitutes U+FFFD, and the strict
 * path, which rejects the whole input. The functions share no state.
 */
#include "OvString.h"

#include <cstring>

namespace {

void appendUtf8(std::string& out, unsigned long cp)
{
    // The ranges pick the shortest form: U+20AC falls in the third and becomes E2 82 AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string toOs(const wchar_t* p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // Keeps just the 16-bit unit, whatever the width or signedness of wchar_t.
        unsigned long c = static_cast<unsigned long>(p[i]) & 0xFFFF;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
            unsigned long lo = static_cast<unsigned long>(p[i + 1]) & 0xFFFF;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                // The extra ++i consumes the low half.
                appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate that reaches this point has no partner, and UTF-8 has no valid form for it.
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

void appendUnit(OvString& out, unsigned long cp)
{
    // The reverse split: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (cp >> 10));
        out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<wchar_t>(cp);
    }
}

// Decodes the standard UTF-8 sequence at p[i] (n bytes in all) into cp;
// returns its length, or 0 when it is malformed: a bad lead or continuation
// byte, cut short by the end, overlong, an encoded surrogate or above
// U+10FFFF. Never reads past p[n - 1].
size_t decodeOsSequence(const unsigned char* p, size_t n, size_t i, unsigned long& cp)
{
    const unsigned char b = p[i];
    size_t len;
    if (b < 0x80) { cp = b; return 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
    else return 0;
    if (len > n - i)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Indexed by length, the smallest code point that needs it. C0 AF decodes to 0x2F, below 0x80,
    // and is refused as overlong.
    static const unsigned long minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

OvString fromOs(const unsigned char* p, size_t n)
{
    OvString out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        unsigned long cp;
        const size_t len = decodeOsSequence(p, n, i, cp);
        if (len == 0) {
            out += static_cast<wchar_t>(0xFFFD);
            // A sequence cut short by the end is one replacement, not one
            // per remaining byte.
            const unsigned char b = p[i];
            const size_t want = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC0 && b < 0xE0 ? 2 : 1;
            if (want > n - i)
                break;
            // Resuming at the next byte lets decoding pick up again: 80 80 41 yields two
            // replacements and then "A".
            ++i;
            continue;
        }
        appendUnit(out, cp);
        i += len;
    }
    return out;
}

} // namespace

std::string ovToOsString(const OvString& text) { return toOs(text.data(), text.size()); }
std::string ovToOsString(const wchar_t* text) { return text ? toOs(text, std::wcslen(text)) : std::string(); }

OvString ovFromOsString(const std::string& text)
{
    return fromOs(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

OvString ovFromOsString(const char* text)
{
    return text ? fromOs(reinterpret_cast<const unsigned char*>(text), std::strlen(text)) : OvString();
}

// Decodes into a local string and swaps it in at the end, so out keeps its old content when any
// sequence is malformed.
bool ovFromOsStringStrict(const char* bytes, size_t n, OvString& out)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    OvString text;
    text.reserve(n);
    for (size_t i = 0; i < n;) {
        unsigned long cp;
        const size_t len = decodeOsSequence(p, n, i, cp);
        if (len == 0)
            return false;
        appendUnit(text, cp);
        i += len;
    }
    out.swap(text);
    return true;
}

// Maps each byte to the unit of the same value, with no UTF-8 decoding: byte E9 becomes U+00E9.
// Null gives empty text.
OvString ovWiden(const char* text)
{
    OvString out;
    if (!text)
        return out;
    for (const char* p = text; *p; ++p)
        out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
}
