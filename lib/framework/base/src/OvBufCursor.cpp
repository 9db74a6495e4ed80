/*
 * Presents the segment chain of an OvBuf as one continuous byte stream with a single position for
 * reading and writing. Transfers run in steps: getReadChunk or getWriteChunk enters a segment if
 * needed and tells how many bytes are usable at m_pos, then advanceRead or commitWrite moves past
 * those handled. Integers and strings are built on these steps and cope with values split between
 * segments. Reads that need an exact count throw OvIoException when data runs out, while read and
 * copyTo return the shorter count.
 */
#include "OvBufCursor.h"

#include <algorithm>
#include <cstring>

#include <ace/SOCK_Stream.h>

#include "OvBuf.h"
#include "OvCompactInt.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvURLHandle.h"
#include "OvUtf8.h"

OvLogger* OvBufCursor::s_plog = ovGetLogger(L"framework.buf_reader");

namespace {

// Plain narrowing would turn a count of 0x100000000 into 0, which getReadChunk answers like the
// end of the data.
uint32_t clamp32(uint64_t n)
{
    return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

} // namespace

OvBufCursor::OvBufCursor(OvBuf& buffer) : m_buf(&buffer)
{
    m_buf->registerCursor(this);
}

OvBufCursor::~OvBufCursor()
{
    if (!m_buf)
        return;
    // The holder count is the number of cursors standing in a segment; one
    // that no longer exists stands nowhere, and a stream may then free it.
    m_buf->releaseSegment(m_seg);
    m_buf->unregisterCursor(this);
}

void OvBufCursor::reset()
{
    // With no segment set, the next access starts again at the buffer's first one.
    m_seg = nullptr;
    m_pos = nullptr;
    m_passed = 0;
}

bool OvBufCursor::moveNext(bool forWrite)
{
    OvDataBlock* next = m_seg ? m_seg->m_next : m_buf->m_first;
    if (next) {
        ++next->m_holders;
    } else {
        if (!forWrite)
            return false;
        // The new segment starts with one holder, this cursor, matching the increment made for an
        // existing one.
        next = m_buf->appendSegment(1);
    }
    // Enter the next segment before leaving this one, so that leaving (which
    // may free this segment) never touches the one being entered.
    OvDataBlock* old = m_seg;
    m_seg = next;
    m_pos = next->m_data;
    m_buf->releaseSegment(old);
    return true;
}

uint32_t OvBufCursor::getReadChunk(uint32_t n)
{
    if (!m_buf || n == 0)
        return 0;
    // A loop, since the next segment may be empty too. At the end of the chain the cursor stays
    // where it is, so bytes appended later are found by the next call.
    while (!m_seg || m_pos == m_seg->m_fill) {
        if (!moveNext(false))
            return 0;
    }
    return std::min<uint32_t>(n, static_cast<uint32_t>(m_seg->m_fill - m_pos));
}

uint32_t OvBufCursor::getWriteChunk(uint32_t n)
{
    if (!m_buf || n == 0)
        return 0;
    while (!m_seg || m_pos == m_seg->m_end)
        moveNext(true);
    // May be less than n, so callers either loop or accept a partial transfer.
    return std::min<uint32_t>(n, static_cast<uint32_t>(m_seg->m_end - m_pos));
}

void OvBufCursor::commitWrite(uint32_t n)
{
    m_pos += n;
    m_passed += n;
    // The fill mark only moves forward: overwriting earlier bytes after a rewind does not cut off
    // the data behind them.
    if (m_pos > m_seg->m_fill)
        m_seg->m_fill = m_pos;
}

void OvBufCursor::advanceRead(uint32_t n)
{
    // Without this return an empty read would mark a segment as consumed, or use a null m_seg
    // before the first one is entered.
    if (n == 0)
        return;
    m_seg->m_consumed = true;
    m_pos += n;
    m_passed += n;
}

// Spreads the bytes over as many segments as needed: with 5 bytes of room left and n = 12, 5 go
// here and 7 into what follows.
void OvBufCursor::write(const void* bytes, uint32_t n)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        const uint32_t room = getWriteChunk(n);
        if (room == 0)
            OV_THROW(OvIoException(L"buffer destroyed"));
        std::memcpy(m_pos, in, room);
        commitWrite(room);
        in += room;
        n -= room;
    }
}

