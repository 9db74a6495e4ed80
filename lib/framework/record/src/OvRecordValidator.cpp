#include "OvRecordValidator.h"

#include <cstring>

#include "OvBlock.h"
#include "OvCompactInt.h"
#include "OvContigBuf.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvRecord.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.record");
}

OvRecordValidator::OvRecordValidator(const OvContigBuf& buf) : m_buf(buf) {}

void OvRecordValidator::fail(const wchar_t* message) const
{
    OV_THROW(OvRecordException(message));
}

void OvRecordValidator::validate(uint32_t root)
{
    // Every block takes at least three bytes, so a tree visits at most a
    // third of the buffer's size in blocks. Only a tree that shares blocks
    // visits more; it is checked again remembering each checked block, which
    // keeps the check linear in the buffer however the blocks are shared.
    m_visitLimit = m_buf.getSize() / 3 + 1;
    try {
        validateBlock(root, 1);
    } catch (const Restart&) {
        m_memoize = true;
        m_heights.assign(m_buf.getSize(), 0);
        validateBlock(root, 1);
    }
    // Every reader starts at the root's table of contents and object type;
    // a tree whose root is some other block could be walked by nobody.
    if (OvBlock::decode(m_buf, root).type != OV_BLOCK_RECORD)
        fail(L"invalid record: root block is not a record");
}

namespace {

// The header of the usual block, whose size and slot count take one byte
// each and fit the buffer; false leaves the block to OvBlock::decode, which
// decides (and reports) everything else.
inline bool decodeShort(const uint8_t* d, uint64_t size, uint32_t q, OvBlockHeader& h)
{
    const uint32_t inner = d[q];
    if (inner < 2 || inner >= kOvCompact64 || q + uint64_t(1) + inner > size)
        return false;
    const uint32_t count = d[q + 2];
    if (count >= kOvCompact64 || 4 * count + 2 > inner)
        return false;
    h.offset = q;
    h.end = q + 1 + inner;
    h.type = d[q + 1];
    h.count = count;
    h.slots = q + 3;
    h.dataStart = q + 3 + 4 * count;
    return true;
}

// Blocks without slots that no rule looks into: values and unknown types.
inline bool isPlainLeaf(const OvBlockHeader& h)
{
    return h.count == 0 && h.type > OV_BLOCK_REVISION;
}

} // namespace

