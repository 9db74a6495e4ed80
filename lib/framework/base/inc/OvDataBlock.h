// One block of bytes: a segment of an OvBuf, or on its own the byte form of a
// record handed between the record layer and the databases. Memory it owns
// comes from malloc, so that releaseData's result can be adopted by an
// OvContigBuf or handed to code that frees with free().
#pragma once

#include <cstdint>

class OvDataBlock {
public:
    // Empty and owned, no memory.
    OvDataBlock() = default;
    // Points at given memory holding fill bytes; owns it when owned is set.
    OvDataBlock(uint8_t* data, uint32_t capacity, uint32_t fill, bool owned);
    ~OvDataBlock();
    OvDataBlock(const OvDataBlock&) = delete;
    OvDataBlock& operator=(const OvDataBlock&) = delete;

    // Frees the memory it owns, then points at the given memory.
    void setExternal(uint8_t* data, uint32_t capacity, uint32_t fill, bool owned);
    // Copies n bytes in; reallocates exactly n owned bytes when the capacity is
    // too small or the memory is not its own.
    void assign(const void* bytes, uint32_t n);
    // assign of the other block's bytes.
    void assignFrom(const OvDataBlock& other);
    // The memory when owned (the caller now frees it with free()), else null;
    // the block is left empty and owned.
    uint8_t* releaseData();

    uint8_t* getData() const { return m_data; }
    uint8_t* getFill() const { return m_fill; }
    uint8_t* getEnd() const { return m_end; }
    uint32_t getSize() const { return static_cast<uint32_t>(m_fill - m_data); }
    uint32_t getCapacity() const { return static_cast<uint32_t>(m_end - m_data); }
    bool isOwned() const { return m_owned; }
    // Sets the bytes in use; n must not exceed the capacity.
    void setSize(uint32_t n) { m_fill = m_data + n; }

    OvDataBlock* getNext() const { return m_next; }
    bool isConsumed() const { return m_consumed; }
    uint32_t getHolders() const { return m_holders; }

private:
    friend class OvBuf;
    friend class OvBufCursor;

    void freeOwned();

    uint8_t* m_data = nullptr;
    uint8_t* m_fill = nullptr;
    uint8_t* m_end = nullptr;
    bool m_owned = true;
    OvDataBlock* m_next = nullptr;
    // Set once a reader has passed bytes here; a stream buffer frees consumed
    // segments that no cursor stands in.
    bool m_consumed = false;
    // Cursors standing in this segment; starts held by the cursor that made it.
    uint32_t m_holders = 1;
};
