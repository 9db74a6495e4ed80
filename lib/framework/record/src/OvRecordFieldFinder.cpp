#include "OvRecordFieldFinder.h"

#include <algorithm>
#include <cstring>

#include "OvBlock.h"
#include "OvCompactInt.h"
#include "OvException.h"

namespace {

// The name of the field block at q, read where it lies (a name block ends
// with its NUL, so the text needs no search).
const char* finderFieldName(const OvContigBuf& buf, uint32_t q)
{
    const OvBlockHeader fh = OvBlock::decode(buf, q);
    const uint32_t name = fh.count ? OvBlock::getSubBlock(buf, fh, 0) : 0;
    if (!name)
        OV_THROW_L(OvRecord::s_plog, OvRecordException(L"invalid field object"));
    const OvBlockHeader nh = OvBlock::decode(buf, name);
    if (nh.dataLength() && buf.getData()[nh.end - 1] == 0)
        return reinterpret_cast<const char*>(buf.getData() + nh.dataStart);
    uint32_t pos = nh.dataStart;
    return buf.readCString(pos);
}

} // namespace

OvRecordFieldFinder::OvRecordFieldFinder(const char* const* names, size_t count)
    : m_names(names), m_count(count)
{
    if (count > kMaxNames)
        OV_THROW_L(OvRecord::s_plog, OvRecordException(L"too many fields to find at once"));
}

// The table of contents is decoded once and every name read in place; only
// the fields asked for get a handle (each one a share of the buffer).
void OvRecordFieldFinder::find(const OvRecord& record)
{
    for (size_t n = 0; n < m_count; ++n)
        m_fields[n] = OvRecordField();
    const uint32_t toc = record.getTocBlock();
    const OvContigBuf& buf = *record.getBuffer();
    const OvBlockHeader th = OvBlock::decode(buf, toc);
    if (th.dataLength() < 4)
        OV_THROW_L(OvRecord::s_plog, OvRecordException(L"invalid record header, no toc data"));
    const uint32_t used = std::min(ovGetU32(buf.getData() + th.dataStart), th.count);
    size_t found = 0;
    for (uint32_t i = 0; i < used && found < m_count; ++i) {
        const uint32_t field = OvBlock::getSubBlock(buf, th, i);
        if (!field)
            continue;
        const char* name = finderFieldName(buf, field);
        for (size_t n = 0; n < m_count; ++n) {
            if (name[0] == m_names[n][0] && !m_fields[n].isValid() && std::strcmp(name, m_names[n]) == 0) {
                m_fields[n] = OvRecordField(record.getSlot(), field);
                ++found;
                break;
            }
        }
    }
}
