/*
 * Walks a record's fields by index and keeps a handle on the current one, reloaded after each
 * step. The used count is read from the buffer whenever it is needed, so the walk ends at the
 * count of that moment.
 */
#include "OvRecordFieldIterator.h"

#include "OvBlock.h"
#include "OvContigBuf.h"
#include "OvException.h"
#include "OvLog.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.record");
}

OvRecordFieldIterator::OvRecordFieldIterator(const OvBufferSlot& slot, uint32_t recordBlock, uint32_t index, bool end)
    : m_slot(slot), m_block(recordBlock), m_index(index), m_end(end)
{
    if (!m_end && m_slot && *m_slot)
        loadField();
}

uint32_t OvRecordFieldIterator::usedCount() const
{
    if (!m_slot || !*m_slot)
        return 0;
    const OvContigBuf& buf = **m_slot;
    const uint32_t toc = OvBlock::getSubBlock(buf, m_block, 0);
    if (toc == 0)
        OV_THROW(OvRecordException(L"invalid record header, no TOC block"));
    const OvBlockHeader h = OvBlock::decode(buf, toc);
    if (h.dataLength() < 4)
        OV_THROW(OvRecordException(L"invalid record header, no toc data"));
    return buf.readU32At(h.dataStart);
}

bool OvRecordFieldIterator::isInRange() const { return m_index < usedCount(); }

void OvRecordFieldIterator::loadField()
{
    if (!isInRange()) {
        m_field = OvRecordField();
        return;
    }
    const OvContigBuf& buf = **m_slot;
    const uint32_t toc = OvBlock::getSubBlock(buf, m_block, 0);
    // An empty slot gives an invalid handle and is not skipped.
    const uint32_t field = OvBlock::getSubBlock(buf, toc, m_index);
    m_field = field ? OvRecordField(m_slot, field) : OvRecordField();
}

OvRecordFieldIterator& OvRecordFieldIterator::operator++()
{
    ++m_index;
    if (!m_end)
        loadField();
    return *this;
}

bool OvRecordFieldIterator::operator==(const OvRecordFieldIterator& o) const
{
    // Two end iterators are equal whatever record they belong to. Otherwise slot and block must
    // match, and an end iterator stands for the used count: with 3 fields in use, index 3 equals
    // the end.
    if (m_end && o.m_end)
        return true;
    if (m_slot != o.m_slot || m_block != o.m_block)
        return false;
    if (m_end)
        return o.m_index == o.usedCount();
    if (o.m_end)
        return m_index == usedCount();
    return m_index == o.m_index;
}
