// The wire text codec: wide text (one UTF-16 unit per wchar_t) to and from
// UTF-8, one 16-bit unit at a time. Surrogate halves are encoded each on its
// own, so every unit takes at most 3 bytes; this is what every stored record
// and message carries and must stay byte-for-byte stable. The conversion for
// the operating system (standard UTF-8 with combined surrogates) is
// ovToOsString/ovFromOsString in OvString.h, not this.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "OvString.h"

// Encodes the low 16 bits of c into out (room for 3 bytes); returns the number
// of bytes written: 1, 2 or 3.
int utf8Encode(wchar_t c, char* out);
// Bytes utf8Encode writes for c: 1, 2 or 3.
int utf8Length(wchar_t c);

// Length of the sequence a lead byte starts: 1 to 4, or 0 for an invalid lead
// (bits 0x20, 0x10 and 0x08 all set above 0x7F).
int utf8SequenceLength(unsigned char lead);

// Decodes one sequence at bytes into a 16-bit character; returns the bytes
// used (1 to 4), or 0 for an invalid lead byte (out untouched). Continuation
// bytes are taken without validation, so the caller must guarantee that
// utf8SequenceLength(bytes[0]) bytes are readable. A 4-byte sequence loses
// its plane bits.
int utf8Decode(const char* bytes, wchar_t& out);

// Replaces out with the encoding of text.
void toUtf8(const OvString& text, std::string& out);
void toUtf8(const wchar_t* text, std::string& out);
std::string wideStringToUtf8(const OvString& text);
std::string wideStringToUtf8(const wchar_t* text);

// Replaces out with the text of NUL-terminated UTF-8. Decoding ends at the
// NUL, at an invalid lead byte, at a decoded character 0, or at a sequence the
// NUL cuts short (that character is dropped). Never reads past the NUL.
void fromUtf8(const char* bytes, OvString& out);
void fromUtf8(const std::string& bytes, OvString& out);
OvString utf8ToWide(const char* bytes);
OvString utf8ToWide(const std::string& bytes);

// UTF-8 byte count of text under this codec.
uint32_t utf8ByteCount(const OvString& text);

// (serialised size, UTF-8 length) of text written as a compact count followed
// by its UTF-8 bytes.
std::pair<uint32_t, uint32_t> getEncodedStringSize(const OvString& text);
