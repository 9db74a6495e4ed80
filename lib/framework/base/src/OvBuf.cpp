/*
 * Holds a byte stream as a chain of equally sized segments and keeps track of the cursors that
 * read and write it. Each cursor counts as a holder of the segment it stands in. A seekable buffer
 * keeps its segments for rereading, while a stream frees one when its last holder leaves after
 * reading from it. makeContiguous replaces the chain with a single segment, which puts the cursors
 * back at the start.
 */
#include "OvBuf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

OvBuf::OvBuf(bool seekable, uint32_t segmentSize) : m_seekable(seekable), m_segmentSize(segmentSize) {}

OvBuf::~OvBuf()
{
    // A cursor may outlive the buffer; with a null m_buf its destructor does nothing and its chunk
    // requests return 0.
    for (OvBufCursor* c : m_cursors) {
        c->reset();
        c->m_buf = nullptr;
    }
    m_cursors.clear();
    freeSegments();
}

void OvBuf::registerCursor(OvBufCursor* cursor)
{
    m_cursors.push_back(cursor);
}

void OvBuf::unregisterCursor(OvBufCursor* cursor)
{
    auto it = std::find(m_cursors.begin(), m_cursors.end(), cursor);
    if (it != m_cursors.end())
        m_cursors.erase(it);
}

OvDataBlock* OvBuf::appendSegment(uint32_t holders)
{
    auto* memory = static_cast<uint8_t*>(std::malloc(m_segmentSize ? m_segmentSize : 1));
    if (!memory)
        throw std::bad_alloc();
    auto* seg = new OvDataBlock(memory, m_segmentSize, 0, true);
    seg->m_holders = holders;
    *m_appendLink = seg;
    // The link is the null pointer that the next segment will fill, so appending needs no walk
    // along the chain.
    m_appendLink = &seg->m_next;
    return seg;
}

void OvBuf::releaseSegment(OvDataBlock* seg)
{
    if (!seg)
        return;
    if (seg->m_holders > 0)
        --seg->m_holders;
    // The consumed test keeps a segment that a writer has filled and left before a reader has
    // taken anything from it.
    if (m_seekable || seg->m_holders > 0 || !seg->m_consumed)
        return;
    // Unlink wherever the segment stands. Usually it is the first; when a
    // faster reader leaves a later one first, the earlier segments must stay
    // reachable for the cursors still standing in them.
    OvDataBlock** link = &m_first;
    while (*link && *link != seg)
        link = &(*link)->m_next;
    if (!*link)
        return;
    *link = seg->m_next;
    // Removing the last segment would leave the append link inside freed memory, so it moves back
    // to the predecessor's pointer.
    if (m_appendLink == &seg->m_next)
        m_appendLink = link;
    delete seg;
}

void OvBuf::freeSegments()
{
    OvDataBlock* seg = m_first;
    while (seg) {
        OvDataBlock* next = seg->m_next;
        delete seg;
        seg = next;
    }
    m_first = nullptr;
    m_appendLink = &m_first;
}

void OvBuf::clear()
{
    freeSegments();
    for (OvBufCursor* c : m_cursors)
        c->reset();
}

void OvBuf::recycle()
{
    for (OvDataBlock* s = m_first; s; s = s->m_next) {
        s->m_fill = s->m_data;
        s->m_consumed = false;
    }
    for (OvBufCursor* c : m_cursors)
        c->reset();
}

OvDataBlock* OvBuf::makeContiguous()
{
    if (!m_first)
        return appendSegment(0);
    uint64_t total = 0;
    for (OvDataBlock* s = m_first; s; s = s->m_next)
        total += s->getSize();
    // Nothing is copied when later segments are absent or empty.
    if (m_first->getSize() >= total)
        return m_first;
    if (total > UINT32_MAX)
        throw std::bad_alloc();

    // One segment of exactly the data's size, filled straight from the chain.
    const auto size = static_cast<uint32_t>(total);
    auto* memory = static_cast<uint8_t*>(std::malloc(size));
    if (!memory)
        throw std::bad_alloc();
    auto* joined = new OvDataBlock(memory, size, size, true);
    uint8_t* out = memory;
    for (OvDataBlock* s = m_first; s; s = s->m_next) {
        std::memcpy(out, s->m_data, s->getSize());
        out += s->getSize();
    }
    joined->m_holders = 0;
    // Frees the old chain and resets the cursors, so it must come after the copying and before
    // joined is linked in.
    clear();
    m_first = joined;
    m_appendLink = &joined->m_next;
    return joined;
}
