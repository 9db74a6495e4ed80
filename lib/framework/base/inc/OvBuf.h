// A segmented byte buffer: a chain of fixed-size segments read and written
// through any number of registered cursors. Sockets, SSL streams, URL handles
// and the message layer fill and drain it. A stream (non-seekable) buffer frees
// each segment once it has been read and no cursor stands in it, so memory is
// bounded by the unread data; a seekable one keeps everything until cleared.
// Not locked: a buffer and its cursors belong to one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "OvBufCursor.h"
#include "OvDataBlock.h"

class OvBuf {
public:
    static constexpr uint32_t kDefaultSegmentSize = 4096;

    explicit OvBuf(bool seekable = false, uint32_t segmentSize = kDefaultSegmentSize);
    // Detaches every cursor still registered, then frees the segments.
    ~OvBuf();
    OvBuf(const OvBuf&) = delete;
    OvBuf& operator=(const OvBuf&) = delete;

    bool isSeekable() const { return m_seekable; }
    uint32_t getSegmentSize() const { return m_segmentSize; }
    // First segment, null when empty. Owned by the buffer.
    OvDataBlock* getFirst() const { return m_first; }

    // Returns the first segment after making all data contiguous in it. An
    // empty buffer gets one empty segment of the segment size; data spread
    // over several segments are copied into one segment of exactly their size
    // and every cursor goes back to the start.
    OvDataBlock* makeContiguous();
    // Frees every segment and puts every cursor back at the start.
    void clear();
    // Empties every segment but keeps its memory, and puts every cursor back
    // at the start, so that a buffer filled again and again writes into
    // memory it already has. Meant for seekable buffers (a stream frees its
    // segments as they are read).
    void recycle();

private:
    friend class OvBufCursor;

    void registerCursor(OvBufCursor* cursor);
    void unregisterCursor(OvBufCursor* cursor);
    // Appends a new segment of the segment size, held by holders cursors.
    OvDataBlock* appendSegment(uint32_t holders);
    // A cursor leaves seg; a stream frees it when read and no longer held.
    void releaseSegment(OvDataBlock* seg);
    void freeSegments();

    OvDataBlock* m_first = nullptr;
    // Where the next segment is hooked: &m_first when empty, else the last
    // segment's next field.
    OvDataBlock** m_appendLink = &m_first;
    bool m_seekable;
    uint32_t m_segmentSize;
    std::vector<OvBufCursor*> m_cursors;
};
