// The block layer of the serialised record form on an OvContigBuf. A block is
// a compact size (bytes that follow it), a type byte, a compact slot count,
// that many big-endian u32 offsets of sub-blocks (0 = none) and its own data.
// All reads are range-checked against the buffer, so a damaged or hostile
// block tree can only ever raise an exception.
#pragma once

#include <cstdint>

#include "OvCompactInt.h"
#include "OvContigBuf.h"

enum OvBlockType : uint8_t {
    OV_BLOCK_RECORD = 1,
    OV_BLOCK_TOC = 2,
    OV_BLOCK_FIELD = 3,
    OV_BLOCK_REVISION = 4,
    OV_BLOCK_NULL = 17,
    OV_BLOCK_INT = 18,
    OV_BLOCK_UINT = 19,
    OV_BLOCK_BOOL = 20,
    OV_BLOCK_STRING = 21,
    OV_BLOCK_PATH = 22,
    OV_BLOCK_BINARY = 23,
};

inline bool ovIsValueBlock(uint8_t type)
{
    return type >= OV_BLOCK_NULL && type <= OV_BLOCK_BINARY;
}

// strcmp for field names, which are short: a plain loop beats the library
// routine, whose set-up costs more than comparing a few bytes.
inline int ovCompareNames(const char* a, const char* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return int(*x) - int(*y);
}

// The decoded header of one block; every offset lies inside the buffer.
struct OvBlockHeader {
    uint32_t offset = 0;    // first byte of the size field
    uint32_t end = 0;       // one past the last byte of the block
    uint32_t slots = 0;     // offset of slot 0
    uint32_t dataStart = 0; // offset of the data
    uint32_t count = 0;     // slot count
    uint8_t type = 0;

    uint32_t totalSize() const { return end - offset; }
    uint32_t dataLength() const { return end - dataStart; }
};

class OvBlock {
public:
    // Allocation flags: leave the slots / the data as they are (not zeroed).
    static constexpr uint32_t kNoZeroSlots = 1;
    static constexpr uint32_t kNoZeroData = 2;
    // Bytes reserved for the size field of an open block.
    static constexpr uint32_t kOpenReserve = 5;

    // Total length of a block with that many slots and data bytes; an open
    // block reserves 5 bytes for its size field.
    static uint32_t blockSize(uint32_t count, uint32_t dataLength, bool open = false);
    // Appends a block with its exact size field; returns its offset.
    static uint32_t allocBlock(OvContigBuf& buf, uint8_t type, uint32_t count, uint32_t dataLength, uint32_t flags = 0);
    // Opens a slot-less block at the end; its data are appended with the
    // buffer's appenders, then endBlock writes the size right-aligned in the
    // reservation and returns where the block starts (the 5 - len bytes in
    // front stay behind as an unreferenced gap).
    static void beginBlock(OvContigBuf& buf, uint8_t type);
    static uint32_t endBlock(OvContigBuf& buf);

    // Decodes the block at q. A block that does not fit in the buffer throws
    // OvContigBufException; one whose slots do not fit in its own size throws
    // OvRecordException "invalid record: bad block size".
    static OvBlockHeader decode(const OvContigBuf& buf, uint32_t q);

    static uint32_t getBlockTotalSize(const OvContigBuf& buf, uint32_t q) { return decode(buf, q).totalSize(); }
    static uint8_t getBlockType(const OvContigBuf& buf, uint32_t q) { return decode(buf, q).type; }
    static uint32_t getSubBlockCount(const OvContigBuf& buf, uint32_t q) { return decode(buf, q).count; }
    static uint32_t getDataStart(const OvContigBuf& buf, uint32_t q) { return decode(buf, q).dataStart; }
    static uint32_t getDataLength(const OvContigBuf& buf, uint32_t q) { return decode(buf, q).dataLength(); }

    // Slot access by index; an index beyond the block's count throws.
    static uint32_t getSubBlock(const OvContigBuf& buf, uint32_t q, uint32_t index);
    static void setSubBlock(OvContigBuf& buf, uint32_t q, uint32_t index, uint32_t offset);
    static uint32_t getSubBlock(const OvContigBuf& buf, const OvBlockHeader& h, uint32_t index)
    {
        checkSlot(h, index);
        return ovGetU32(buf.getData() + h.slots + 4 * index);
    }
    static void setSubBlock(OvContigBuf& buf, const OvBlockHeader& h, uint32_t index, uint32_t offset)
    {
        checkSlot(h, index);
        ovPutU32(buf.getData() + h.slots + 4 * index, offset);
    }

private:
    static void checkSlot(const OvBlockHeader& h, uint32_t index)
    {
        if (index >= h.count)
            throwBadSlot();
    }
    [[noreturn]] static void throwBadSlot();
    [[noreturn]] static void throwPastEnd();
    [[noreturn]] static void throwBadBlockSize();
};

__attribute__((always_inline)) inline OvBlockHeader OvBlock::decode(const OvContigBuf& buf, uint32_t q)
{
    const uint8_t* d = buf.getData();
    const uint64_t size = buf.getSize();
    if (q >= size)
        throwPastEnd();
    const uint32_t lenSize = static_cast<uint32_t>(ovCompactSizeFromLead(d[q]));
    if (q + uint64_t(lenSize) > size)
        throwPastEnd();
    uint64_t inner;
    ovDecodeCompact(d + q, inner);
    const uint64_t end = q + uint64_t(lenSize) + inner;
    if (end > size)
        throwPastEnd();
    OvBlockHeader h;
    h.offset = q;
    h.end = static_cast<uint32_t>(end);
    uint64_t p = q + uint64_t(lenSize);
    if (p + 2 > end) // type byte and at least one byte of count
        throwBadBlockSize();
    h.type = d[p++];
    const uint32_t countSize = static_cast<uint32_t>(ovCompactSizeFromLead(d[p]));
    if (p + countSize > end)
        throwBadBlockSize();
    uint64_t count;
    ovDecodeCompact(d + p, count);
    p += countSize;
    if (count > (end - p) / 4)
        throwBadBlockSize();
    h.count = static_cast<uint32_t>(count);
    h.slots = static_cast<uint32_t>(p);
    h.dataStart = static_cast<uint32_t>(p + 4 * count);
    return h;
}
