/*
 * Manages a byte range through start, fill and end pointers plus a flag saying whether free() is
 * due; assign reuses an owned block that is large enough and otherwise allocates a new one, while
 * setExternal takes over a caller's pointer.
 */
#include "OvDataBlock.h"

#include <cstdlib>
#include <cstring>
#include <new>

OvDataBlock::OvDataBlock(uint8_t* data, uint32_t capacity, uint32_t fill, bool owned)
    : m_data(data), m_fill(data + fill), m_end(data + capacity), m_owned(owned)
{
}

OvDataBlock::~OvDataBlock()
{
    freeOwned();
}

void OvDataBlock::freeOwned()
{
    if (m_owned)
        std::free(m_data);
    m_data = m_fill = m_end = nullptr;
}

void OvDataBlock::setExternal(uint8_t* data, uint32_t capacity, uint32_t fill, bool owned)
{
    // Passing the current pointer again changes only sizes and ownership, so the block must not be
    // freed first.
    if (data != m_data)
        freeOwned();
    m_data = data;
    m_fill = data + fill;
    m_end = data + capacity;
    m_owned = owned;
}

void OvDataBlock::assign(const void* bytes, uint32_t n)
{
    // Memory that is not owned is not written here, even when it is large enough.
    if (getCapacity() < n || !m_owned) {
        auto* p = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        if (!p)
            throw std::bad_alloc();
        // Copy before freeing: the bytes may lie in the memory being replaced.
        if (n)
            std::memcpy(p, bytes, n);
        freeOwned();
        m_data = p;
        m_fill = m_end = p + n;
        m_owned = true;
        return;
    }
    if (n)
        std::memmove(m_data, bytes, n);
    m_fill = m_data + n;
}

void OvDataBlock::assignFrom(const OvDataBlock& other)
{
    if (&other != this)
        assign(other.m_data, other.getSize());
}

uint8_t* OvDataBlock::releaseData()
{
    uint8_t* released = m_owned ? m_data : nullptr;
    m_data = m_fill = m_end = nullptr;
    m_owned = true;
    return released;
}