uint32_t OvBufCursor::read(void* bytes, uint32_t n)
{
    auto* out = static_cast<uint8_t*>(bytes);
    uint32_t done = 0;
    while (done < n) {
        const uint32_t chunk = getReadChunk(n - done);
        if (chunk == 0)
            break;
        std::memcpy(out + done, m_pos, chunk);
        advanceRead(chunk);
        done += chunk;
    }
    return done;
}

uint32_t OvBufCursor::copyTo(OvBufCursor& other, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        const uint32_t chunk = getReadChunk(n - done);
        if (chunk == 0)
            break;
        other.write(m_pos, chunk);
        // Advances only after the write has returned, so if that throws, this cursor still stands
        // before the chunk.
        advanceRead(chunk);
        done += chunk;
    }
    return done;
}

void OvBufCursor::readExact(void* bytes, uint32_t n)
{
    // On a short read the bytes that were available have already been consumed when the exception
    // is thrown.
    if (read(bytes, n) < n)
        OV_THROW(OvIoException(L"Incomplete Read"));
}

void OvBufCursor::copyExact(OvBufCursor& other, uint32_t n)
{
    if (copyTo(other, n) < n)
        OV_THROW(OvIoException(L"Incomplete Read"));
}

void OvBufCursor::skip(uint32_t n)
{
    while (n > 0) {
        const uint32_t chunk = getReadChunk(n);
        if (chunk == 0)
            OV_THROW(OvIoException(L"End of data reached"));
        advanceRead(chunk);
        n -= chunk;
    }
}

void OvBufCursor::rewind()
{
    if (!m_buf)
        return;
    if (!m_buf->isSeekable())
        OV_THROW(OvIoException(L"Buffer not seekable"));
    // Must precede reset(), which forgets the segment and would leave its holder count too high.
    m_buf->releaseSegment(m_seg);
    reset();
}

uint64_t OvBufCursor::getAvailable() const
{
    if (!m_buf)
        return 0;
    uint64_t total = 0;
    const OvDataBlock* s = m_buf->m_first;
    // A cursor inside a segment counts the rest of it and the segments after it; one that has
    // entered none counts the whole chain.
    if (m_seg) {
        total = static_cast<uint64_t>(m_seg->m_fill - m_pos);
        s = m_seg->m_next;
    }
    for (; s; s = s->m_next)
        total += s->getSize();
    return total;
}

ssize_t OvBufCursor::recv(ACE_SOCK_Stream& socket, uint32_t n)
{
    // Receives straight into segment memory, at most up to the segment's end, so one call may take
    // less than n. A zero or negative result is passed on with nothing committed.
    const uint32_t room = getWriteChunk(n);
    const ssize_t got = socket.recv(m_pos, room);
    if (got > 0)
        commitWrite(static_cast<uint32_t>(got));
    return got;
}

int64_t OvBufCursor::readFrom(OvURLHandle& handle, uint32_t n)
{
    return handle.read(*this, getWriteChunk(n));
}

// Returns the bytes in place when the value lies within one segment, otherwise gathers them in
// tmp. The address stays usable after advanceRead, which moves the position but frees nothing; a
// segment is released only when the cursor leaves it.
const uint8_t* OvBufCursor::fixed(uint8_t* tmp, uint32_t width)
{
    if (getReadChunk(width) == width) {
        const uint8_t* at = m_pos;
        advanceRead(width);
        return at;
    }
    readExact(tmp, width);
    return tmp;
}

void OvBufCursor::writeU8(uint8_t v)
{
    write(&v, 1);
}

void OvBufCursor::writeU16(uint16_t v)
{
    uint8_t b[2];
    ovPutU16(b, v);
    write(b, sizeof b);
}

void OvBufCursor::writeU32(uint32_t v)
{
    uint8_t b[4];
    ovPutU32(b, v);
    write(b, sizeof b);
}

void OvBufCursor::writeU64(uint64_t v)
{
    uint8_t b[8];
    ovPutU64(b, v);
    write(b, sizeof b);
}

uint8_t OvBufCursor::readU8()
{
    uint8_t tmp[1];
    return *fixed(tmp, 1);
}

uint16_t OvBufCursor::readU16()
{
    uint8_t tmp[2];
    return ovGetU16(fixed(tmp, 2));
}

uint32_t OvBufCursor::readU32()
{
    uint8_t tmp[4];
    return ovGetU32(fixed(tmp, 4));
}

