// A (pointer, length) view of bytes owned elsewhere, through which byte-block
// values are passed. Copied freely; never owns its bytes.
#pragma once

#include <cstdint>
#include <ostream>

struct OvBinary {
    const uint8_t* pb = nullptr;
    uint32_t cb = 0;

    OvBinary() = default;
    OvBinary(const void* p, uint32_t n) : pb(static_cast<const uint8_t*>(p)), cb(n) {}

    // memcmp over the shorter length, the shorter one first on a tie.
    // Returns 1 when x is smaller, -1 when x is greater, 0 when equal (the
    // sign of y - x), the order callers have always compared with.
    static int compare(const OvBinary& x, const OvBinary& y);
};

// "cb=<n>,data=[<hex>]" for short blocks, "p=<pointer> cb=<n>" otherwise.
std::wostream& operator<<(std::wostream& os, const OvBinary& b);
