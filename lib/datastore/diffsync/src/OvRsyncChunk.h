// One reusable chunk of memory for the rsync processors, read into from and
// written out to URL handles. A single segment of an OvBuf, so librsync can
// work on it in place; both cursors go back to its start for every chunk.
#pragma once

#include <cstdint>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvRsyncFileProcessor.h"
#include "OvURLHandle.h"

class OvRsyncChunk {
public:
    static constexpr uint32_t kSize = OvRsyncFileProcessor::kChunkSize;

    OvRsyncChunk() : m_buf(true, kSize), m_fill(m_buf), m_drain(m_buf) {}
    OvRsyncChunk(const OvRsyncChunk&) = delete;
    OvRsyncChunk& operator=(const OvRsyncChunk&) = delete;

    // Reads up to count bytes into the chunk: the handle's result (the
    // count, 0 at the end, -1 on failure). The bytes are then at data().
    int64_t readFrom(OvURLHandle& handle, uint32_t count)
    {
        restart();
        const int64_t n = handle.read(m_fill, count);
        if (n > 0)
            m_drain.getReadChunk(static_cast<uint32_t>(n));
        return n;
    }
    const uint8_t* data() const { return m_drain.getPosition(); }

    // The whole chunk, empty, for a producer to fill in place.
    uint8_t* room()
    {
        restart();
        m_fill.getWriteChunk(kSize);
        return m_fill.getPosition();
    }
    // Writes the first count bytes of room() to the handle, completely.
    bool writeTo(OvURLHandle& handle, uint32_t count)
    {
        m_fill.commitWrite(count);
        return handle.write(m_drain, count);
    }

private:
    void restart()
    {
        m_fill.rewind();
        m_drain.rewind();
    }

    OvBuf m_buf;
    OvBufCursor m_fill;
    OvBufCursor m_drain;
};
