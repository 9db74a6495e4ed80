#pragma once

#include <string>

#include <QString>

// The GUI's side of the core's text boundary. The core's strings are
// NUL-terminated wchar_t arrays holding exactly one UTF-16 code unit per
// wchar_t (a character above U+FFFF is a surrogate pair of two wchar_t), so
// they cross to QString unit by unit through char16_t. QString::fromWCharArray
// would read a 4-byte wchar_t as UTF-32 here and turn each surrogate into a
// replacement character, so it is never used at this boundary; nor is
// QString::fromUtf16, which takes a leading U+FEFF for a byte-order mark and
// drops it from the text.

// A core string (null reads as an empty QString). A unit above 0xFFFF, which
// the core never hands out, becomes U+FFFD rather than a truncated unit.
QString ovQString(const wchar_t* text);
QString ovQString(const std::wstring& text);

// A QString as the core's units, one UTF-16 unit per wchar_t.
std::wstring ovWString(const QString& text);

// Owns a "new string" the core returned (an array the caller releases with
// delete[]) and frees it exactly once. Move-only, so no copy frees it again.
class QOvNewString
{
public:
    QOvNewString() = default;
    explicit QOvNewString(wchar_t* text) : m_text(text) {}
    ~QOvNewString() { delete[] m_text; }

    QOvNewString(QOvNewString&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    QOvNewString& operator=(QOvNewString&& other) noexcept;
    QOvNewString(const QOvNewString&) = delete;
    QOvNewString& operator=(const QOvNewString&) = delete;

    // Frees the string held so far and takes the new one.
    void reset(wchar_t* text = nullptr);
    // For out parameters ("wchar_t*& host"): frees what is held and gives
    // the slot the core writes its new string into.
    wchar_t*& receive();

    const wchar_t* get() const { return m_text; }
    bool isNull() const { return m_text == nullptr; }
    QString toQString() const { return ovQString(m_text); }

private:
    wchar_t* m_text = nullptr;
};
