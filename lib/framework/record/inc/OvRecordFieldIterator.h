// Walks the fields of a record in name order (table of contents order). Shares
// the record's buffer slot; used by the record's thread.
#pragma once

#include <cstdint>

#include "OvRecordField.h"

class OvRecordFieldIterator {
public:
    OvRecordFieldIterator() = default;
    OvRecordFieldIterator(const OvBufferSlot& slot, uint32_t recordBlock, uint32_t index, bool end);

    // index < the record's field count.
    bool isInRange() const;
    // The current handle becomes the field at the index (invalid out of range).
    void loadField();

    OvRecordField& operator*() { return m_field; }
    OvRecordField* operator->() { return &m_field; }
    OvRecordFieldIterator& operator++();
    bool operator==(const OvRecordFieldIterator& o) const;
    bool operator!=(const OvRecordFieldIterator& o) const { return !(*this == o); }

    uint32_t getIndex() const { return m_index; }

private:
    uint32_t usedCount() const;

    OvBufferSlot m_slot;
    uint32_t m_block = 0;
    uint32_t m_index = 0;
    OvRecordField m_field;
    bool m_end = false;
};
