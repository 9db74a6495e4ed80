/*
 * Converts wide text to QString and back, one unit at a time.
 */
#include "QOvWideText.h"

#include <cwchar>

// A negative length means the text is null-terminated and gets measured; otherwise exactly length
// units are read, embedded nulls included. Units above 0xFFFF become U+FFFD.
QString ovQStringFromWide(const wchar_t* text, int length)
{
    if (!text)
        return QString();
    const size_t count = length < 0 ? std::wcslen(text) : static_cast<size_t>(length);
    std::u16string units(count, u'\0');
    for (size_t i = 0; i < count; ++i) {
        const auto unit = static_cast<unsigned long>(text[i]);
        units[i] = unit > 0xFFFF ? u'\xFFFD' : static_cast<char16_t>(unit);
    }
    return QString::fromUtf16(units.data(), static_cast<int>(units.size()));
}

QString ovQStringFromWide(const std::wstring& text)
{
    return ovQStringFromWide(text.data(), static_cast<int>(text.size()));
}

std::wstring ovWideFromQString(const QString& text)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    return std::wstring(units, units + text.size());
}
