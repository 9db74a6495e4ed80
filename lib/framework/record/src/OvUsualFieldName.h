// The name of a field block of the usual form, read without the general
// header decoding: every field look-up and walk reads names, most of them
// several times a search. For this module's readers of names only; each
// keeps its own checked path for the forms this one declines.
#pragma once

#include <cstdint>

#include "OvCompactInt.h"
#include "OvContigBuf.h"

// The field block at field with a one-byte size and slot count, whose first
// slot holds a slot-less name block with a one-byte size ending with its NUL:
// the name's text. Anything else (a longer name, a damaged or out-of-range
// block) gives null, and the caller decodes the blocks the checked way, which
// gives the same text where this one gives any.
inline const char* ovUsualFieldName(const OvContigBuf& buf, uint32_t field)
{
    const uint8_t* d = buf.getData();
    const uint64_t size = buf.getSize();
    if (uint64_t(field) + 7 > size)
        return nullptr;
    const uint32_t inner = d[field];
    const uint32_t count = d[field + 2];
    if (inner >= kOvCompact64 || count - 1 >= kOvCompact64 - 1 || 2 + 4 * count > inner ||
        uint64_t(field) + 1 + inner > size)
        return nullptr;
    const uint64_t name = ovGetU32(d + field + 3);
    if (name == 0 || name + 3 > size) // no name: the checked path decides
        return nullptr;
    const uint32_t nameInner = d[name];
    const uint64_t nameEnd = name + 1 + nameInner;
    if (nameInner < 3 || nameInner >= kOvCompact64 || d[name + 2] != 0 || nameEnd > size || d[nameEnd - 1] != 0)
        return nullptr;
    return reinterpret_cast<const char*>(d + name + 3);
}
