/*
 * Converts between QString and wide strings whose units are wider than 16 bits, and implements the
 * owner of a new[] wide string. Both ovQString forms share one copying loop; QOvNewString funnels
 * every release through reset.
 */
#include "QOvStrings.h"

#include <cwchar>
#include <utility>

namespace {

// A unit above 0xFFFF becomes U+FFFD, not a surrogate pair: 0x1F600 gives one 0xFFFD, so the
// length stays count.
QString ov1StringFromUnits(const wchar_t* units, size_t count)
{
    QString result(static_cast<int>(count), Qt::Uninitialized);
    QChar* out = result.data();
    for (size_t i = 0; i < count; ++i) {
        const auto unit = static_cast<unsigned long>(units[i]);
        out[i] = QChar(static_cast<char16_t>(unit > 0xFFFFul ? 0xFFFDul : unit));
    }
    return result;
}

} // namespace

QString ovQString(const wchar_t* text)
{
    if (text == nullptr)
        return QString();
    return ov1StringFromUnits(text, std::wcslen(text));
}

QString ovQString(const std::wstring& text)
{
    return ov1StringFromUnits(text.data(), text.size());
}

std::wstring ovWString(const QString& text)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    return std::wstring(units, units + text.size());
}

QOvNewString& QOvNewString::operator=(QOvNewString&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.m_text, nullptr));
    return *this;
}

void QOvNewString::reset(wchar_t* text)
{
    if (text == m_text)
        return;
    delete[] m_text;
    m_text = text;
}

// Frees the held string first, so a callee can write a new[] pointer into the returned slot
// without leaking.
wchar_t*& QOvNewString::receive()
{
    reset();
    return m_text;
}
