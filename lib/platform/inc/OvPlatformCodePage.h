// The process's single-byte "ANSI" code page: the narrow text form in which
// password hashes and a few wire texts are computed. Linux has no such code
// page, so it is pinned to Windows-1252, the code page of the English systems
// whose hashes the service already holds.
#pragma once

#include <cstdint>
#include <string>

namespace ovplatform {

// The code page number in force (1252).
uint32_t ansiCodePage();

// UTF-16 units -> one byte per unit. A unit the code page cannot represent
// (a surrogate half included) becomes '?', the system's default character,
// so the result always has as many bytes as the text has units.
std::string toAnsiCodePage(const std::wstring& text);

// One byte -> one UTF-16 unit. The five bytes Windows-1252 leaves undefined
// map to the C1 control of the same value, as the system does.
std::wstring fromAnsiCodePage(const std::string& text);

} // namespace ovplatform
