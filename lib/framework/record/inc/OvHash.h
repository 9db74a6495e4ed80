// Password hashes and keyed digests for login and signed web requests: MD5
// over two inputs in turn, or the "no hash" marker. One object per process
// makes sure the digest algorithms are registered before anyone hashes; any
// thread may hash at once.
#pragma once

#include <cstdint>

#include "OvString.h"

struct OvBinary;

class OvHash {
public:
    enum HashType : int32_t { HASH_NONE = 1, HASH_MD5 = 2 };

    static OvHash& instance();

    // Writes getHashLength(type) bytes into out: the text "0" with its NUL for
    // HASH_NONE, the MD5 digest of first followed by second for HASH_MD5.
    // Any other type writes nothing and returns false.
    bool computeHash(int32_t type, const void* first, uint32_t cbFirst,
                     const void* second, uint32_t cbSecond, uint8_t* out) const;

    // computeHash(type, prefix, text in the ANSI code page), hashing one byte
    // per UTF-16 unit of the text.
    bool hashString(const OvString& text, const OvBinary& prefix, int32_t type, uint8_t* out) const;

    static uint32_t getHashLength(int32_t type);

    // Two upper-case hexadecimal digits per byte, high nibble first, then a
    // NUL; out needs room for 2 * length + 1 characters. Returns 2 * length.
    static uint32_t toHex(char* out, const void* bytes, uint32_t length);

    ~OvHash();
    OvHash(const OvHash&) = delete;
    OvHash& operator=(const OvHash&) = delete;

private:
    OvHash();
};
