#include "OvRecordPacker.h"

#include <cstring>

#include "OvBlock.h"
#include "OvContigBuf.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvRecordField.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"framework.record");

// Trees built in memory have no depth limit of their own, but a damaged tree
// read without validation may loop; this bound stops the walk long before the
// stack runs out while staying far above any real record.
constexpr uint32_t kWalkDepthLimit = 1024;

uint32_t hashBytes(const uint8_t* p, uint32_t n)
{
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

} // namespace

OvRecordPacker::OvRecordPacker(const OvContigBuf& src, OvContigBuf& dst) : m_src(src), m_dst(dst)
{
    m_table.assign(64, Entry{0, 0, 0});
}

void OvRecordPacker::grow()
{
    std::vector<Entry> old;
    old.swap(m_table);
    m_table.assign(old.size() * 2, Entry{0, 0, 0});
    const size_t mask = m_table.size() - 1;
    for (const Entry& e : old) {
        if (!e.offset)
            continue;
        size_t i = e.hash & mask;
        while (m_table[i].offset)
            i = (i + 1) & mask;
        m_table[i] = e;
    }
}

uint32_t OvRecordPacker::copyShared(uint32_t offset, uint32_t total)
{
    const uint8_t* bytes = m_src.getData() + offset;
    const uint32_t h = hashBytes(bytes, total);
    const size_t mask = m_table.size() - 1;
    size_t i = h & mask;
    while (m_table[i].offset) {
        const Entry& e = m_table[i];
        if (e.hash == h && e.length == total && std::memcmp(m_dst.getData() + e.offset, bytes, total) == 0)
            return e.offset;
        i = (i + 1) & mask;
    }
    const uint32_t at = m_dst.getSize();
    m_dst.appendBytes(bytes, total);
    m_table[i] = Entry{at, total, h};
    if (++m_used * 2 > m_table.size())
        grow();
    return at;
}

uint32_t OvRecordPacker::copyBlock(uint32_t block, uint32_t depth)
{
    if (depth > kWalkDepthLimit)
        OV_THROW(OvRecordException(L"invalid record: block depth is too deep"));
    const OvBlockHeader h = OvBlock::decode(m_src, block);
    if (ovIsValueBlock(h.type) || h.type == OV_BLOCK_REVISION)
        return copyShared(h.offset, h.totalSize());

    const uint8_t* src = m_src.getData();
    if (h.type == OV_BLOCK_TOC) {
        if (h.dataLength() < 4)
            OV_THROW(OvRecordException(L"invalid record header, no toc data"));
        uint32_t used = ovGetU32(src + h.dataStart);
        if (used > h.count)
            used = h.count;
        auto keep = [&](uint32_t i, uint32_t& field) {
            field = ovGetU32(src + h.slots + 4 * i);
            if (!field)
                return false;
            const OvBlockHeader fh = OvBlock::decode(m_src, field);
            const uint8_t flags = fh.dataLength() ? src[fh.dataStart] : 0;
            return (flags & OvRecordField::FLAG_TRANSIENT) == 0;
        };
        uint32_t kept = 0;
        for (uint32_t i = 0; i < used; ++i) {
            uint32_t field;
            if (keep(i, field))
                ++kept;
        }
        const uint32_t toc = OvBlock::allocBlock(m_dst, OV_BLOCK_TOC, kept, 4);
        const OvBlockHeader th = OvBlock::decode(m_dst, toc);
        ovPutU32(m_dst.getData() + th.dataStart, kept);
        uint32_t j = 0;
        for (uint32_t i = 0; i < used; ++i) {
            uint32_t field;
            if (!keep(i, field))
                continue;
            const uint32_t copied = copyBlock(field, depth + 1);
            ovPutU32(m_dst.getData() + th.slots + 4 * j++, copied);
        }
        return toc;
    }

    const uint32_t at = m_dst.getSize();
    m_dst.appendBytes(src + h.offset, h.totalSize());
    const uint32_t slots = at + (h.slots - h.offset);
    for (uint32_t i = 0; i < h.count; ++i) {
        const uint32_t child = ovGetU32(m_src.getData() + h.slots + 4 * i);
        if (!child)
            continue;
        const uint32_t copied = copyBlock(child, depth + 1);
        ovPutU32(m_dst.getData() + slots + 4 * i, copied);
    }
    return at;
}
