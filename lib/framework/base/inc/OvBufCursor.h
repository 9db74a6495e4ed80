// A read/write position in an OvBuf. It registers with its buffer when made
// and unregisters when destroyed; a buffer destroyed first detaches it, after
// which it reads and writes nothing. Integers are big-endian; strings are a
// compact byte count followed by UTF-8 (at most 3 bytes a 16-bit unit).
#pragma once

#include <cstdint>

#include <ace/config-lite.h>
#include <ace/os_include/sys/os_types.h>

#include "OvString.h"

ACE_BEGIN_VERSIONED_NAMESPACE_DECL
class ACE_SOCK_Stream;
ACE_END_VERSIONED_NAMESPACE_DECL

class OvBuf;
class OvDataBlock;
class OvLogger;
class OvURLHandle;

class OvBufCursor {
public:
    explicit OvBufCursor(OvBuf& buffer);
    ~OvBufCursor();
    OvBufCursor(const OvBufCursor&) = delete;
    OvBufCursor& operator=(const OvBufCursor&) = delete;

    // Null once the buffer is destroyed.
    OvBuf* getBuffer() const { return m_buf; }
    OvDataBlock* getSegment() const { return m_seg; }
    // Where the next byte is read or written; valid for the count the last
    // getReadChunk or getWriteChunk returned.
    uint8_t* getPosition() const { return m_pos; }
    // Bytes read or written through this cursor since its start or rewind.
    uint32_t getPassed() const { return m_passed; }

    // Bytes readable contiguously at the position, at most n; moves to the
    // next segment first when this one is used up. 0 at the end of the data.
    // Advance over what was used with skip.
    uint32_t getReadChunk(uint32_t n);
    // Contiguous room at the position, at most n; moves on or appends a
    // segment when this one is full, so never 0 for n > 0.
    uint32_t getWriteChunk(uint32_t n);
    // Advances over n bytes written in place and raises the segment's fill.
    void commitWrite(uint32_t n);

    void write(const void* bytes, uint32_t n);
    // Copies up to n bytes out, fewer at the end of the data; returns the count.
    uint32_t read(void* bytes, uint32_t n);
    // As read, but into another cursor.
    uint32_t copyTo(OvBufCursor& other, uint32_t n);
    // Exactly n bytes or OvIoException "Incomplete Read" (the bytes already
    // taken stay taken).
    void readExact(void* bytes, uint32_t n);
    void copyExact(OvBufCursor& other, uint32_t n);
    // Advances over n bytes; OvIoException "End of data reached" when the data
    // end first.
    void skip(uint32_t n);
    // Back to the start; OvIoException "Buffer not seekable" on a stream.
    void rewind();
    // Bytes from the position to the end of the data.
    uint64_t getAvailable() const;

    // One receive into the room getWriteChunk(n) reports; a positive result is
    // committed. Returns the receive's result: 0 when the peer closed, -1 on
    // error (errno set).
    ssize_t recv(ACE_SOCK_Stream& socket, uint32_t n);
    // Lets the handle read at most getWriteChunk(n) bytes through this cursor;
    // returns its count (-1 on failure).
    int64_t readFrom(OvURLHandle& handle, uint32_t n);

    void writeU8(uint8_t v);
    void writeU16(uint16_t v);
    void writeU32(uint32_t v);
    void writeU64(uint64_t v);
    // A short buffer throws "Incomplete Read".
    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    uint64_t readU64();

    void writeCompact(uint64_t v);
    uint64_t readCompact();

    void writeString(const OvString& text);
    OvString readString();
    void readString(OvString& out);

private:
    friend class OvBuf;

    // Steps into the next segment (appending one when writing). False when
    // reading and there is none: the cursor then stays where it is.
    bool moveNext(bool forWrite);
    // Forgets the position without touching segments (they are being freed).
    void reset();
    // Advances over n bytes read in place.
    void advanceRead(uint32_t n);
    // Reads width bytes into tmp unless they lie contiguously at the position;
    // returns where they are.
    const uint8_t* fixed(uint8_t* tmp, uint32_t width);

    static OvLogger* s_plog;

    OvBuf* m_buf;
    OvDataBlock* m_seg = nullptr;
    uint8_t* m_pos = nullptr;
    uint32_t m_passed = 0;
};
