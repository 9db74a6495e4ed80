// The compact integer and the big-endian fixed-width forms shared by both byte
// buffers. A compact integer below 253 is one byte; otherwise a marker byte
// selects the width of the big-endian value that follows: 0xFF a 16-bit,
// 0xFE a 32-bit, 0xFD a 64-bit value. Writers pick the shortest form, readers
// accept any form.
#pragma once

#include <cstdint>

constexpr uint8_t kOvCompact16 = 0xFF;
constexpr uint8_t kOvCompact32 = 0xFE;
constexpr uint8_t kOvCompact64 = 0xFD;
constexpr int kOvCompactMaxSize = 9;

inline void ovPutU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void ovPutU32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// High 32-bit word first, then the low one.
inline void ovPutU64(uint8_t* p, uint64_t v)
{
    ovPutU32(p, static_cast<uint32_t>(v >> 32));
    ovPutU32(p + 4, static_cast<uint32_t>(v));
}

inline uint16_t ovGetU16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t ovGetU32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t ovGetU64(const uint8_t* p)
{
    return (uint64_t(ovGetU32(p)) << 32) | ovGetU32(p + 4);
}

// Encoded size of v: 1, 3, 5 or 9.
inline int ovCompactSize(uint64_t v)
{
    if (v < 253)
        return 1;
    if (v <= 0xFFFF)
        return 3;
    if (v <= 0xFFFFFFFFULL)
        return 5;
    return 9;
}

// Total size of the compact integer whose first byte is lead: 1, 3, 5 or 9.
inline int ovCompactSizeFromLead(uint8_t lead)
{
    switch (lead) {
    case kOvCompact16: return 3;
    case kOvCompact32: return 5;
    case kOvCompact64: return 9;
    default: return 1;
    }
}

// Writes the shortest form of v to out (room for 9 bytes); returns its size.
inline int ovEncodeCompact(uint64_t v, uint8_t* out)
{
    const int n = ovCompactSize(v);
    switch (n) {
    case 1: out[0] = static_cast<uint8_t>(v); break;
    case 3: out[0] = kOvCompact16; ovPutU16(out + 1, static_cast<uint16_t>(v)); break;
    case 5: out[0] = kOvCompact32; ovPutU32(out + 1, static_cast<uint32_t>(v)); break;
    default: out[0] = kOvCompact64; ovPutU64(out + 1, v); break;
    }
    return n;
}

// Reads a compact integer of any form; in must hold
// ovCompactSizeFromLead(in[0]) bytes. Returns the size read.
inline int ovDecodeCompact(const uint8_t* in, uint64_t& v)
{
    switch (in[0]) {
    case kOvCompact16: v = ovGetU16(in + 1); return 3;
    case kOvCompact32: v = ovGetU32(in + 1); return 5;
    case kOvCompact64: v = ovGetU64(in + 1); return 9;
    default: v = in[0]; return 1;
    }
}
