/*
 * Manages one growable, malloc-allocated byte array. Appends reserve room through grow() and then
 * fill it, while positioned reads and writes must stay within the current size and throw
 * OvContigBufException otherwise. Growth may move the array, so callers should hold offsets, not
 * addresses, across anything that appends. Compact integers and NUL-terminated text are read with
 * an offset that moves past what was read, so consecutive fields can be walked.
 */
#include "OvContigBuf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "OvCompactInt.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvUtf8.h"

OvLogger* OvContigBuf::s_plog = ovGetLogger(L"framework.contigbuf");

namespace {

const wchar_t kPastEnd[] = L"offset is past the end of buffer";
// Spelt this way in the texts callers and logs already know.
const wchar_t kPassedEnd[] = L"offset is passed the end of buffer";

uint8_t* allocateBytes(uint32_t n)
{
    // malloc(0) may return null, which would look like a failed allocation.
    auto* p = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

OvContigBuf::OvContigBuf(const OvContigBuf& other)
    : m_size(other.m_size), m_capacity(other.m_size), m_openBlock(other.m_openBlock)
{
    if (other.m_data && other.m_size) {
        m_data = allocateBytes(m_size);
        std::memcpy(m_data, other.m_data, m_size);
    } else {
        // No array was allocated, so the capacity must say so, or the next append would write
        // through a null pointer.
        m_capacity = 0;
    }
}

OvContigBuf& OvContigBuf::operator=(const OvContigBuf& other)
{
    if (this != &other) {
        // Copying first means that a failed allocation leaves this buffer as it was.
        OvContigBuf copy(other);
        *this = std::move(copy);
    }
    return *this;
}

OvContigBuf::OvContigBuf(OvContigBuf&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity), m_openBlock(other.m_openBlock)
{
    // Leaves the source empty, so its destructor does not free the array that was taken over.
    other.m_data = nullptr;
    other.m_size = other.m_capacity = other.m_openBlock = 0;
}

OvContigBuf& OvContigBuf::operator=(OvContigBuf&& other) noexcept
{
    if (this != &other) {
        std::free(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        m_openBlock = other.m_openBlock;
        other.m_data = nullptr;
        other.m_size = other.m_capacity = other.m_openBlock = 0;
    }
    return *this;
}

OvContigBuf::~OvContigBuf()
{
    std::free(m_data);
}

void OvContigBuf::setSize(uint32_t size)
{
    // Added bytes are zeroed here, unlike those from grow(). Shrinking only lowers the size and
    // keeps the memory.
    if (size > m_size) {
        reserve(size);
        std::memset(m_data + m_size, 0, size - m_size);
    }
    m_size = size;
}

void OvContigBuf::reserve(uint32_t n)
{
    if (n <= m_capacity)
        return;
    // Doubling keeps appends amortised constant; 64-bit arithmetic so that a
    // capacity past 2 GiB cannot wrap to something smaller than n.
    uint64_t target = std::max<uint64_t>({uint64_t(m_capacity) * 2, n, 32});
    // From a capacity of 32, a request for 40 gives 64 and one for 100 gives exactly 100.
    reallocate(static_cast<uint32_t>(std::min<uint64_t>(target, UINT32_MAX)));
}

void OvContigBuf::reallocate(uint32_t capacity)
{
    // Allocated before the old array is freed, so a failure leaves the contents intact. A capacity
    // below the current size cuts the data short.
    uint8_t* array = capacity ? allocateBytes(capacity) : nullptr;
    const uint32_t keep = std::min(m_size, capacity);
    if (keep)
        std::memcpy(array, m_data, keep);
    std::free(m_data);
    m_data = array;
    m_size = keep;
    m_capacity = capacity;
}

void OvContigBuf::adopt(uint8_t* array, uint32_t size, uint32_t capacity)
{
    if (!array) {
        if (m_capacity)
            OV_THROW(OvContigBufException(L"invalid data"));
        // Nothing to point at: a capacity without memory would be unsafe.
        m_data = nullptr;
        m_size = m_capacity = 0;
        return;
    }
    // Handing back the buffer's own array only updates its size and capacity. A new one must come
    // from malloc, since the buffer will release it with free.
    if (array != m_data)
        std::free(m_data);
    m_data = array;
    m_capacity = capacity;
    m_size = std::min(size, capacity);
}

// Returns the offset of the n new bytes, which are not initialised; the caller has to fill them.
uint32_t OvContigBuf::grow(uint32_t n)
{
    const uint32_t old = m_size;
    // Summed in 64 bits, since in 32 bits 0xFFFFFFFF + 1 would wrap to 0 and pass as a tiny
    // buffer.
    if (uint64_t(old) + n > UINT32_MAX)
        throw std::bad_alloc();
    reserve(old + n);
    m_size = old + n;
    return old;
}

void OvContigBuf::appendU8(uint8_t v)
{
    // grow() may move the array: take the offset before the address.
    const uint32_t at = grow(1);
    m_data[at] = v;
}

void OvContigBuf::appendBytes(const void* bytes, uint32_t n)
{
    if (n == 0)
        return;
    // The source must not lie inside this buffer, because growing may free the old array before
    // the copy.
    const uint32_t at = grow(n);
    std::memcpy(m_data + at, bytes, n);
}

void OvContigBuf::appendU32(uint32_t v)
{
    const uint32_t at = grow(4);
    ovPutU32(m_data + at, v);
}

void OvContigBuf::appendCString(const char* text)
{
    appendBytes(text, static_cast<uint32_t>(std::strlen(text) + 1));
}

void OvContigBuf::appendString(const OvString& text)
{
    // Measuring first allows a single growth, after which the encoder can write without checking
    // for room.
    const uint32_t len = utf8ByteCount(text);
    const uint32_t at = grow(len + 1);
    char* out = reinterpret_cast<char*>(m_data + at);
    for (wchar_t c : text)
        out += utf8Encode(c, out);
    *out = '\0';
}

void OvContigBuf::checkRange(uint32_t pos, uint32_t width) const
{
    // In 32 bits, position 0xFFFFFFFF with width 4 would wrap to 3 and pass the check.
    if (uint64_t(pos) + width > m_size)
        OV_THROW(OvContigBufException(kPastEnd));
}

void OvContigBuf::throwPassed() const
{
    OV_THROW(OvContigBufException(kPassedEnd));
}

void OvContigBuf::writeU8At(uint32_t pos, uint8_t v)
{
    checkRange(pos, 1);
    m_data[pos] = v;
}

void OvContigBuf::writeU16At(uint32_t pos, uint16_t v)
{
    checkRange(pos, 2);
    ovPutU16(m_data + pos, v);
}

void OvContigBuf::writeU32At(uint32_t pos, uint32_t v)
{
    checkRange(pos, 4);
    ovPutU32(m_data + pos, v);
}

void OvContigBuf::writeU64At(uint32_t pos, uint64_t v)
{
    checkRange(pos, 8);
    ovPutU64(m_data + pos, v);
}

uint8_t OvContigBuf::readU8At(uint32_t pos) const
{
    checkRange(pos, 1);
    return m_data[pos];
}

uint16_t OvContigBuf::readU16At(uint32_t pos) const
{
    checkRange(pos, 2);
    return ovGetU16(m_data + pos);
}

uint32_t OvContigBuf::readU32At(uint32_t pos) const
{
    checkRange(pos, 4);
    return ovGetU32(m_data + pos);
}

uint64_t OvContigBuf::readU64At(uint32_t pos) const
{
    checkRange(pos, 8);
    return ovGetU64(m_data + pos);
}

uint8_t* OvContigBuf::getPointer(uint32_t pos)
{
    // The position must name an existing byte, so an empty buffer has no valid one.
    if (pos >= m_size)
        throwPassed();
    return m_data + pos;
}

const uint8_t* OvContigBuf::getPointer(uint32_t pos) const
{
    return const_cast<OvContigBuf*>(this)->getPointer(pos);
}

uint8_t* OvContigBuf::pointerAt(uint32_t pos)
{
    // Unlike getPointer, accepts the position just past the last byte, where an empty range may
    // start; nothing may be read there.
    if (pos > m_size)
        throwPassed();
    return m_data + pos;
}

const uint8_t* OvContigBuf::pointerAt(uint32_t pos) const
{
    return const_cast<OvContigBuf*>(this)->pointerAt(pos);
}

const char* OvContigBuf::readCString(uint32_t& pos) const
{
    if (pos >= m_size)
        throwPassed();
    // The search stops at the buffer's size, so text without a NUL throws instead of running on.
    const void* nul = std::memchr(m_data + pos, 0, m_size - pos);
    if (!nul)
        throwPassed();
    const char* text = reinterpret_cast<const char*>(m_data + pos);
    // Steps over the NUL too: "ab" at offset 4 leaves pos at 7. The returned text points into the
    // array and lasts only until that moves or changes.
    pos = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - m_data) + 1;
    return text;
}

OvString OvContigBuf::readStringAt(uint32_t pos) const
{
    return utf8ToWide(readCString(pos));
}

uint64_t OvContigBuf::readCompactAt(uint32_t& pos) const
{
    checkRange(pos, 1);
    // The lead byte has to be checked and read first, because it alone tells how many bytes the
    // second check must cover.
    const uint32_t width = static_cast<uint32_t>(ovCompactSizeFromLead(m_data[pos]));
    checkRange(pos, width);
    uint64_t v = 0;
    pos += static_cast<uint32_t>(ovDecodeCompact(m_data + pos, v));
    return v;
}

void OvContigBuf::writeCompactAt(uint32_t& pos, uint64_t v)
{
    // Overwrites existing bytes and never grows the buffer, so the room must already be there. pos
    // moves only once the value is written.
    checkRange(pos, compactSize(v));
    pos += static_cast<uint32_t>(ovEncodeCompact(v, m_data + pos));
}

uint32_t OvContigBuf::compactSize(uint64_t v)
{
    return static_cast<uint32_t>(ovCompactSize(v));
}
