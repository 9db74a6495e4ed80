/*
 * Helpers for comparing, trimming and converting wide text. Comparisons reduce their result to -1,
 * 0 or 1, and those that ignore case either lower single units or upper-case whole strings through
 * the platform layer. The functions keep no state between calls.
 */
#include "OvTextUtil.h"

#include <algorithm>
#include <cwctype>

#include "OvPlatformLocale.h"
#include "OvUtf8.h"

namespace {

int sign(int value)
{
    return (value > 0) - (value < 0);
}

// One UTF-16 unit lower-cased by the process locale; surrogate halves are
// not characters and stay as they are.
wchar_t lowerUnit(wchar_t c)
{
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    const wint_t lower = std::towlower(static_cast<wint_t>(c));
    return lower <= 0xFFFF ? static_cast<wchar_t>(lower) : c;
}

} // namespace

bool startsWith(const OvString& prefix, const OvString& text, bool caseSensitive)
{
    // Without this check a text shorter than the prefix would be compared past its end. An empty
    // prefix matches every text.
    if (text.size() < prefix.size())
        return false;
    if (caseSensitive)
        return text.compare(0, prefix.size(), prefix) == 0;
    return compareNoCase(text, 0, prefix.size(), prefix) == 0;
}

// Sets all of text against the first count units of other: with count 2, "ab" against "abc" gives
// 0, but "abc" against "abx" gives 1.
int comparePrefix(size_t count, const OvString& text, const OvString& other)
{
    return sign(text.compare(0, OvString::npos, other, 0, count));
}

int compareNoCase(const OvString& text, size_t position, size_t count, const OvString& other)
{
    const size_t start = std::min(position, text.size());
    const size_t lenA = text.size() - start;
    for (size_t i = 0; i < count; ++i) {
        // Past its end a text counts as 0, so the shorter one sorts first, and two that end
        // together stop the loop before count.
        const int a = i < lenA ? lowerUnit(text[start + i]) : 0;
        const int b = i < other.size() ? lowerUnit(other[i]) : 0;
        if (a != b)
            return sign(a - b);
        if (a == 0)
            return 0;
    }
    return 0;
}

int compareStrings(const OvString& first, const OvString& second, bool caseSensitive)
{
    if (caseSensitive)
        return sign(first.compare(second));
    return sign(ovplatform::toUpperSystemLocale(first).compare(ovplatform::toUpperSystemLocale(second)));
}

OvString& trimWhitespace(OvString& text)
{
    static const wchar_t kBlanks[] = L" \n\t\r";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == OvString::npos) {
        text.clear();
        return text;
    }
    const size_t last = text.find_last_not_of(kBlanks);
    // The tail goes first because last is an index into the untrimmed text; erasing the front
    // would shift it.
    text.erase(last + 1);
    text.erase(0, first);
    return text;
}

void toLowerInPlace(OvString& text)
{
    for (wchar_t& c : text)
        c = lowerUnit(c);
}

OvString utf8StringToWide(const std::string& text)
{
    OvString out;
    fromUtf8(text, out);
    return out;
}

OvString utf8StringToWide(const char* text)
{
    OvString out;
    if (text)
        fromUtf8(text, out);
    return out;
}

void replaceChar(OvString& text, wchar_t from, wchar_t to)
{
    std::replace(text.begin(), text.end(), from, to);
}
