#include "OvRecordFieldFinder.h"

#include <algorithm>
#include <cstring>

#include "OvBlock.h"
#include "OvContigBuf.h"
#include "OvException.h"
#include "OvUsualFieldName.h"

namespace {

// A field's name without a handle on the field: its block's first slot
// holds the name block, as OvRecordField::getName reads it.
const char* fieldNameAt(const OvContigBuf& buf, uint32_t fieldBlock)
{
    if (const char* usual = ovUsualFieldName(buf, fieldBlock))
        return usual;
    const OvBlockHeader h = OvBlock::decode(buf, fieldBlock);
    const uint32_t name = h.count ? OvBlock::getSubBlock(buf, h, 0) : 0;
    if (!name)
        OV_THROW_L(OvRecord::s_plog, OvRecordException(L"invalid field object"));
    uint32_t pos = OvBlock::decode(buf, name).dataStart;
    return buf.readCString(pos);
}

} // namespace

OvRecordFieldFinder::OvRecordFieldFinder(const char* const* names, size_t count)
    : m_names(names), m_count(count)
{
    if (count > kMaxNames)
        OV_THROW_L(OvRecord::s_plog, OvRecordException(L"too many fields to find at once"));
}

void OvRecordFieldFinder::find(const OvRecord& record)
{
    for (size_t n = 0; n < m_count; ++n)
        m_fields[n] = OvRecordField();
    const uint32_t used = record.getUsedCount();
    if (used == 0)
        return;
    // The table is read in place, its header decoded once: only a field that
    // is wanted gets a handle. The handles borrow the record's slot (an
    // alias with no owner) instead of counting references on it: the record
    // outlives the finder, a local of its load, and ten or so atomic counts
    // taken and dropped per record were a good part of a look-up's load.
    const OvBufferSlot slot(OvBufferSlot(), record.getSlot().get());
    const OvContigBuf& buf = **slot;
    const OvBlockHeader toc = OvBlock::decode(buf, record.getTocBlock());
    const uint32_t count = std::min(used, toc.count);
    size_t found = 0;
    for (uint32_t i = 0; i < count && found < m_count; ++i) {
        const uint32_t block = OvBlock::getSubBlock(buf, toc, i);
        if (!block)
            continue;
        const char* name = fieldNameAt(buf, block);
        for (size_t n = 0; n < m_count; ++n) {
            if (!m_fields[n].isValid() && name[0] == m_names[n][0] && std::strcmp(name, m_names[n]) == 0) {
                m_fields[n] = OvRecordField(slot, block);
                ++found;
                break;
            }
        }
    }
}
