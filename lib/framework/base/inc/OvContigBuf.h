// A contiguous, growable byte array addressed by 32-bit offsets, in which the
// serialised record form is built. Records, fields and values usually share
// one buffer through a shared reference; it is only read while shared and is
// copied before it is written. Not locked: one thread at a time.
//
// The array comes from malloc, so that arrays handed over by the databases
// (and segments released by OvDataBlock) can be adopted without a copy, and
// an adopted array must come from malloc too.
#pragma once

#include <cstdint>
#include <string>

#include "OvString.h"

class OvLogger;

class OvContigBuf {
public:
    OvContigBuf() = default;
    OvContigBuf(const OvContigBuf& other);
    OvContigBuf& operator=(const OvContigBuf& other);
    OvContigBuf(OvContigBuf&& other) noexcept;
    OvContigBuf& operator=(OvContigBuf&& other) noexcept;
    ~OvContigBuf();

    uint8_t* getData() { return m_data; }
    const uint8_t* getData() const { return m_data; }
    uint32_t getSize() const { return m_size; }
    uint32_t getCapacity() const { return m_capacity; }
    // Sets the bytes in use, growing as needed; bytes gained are zero.
    void setSize(uint32_t size);
    // Start of the block under construction.
    uint32_t getOpenBlock() const { return m_openBlock; }
    void setOpenBlock(uint32_t pos) { m_openBlock = pos; }

    // Ensures capacity >= n: reallocates to max(2 x capacity, n, 32).
    void reserve(uint32_t n);
    // New array of exactly this capacity holding the first min(size, capacity)
    // bytes.
    void reallocate(uint32_t capacity);
    // Takes over a malloc'd array (the old one is freed unless it is the same);
    // size becomes min(size, capacity). A null array is accepted only while the
    // buffer has no capacity, and leaves it empty.
    void adopt(uint8_t* array, uint32_t size, uint32_t capacity);

    // Appenders grow the buffer as needed and advance the size.
    void appendU8(uint8_t v);
    void appendBytes(const void* bytes, uint32_t n);
    void appendU32(uint32_t v);
    // The bytes including the terminating NUL.
    void appendCString(const char* text);
    // UTF-8 (at most 3 bytes a unit) followed by one NUL byte.
    void appendString(const OvString& text);

    // Big-endian access inside [0, size); out of range throws
    // OvContigBufException "offset is past the end of buffer".
    void writeU8At(uint32_t pos, uint8_t v);
    void writeU16At(uint32_t pos, uint16_t v);
    void writeU32At(uint32_t pos, uint32_t v);
    void writeU64At(uint32_t pos, uint64_t v);
    uint8_t readU8At(uint32_t pos) const;
    uint16_t readU16At(uint32_t pos) const;
    uint32_t readU32At(uint32_t pos) const;
    uint64_t readU64At(uint32_t pos) const;

    // Address of the byte at pos < size; else OvContigBufException
    // "offset is passed the end of buffer".
    uint8_t* getPointer(uint32_t pos);
    const uint8_t* getPointer(uint32_t pos) const;
    // As getPointer, but pos == size (one past the end) is allowed.
    uint8_t* pointerAt(uint32_t pos);
    const uint8_t* pointerAt(uint32_t pos) const;

    // The NUL-terminated bytes at pos; pos moves past the NUL. The NUL must lie
    // inside the buffer, else "offset is passed the end of buffer".
    const char* readCString(uint32_t& pos) const;
    // The NUL-terminated UTF-8 at pos as wide text (same range rule).
    OvString readStringAt(uint32_t pos) const;

    // The compact integer at pos; pos moves past it. Range as the fixed-width
    // accessors.
    uint64_t readCompactAt(uint32_t& pos) const;
    void writeCompactAt(uint32_t& pos, uint64_t v);
    // 1, 3, 5 or 9.
    static uint32_t compactSize(uint64_t v);

private:
    // Room for n more bytes after size; returns the old size.
    uint32_t grow(uint32_t n);
    void checkRange(uint32_t pos, uint32_t width) const;
    [[noreturn]] void throwPassed() const;

    static OvLogger* s_plog;

    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint32_t m_openBlock = 0;
};
