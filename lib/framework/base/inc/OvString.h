// The core's text type and the conversions at the system boundary.
// OvString holds exactly one UTF-16 code unit per wchar_t (never above 0xFFFF);
// a character outside the Basic Multilingual Plane is two surrogate units. All
// ordering and counting inside the core is therefore by 16-bit unit.
#pragma once

#include <cstddef>
#include <string>

using OvString = std::wstring;

// UTF-16 units -> standard UTF-8 for the operating system, file names, SQLite,
// the XML parser and Qt. Surrogate pairs are combined into one 4-byte sequence;
// a lone surrogate is written as U+FFFD so the result is always valid UTF-8.
std::string ovToOsString(const OvString& text);
std::string ovToOsString(const wchar_t* text);

// Standard UTF-8 -> UTF-16 units. Characters above U+FFFF become surrogate
// pairs; malformed sequences become U+FFFD.
OvString ovFromOsString(const std::string& text);
OvString ovFromOsString(const char* text);
// Standard UTF-8 -> UTF-16 units for texts that must never gain a replacement
// character (file names that become keys): false, out untouched, when any
// sequence is malformed, overlong, an encoded surrogate or above U+10FFFF.
bool ovFromOsStringStrict(const char* bytes, size_t n, OvString& out);

// Plain ASCII/Latin-1 widening for compile-time literals and C library texts
// known to be single-byte (strftime output in the C locale, errno texts).
OvString ovWiden(const char* text);
