// Text helpers of the proxy exchange and its authentication handlers: Base64
// without line breaks, the narrowing of wide text that the proxy schemes use,
// and the white-space rules of HTTP header values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OvString.h"

namespace ovproxy {

// Standard Base64 (RFC 4648 alphabet, "=" padding), no line breaks.
std::string base64Encode(const uint8_t* data, size_t size);
inline std::string base64Encode(const std::vector<uint8_t>& data) { return base64Encode(data.data(), data.size()); }
// False for text that is not Base64.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out);

// Keeps the low byte of every UTF-16 unit: the byte text the proxy schemes
// are computed over.
std::string narrowLowBytes(const OvString& text);

// Blank, tab, CR or LF.
inline bool isHeaderSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Index of the first non-space character at or after from; npos when none.
size_t findNonWhitespace(const std::string& text, size_t from);

// The text up to the first blank, tab, CR or LF (the whole text when none).
std::string firstWord(const std::string& text);

// ASCII case-insensitive equality.
bool equalsIgnoreCase(const std::string& a, const std::string& b);

} // namespace ovproxy