uint32_t OvRecordValidator::validateBlock(uint32_t q, uint32_t depth)
{
    const uint8_t* d = m_buf.getData();
    const uint64_t size = m_buf.getSize();
    if (q >= size)
        fail(L"invalid record: bad block offset");
    const uint32_t lenSize = static_cast<uint32_t>(ovCompactSizeFromLead(d[q]));
    if (q + uint64_t(lenSize) > size)
        fail(L"invalid record: bad block offset or size");
    uint64_t inner;
    ovDecodeCompact(d + q, inner);
    const uint64_t end = q + uint64_t(lenSize) + inner;
    if (end > 0xFFFFFFFFull)
        fail(L"invalid record: bad block size");
    if (end > size)
        fail(L"invalid record: bad block offset or size");
    if (depth > OvRecord::kMaxBlockDepth)
        fail(L"invalid record: block depth is too deep");

    OvBlockHeader h;
    if (!decodeShort(d, size, q, h))
        h = OvBlock::decode(m_buf, q);
    uint32_t height = 1;
    if (!m_memoize && ++m_visits > m_visitLimit)
        throw Restart();
    // Values and revision stamps have no slots. The packer copies them as
    // plain bytes, so slots in one would point into the old buffer from the
    // packed copy, which then fails this check.
    if (h.count && (ovIsValueBlock(h.type) || h.type == OV_BLOCK_REVISION))
        fail(L"invalid record: leaf block has sub-blocks");
    if (h.count) {
        if (m_memoize) {
            const uint8_t seen = m_heights[q];
            // Seen before: either on the current path (a cycle, which nests
            // without end) or fully checked with a known height.
            if (seen == 0xFF || (seen && depth + seen - 1 > OvRecord::kMaxBlockDepth))
                fail(L"invalid record: block depth is too deep");
            if (seen)
                return seen;
            m_heights[q] = 0xFF;
        }
        for (uint32_t i = 0; i < h.count; ++i) {
            const uint32_t child = ovGetU32(d + h.slots + 4 * i);
            if (!child)
                continue;
            // A value in its usual form is checked here, as the call below
            // would check it (the same checks in the same order), without
            // the call: most blocks of a record are values.
            OvBlockHeader ch;
            if (child < size && depth + 1 <= OvRecord::kMaxBlockDepth && decodeShort(d, size, child, ch) &&
                isPlainLeaf(ch)) {
                if (!m_memoize && ++m_visits > m_visitLimit)
                    throw Restart();
                continue; // height 1
            }
            const uint32_t hh = validateBlock(child, depth + 1);
            if (hh + 1 > height)
                height = hh + 1;
        }
    }

    auto slot = [&](uint32_t i) { return ovGetU32(d + h.slots + 4 * i); };
    auto typeOf = [&](uint32_t off) { return OvBlock::decode(m_buf, off).type; };
    const uint32_t dl = h.dataLength();
    switch (h.type) {
    case OV_BLOCK_RECORD:
        if (h.count < 2)
            fail(L"invalid record: bad record subblock count");
        if (!slot(0))
            fail(L"invalid record: record has no toc block");
        if (typeOf(slot(0)) != OV_BLOCK_TOC)
            fail(L"invalid record: toc block is not the correct type");
        break;
    case OV_BLOCK_TOC: {
        if (dl < 4)
            fail(L"invalid record: bad toc block size");
        const uint32_t used = ovGetU32(d + h.dataStart);
        if (used > h.count)
            fail(L"invalid record: bad toc used field count");
        const char* previous = nullptr;
        for (uint32_t i = 0; i < h.count; ++i) {
            const uint32_t field = slot(i);
            if (i >= used) {
                if (field)
                    fail(L"invalid record: unused toc field is non-zero");
                continue;
            }
            if (!field)
                fail(L"invalid record: used toc field is zero");
            const OvBlockHeader fh = OvBlock::decode(m_buf, field);
            if (fh.type != OV_BLOCK_FIELD)
                fail(L"invalid record: field block is not the correct type");
            const OvBlockHeader nh = OvBlock::decode(m_buf, ovGetU32(d + fh.slots));
            // A name block that ends with its NUL holds the whole text.
            const char* name;
            if (nh.dataLength() && d[nh.end - 1] == 0) {
                name = reinterpret_cast<const char*>(d + nh.dataStart);
            } else {
                uint32_t namePos = nh.dataStart;
                name = m_buf.readCString(namePos);
            }
            if (previous && ovCompareNames(name, previous) <= 0)
                fail(L"invalid record: fields are out of order");
            previous = name;
        }
        break;
    }
    case OV_BLOCK_FIELD:
        if (h.count < 3)
            fail(L"invalid record: bad field subblock count");
        if (dl < 1)
            fail(L"invalid record: bad field block size");
        if (!slot(0))
            fail(L"invalid record: field has no name block");
        if (!slot(1))
            fail(L"invalid record: field has no data block");
        if (slot(2) && typeOf(slot(2)) != OV_BLOCK_REVISION)
            fail(L"invalid record: revision block is not the correct type");
        break;
    case OV_BLOCK_REVISION: {
        if (dl < 4)
            fail(L"invalid record: bad revision block size");
        // The four numbers must lie inside the block: read past it they
        // would take the following bytes, and once packing moves the block
        // to the end of a buffer they would run off it.
        uint32_t pos = h.dataStart;
        const uint32_t end = h.dataStart + dl;
        for (int i = 0; i < 4; ++i) {
            if (pos >= end || static_cast<uint32_t>(ovCompactSizeFromLead(m_buf.readU8At(pos))) > end - pos)
                fail(L"invalid record: bad revision block size");
            pos += static_cast<uint32_t>(ovCompactSizeFromLead(m_buf.readU8At(pos)));
        }
        break;
    }
    default:
        break;
    }
    if (m_memoize && h.count)
        m_heights[q] = static_cast<uint8_t>(height);
    return height;
}