uint64_t OvBufCursor::readU64()
{
    uint8_t tmp[8];
    return ovGetU64(fixed(tmp, 8));
}

void OvBufCursor::writeCompact(uint64_t v)
{
    uint8_t b[kOvCompactMaxSize];
    write(b, static_cast<uint32_t>(ovEncodeCompact(v, b)));
}

uint64_t OvBufCursor::readCompact()
{
    // A lead byte other than the three markers is itself the value; a marker says how wide the
    // integer behind it is.
    switch (const uint8_t lead = readU8()) {
    case kOvCompact16: return readU16();
    case kOvCompact32: return readU32();
    case kOvCompact64: return readU64();
    default: return lead;
    }
}

void OvBufCursor::writeString(const OvString& text)
{
    // The prefix counts encoded bytes, not characters, so it has to be computed before any text is
    // written.
    uint32_t left = utf8ByteCount(text);
    writeCompact(left);
    // Encode straight into segment memory; only a character that straddles
    // two segments goes through a small staging array.
    size_t i = 0;
    while (i < text.size()) {
        const uint32_t room = getWriteChunk(left);
        char* out = reinterpret_cast<char*>(m_pos);
        uint32_t used = 0;
        while (i < text.size()) {
            const auto len = static_cast<uint32_t>(utf8Length(text[i]));
            // Characters are never split here: with 2 bytes of room and a 3-byte character, used
            // stays 0 and the staging branch lets write() put 2 bytes in this segment and 1 in the
            // next.
            if (used + len > room)
                break;
            used += static_cast<uint32_t>(utf8Encode(text[i], out + used));
            ++i;
        }
        if (used > 0) {
            commitWrite(used);
            left -= used;
        } else {
            char seq[3];
            const auto len = static_cast<uint32_t>(utf8Encode(text[i++], seq));
            write(seq, len);
            left -= len;
        }
    }
}

OvString OvBufCursor::readString()
{
    OvString out;
    readString(out);
    return out;
}

void OvBufCursor::readString(OvString& out)
{
    uint64_t left = readCompact();
    out.clear();
    // The count comes from outside: never reserve more than the data can hold.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(left, getAvailable())));
    while (left > 0) {
        const uint32_t chunk = getReadChunk(clamp32(left));
        if (chunk == 0)
            OV_THROW(OvIoException(L"Incomplete Read"));
        const uint8_t* p = m_pos;
        uint32_t used = 0;
        bool cutShort = false;
        while (used < chunk) {
            const int len = utf8SequenceLength(p[used]);
            // An invalid lead skips the longest sequence's worth of bytes.
            const uint32_t take = len ? static_cast<uint32_t>(len) : 4;
            // Tested before the chunk limit, so that a sequence cut off by the count is not taken
            // for one continuing in the next segment. With 2 bytes left, a 3-byte lead ends the
            // string.
            if (take > left - used) {
                cutShort = true;
                break;
            }
            if (take > chunk - used)
                break;
            if (len) {
                wchar_t c = 0;
                utf8Decode(reinterpret_cast<const char*>(p + used), c);
                out += c;
            }
            used += take;
        }
        // Moves m_pos onto the lead byte of the first sequence not yet decoded, which the
        // straddling case below reads.
        advanceRead(used);
        left -= used;
        if (cutShort) {
            // The count ends inside a sequence: that character is dropped, its
            // bytes are still the string's and are consumed, and no byte past
            // the count is touched.
            while (left > 0) {
                const uint32_t rest = getReadChunk(clamp32(left));
                if (rest == 0)
                    OV_THROW(OvIoException(L"Incomplete Read"));
                advanceRead(rest);
                left -= rest;
            }
            return;
        }
        // Bytes remain in the chunk, so the loop stopped at a sequence that crosses the segment's
        // end. It already passed the test against the count, so subtracting take cannot wrap left.
        if (left > 0 && used < chunk) {
            // A sequence straddles two segments.
            uint8_t seq[4];
            const int len = utf8SequenceLength(*m_pos);
            const uint32_t take = len ? static_cast<uint32_t>(len) : 4;
            readExact(seq, take);
            left -= take;
            if (len) {
                wchar_t c = 0;
                utf8Decode(reinterpret_cast<const char*>(seq), c);
                out += c;
            }
        }
    }
}
