#pragma once

#include <string>

#include <QString>

// Where the core's wide text meets Qt's. The core's text is std::wstring
// holding one UTF-16 unit per wchar_t; QString is UTF-16 too, so text
// crosses unit for unit through char16_t. QString::fromWCharArray must not
// be used: it reads wchar_t as UTF-32 here and breaks every surrogate pair.

// The first length units of text (all of them up to the NUL when length is
// negative); null gives an empty string. A unit above 0xFFFF, which no
// UTF-16 text holds, becomes U+FFFD.
QString ovQStringFromWide(const wchar_t* text, int length = -1);
QString ovQStringFromWide(const std::wstring& text);

// The text as the core's wide string.
std::wstring ovWideFromQString(const QString& text);
