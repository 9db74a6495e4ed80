#include "OvUtf8.h"

#include <cstring>

#include "OvCompactInt.h"

int utf8Encode(wchar_t c, char* out)
{
    // Only the 16-bit unit is encoded: OvString never holds more, and the wire
    // form is at most 3 bytes a character.
    const uint32_t u = static_cast<uint32_t>(c) & 0xFFFF;
    if (u <= 0x7F) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u <= 0x7FF) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | ((u >> 12) & 0x0F));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

int utf8Length(wchar_t c)
{
    const uint32_t u = static_cast<uint32_t>(c) & 0xFFFF;
    return u <= 0x7F ? 1 : u <= 0x7FF ? 2 : 3;
}

int utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (!(lead & 0x20))
        return 2;
    if (!(lead & 0x10))
        return 3;
    if (!(lead & 0x08))
        return 4;
    return 0;
}

int utf8Decode(const char* bytes, wchar_t& out)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    const int n = utf8SequenceLength(b[0]);
    switch (n) {
    case 1:
        out = static_cast<wchar_t>(b[0]);
        break;
    case 2:
        out = static_cast<wchar_t>(((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
        break;
    case 3:
        out = static_cast<wchar_t>(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
        break;
    case 4:
        out = static_cast<wchar_t>(((b[1] & 0x0F) << 12) | ((b[2] & 0x3F) << 6) | (b[3] & 0x3F));
        break;
    default:
        break;
    }
    return n;
}

void toUtf8(const wchar_t* text, std::string& out)
{
    out.clear();
    char seq[3];
    for (const wchar_t* p = text; *p; ++p)
        out.append(seq, static_cast<size_t>(utf8Encode(*p, seq)));
}

void toUtf8(const OvString& text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    char seq[3];
    for (wchar_t c : text)
        out.append(seq, static_cast<size_t>(utf8Encode(c, seq)));
}

std::string wideStringToUtf8(const OvString& text)
{
    std::string out;
    out.reserve(text.size() * 4);
    toUtf8(text, out);
    return out;
}

std::string wideStringToUtf8(const wchar_t* text)
{
    return wideStringToUtf8(OvString(text));
}

void fromUtf8(const char* bytes, OvString& out)
{
    // Every sequence yields one unit, so the text's byte count bounds the
    // result: it is written in place and cut to size once, where appending
    // unit by unit reallocated a long text several times.
    out.resize(std::strlen(bytes));
    wchar_t* const begin = &out[0];
    wchar_t* dst = begin;
    const char* p = bytes;
    while (*p) {
        const auto lead = static_cast<unsigned char>(*p);
        if (lead < 0x80) {
            *dst++ = static_cast<wchar_t>(lead);
            ++p;
            continue;
        }
        const int n = utf8SequenceLength(lead);
        if (n == 0)
            break;
        // The continuation bytes are not validated, but a NUL among them ends
        // the text: the sequence is cut short and must not be read past.
        bool cut = false;
        for (int i = 1; i < n && !cut; ++i)
            cut = p[i] == '\0';
        if (cut)
            break;
        wchar_t c = 0;
        utf8Decode(p, c);
        if (c == 0)
            break;
        *dst++ = c;
        p += n;
    }
    out.resize(static_cast<size_t>(dst - begin));
}

void fromUtf8(const std::string& bytes, OvString& out)
{
    fromUtf8(bytes.c_str(), out);
}

OvString utf8ToWide(const char* bytes)
{
    OvString out;
    fromUtf8(bytes, out);
    return out;
}

OvString utf8ToWide(const std::string& bytes)
{
    return utf8ToWide(bytes.c_str());
}

uint32_t utf8ByteCount(const OvString& text)
{
    uint32_t n = 0;
    for (wchar_t c : text)
        n += static_cast<uint32_t>(utf8Length(c));
    return n;
}

std::pair<uint32_t, uint32_t> getEncodedStringSize(const OvString& text)
{
    const uint32_t len = utf8ByteCount(text);
    return {len + static_cast<uint32_t>(ovCompactSize(len)), len};
}
