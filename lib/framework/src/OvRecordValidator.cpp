/*
 * Walks a block tree depth first from the root and throws at the first broken rule. Bounds come
 * first, then the children, then the rules for the block's own type, so a parent's checks can
 * decode its children without testing their offsets again. The memo table is shared by the whole
 * walk: it marks blocks still on the current path and keeps the height of finished ones.
 */
#include "OvRecordValidator.h"

#include <cstring>

#include "OvBlock.h"
#include "OvContigBuf.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvRecord.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.record");
}

// Memo entries stay after validate returns or throws, so a validator belongs to one buffer whose
// bytes do not change between calls.
OvRecordValidator::OvRecordValidator(const OvContigBuf& buf) : m_buf(buf)
{
    m_memo.assign(64, Memo{0, 0});
}

void OvRecordValidator::fail(const wchar_t* message) const
{
    OV_THROW(OvRecordException(message));
}

void OvRecordValidator::validate(uint32_t root)
{
    // This must run before the type test below, which decodes the root without a bounds check of
    // its own.
    validateBlock(root, 1);
    // Every reader starts at the root's table of contents and object type;
    // a tree whose root is some other block could be walked by nobody.
    if (OvBlock::decode(m_buf, root).type != OV_BLOCK_RECORD)
        fail(L"invalid record: root block is not a record");
}

OvRecordValidator::Memo* OvRecordValidator::findMemo(uint32_t offset)
{
    // Zero marks an empty entry, so offsets are stored plus one; otherwise a block at offset 0
    // could not be remembered.
    const uint32_t key = offset + 1;
    const size_t mask = m_memo.size() - 1;
    // The multiplication wraps at 32 bits and the mask keeps the low bits: with 64 entries, offset
    // 4 gives key 5 and starts at entry 53.
    size_t i = (key * 2654435761u) & mask;
    // The loop ends only at a match or an empty entry, so the table must never fill up.
    while (m_memo[i].offset) {
        if (m_memo[i].offset == key)
            return &m_memo[i];
        i = (i + 1) & mask;
    }
    return nullptr;
}

void OvRecordValidator::setMemo(uint32_t offset, uint32_t height)
{
    if (Memo* m = findMemo(offset)) {
        m->height = height;
        return;
    }
    // Keeps the table at most half full: with 64 entries the 33rd insertion doubles it to 128.
    if ((m_memoUsed + 1) * 2 > m_memo.size()) {
        std::vector<Memo> old;
        old.swap(m_memo);
        m_memo.assign(old.size() * 2, Memo{0, 0});
        const size_t mask = m_memo.size() - 1;
        for (const Memo& e : old) {
            if (!e.offset)
                continue;
            // The old entries already hold offset plus one, so nothing is added again here.
            size_t i = (e.offset * 2654435761u) & mask;
            while (m_memo[i].offset)
                i = (i + 1) & mask;
            m_memo[i] = e;
        }
    }
    const uint32_t key = offset + 1;
    const size_t mask = m_memo.size() - 1;
    size_t i = (key * 2654435761u) & mask;
    while (m_memo[i].offset)
        i = (i + 1) & mask;
    m_memo[i] = Memo{key, height};
    ++m_memoUsed;
}

uint32_t OvRecordValidator::validateBlock(uint32_t q, uint32_t depth)
{
    const uint8_t* d = m_buf.getData();
    const uint64_t size = m_buf.getSize();
    if (q >= size)
        fail(L"invalid record: bad block offset");
    const uint32_t lenSize = static_cast<uint32_t>(ovCompactSizeFromLead(d[q]));
    // The size field itself must lie inside the buffer before it is decoded.
    if (q + uint64_t(lenSize) > size)
        fail(L"invalid record: bad block offset or size");
    uint64_t inner;
    ovDecodeCompact(d + q, inner);
    // With q 10, a one-byte size field and an inner size of 20, the block ends at 31 and needs a
    // buffer of at least 31 bytes.
    const uint64_t end = q + uint64_t(lenSize) + inner;
    if (end > 0xFFFFFFFFull)
        fail(L"invalid record: bad block size");
    if (end > size)
        fail(L"invalid record: bad block offset or size");
    if (depth > OvRecord::kMaxBlockDepth)
        fail(L"invalid record: block depth is too deep");

    const OvBlockHeader h = OvBlock::decode(m_buf, q);
    uint32_t height = 1;
    // Blocks without slots are not remembered; they have no subtree, so checking them again costs
    // little.
    if (h.count) {
        if (const Memo* m = findMemo(q)) {
            // Seen before: either on the current path (a cycle, which nests
            // without end) or fully checked with a known height.
            if (m->height == 0 || depth + m->height - 1 > OvRecord::kMaxBlockDepth)
                fail(L"invalid record: block depth is too deep");
            return m->height;
        }
        // Height 0 marks the block as being on the current path. It must be set before the
        // descent, or a cycle would not be recognised.
        setMemo(q, 0);
        for (uint32_t i = 0; i < h.count; ++i) {
            const uint32_t child = ovGetU32(d + h.slots + 4 * i);
            if (!child)
                continue;
            const uint32_t hh = validateBlock(child, depth + 1);
            // The height is one more than that of the tallest child, so children of heights 1 and
            // 3 give 4.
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
        // Zero slots were skipped in the walk above, so a slot that must be filled is tested here
        // before its type is read.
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
            // With four slots and a used count of 2, slots 0 and 1 must be filled and slots 2 and
            // 3 must be zero.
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
            // The field was validated as a child, so it has at least three slots and its name slot
            // is not zero.
            uint32_t namePos = OvBlock::decode(m_buf, ovGetU32(d + fh.slots)).dataStart;
            const char* name = m_buf.readCString(namePos);
            // The order is strictly ascending by byte value, so a duplicate name is refused as
            // well.
            if (previous && std::strcmp(name, previous) <= 0)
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
        // The revision slot may be empty; only a filled one has its type checked.
        if (slot(2) && typeOf(slot(2)) != OV_BLOCK_REVISION)
            fail(L"invalid record: revision block is not the correct type");
        break;
    case OV_BLOCK_REVISION: {
        if (dl < 4)
            fail(L"invalid record: bad revision block size");
        uint32_t pos = h.dataStart;
        // The four values are read only to prove that they can be decoded; the results are
        // dropped.
        for (int i = 0; i < 4; ++i)
            m_buf.readCompactAt(pos);
        break;
    }
    default:
        break;
    }
    // The real height replaces the 0 only after the block's own checks have passed, so a later hit
    // can rely on it.
    if (h.count)
        setMemo(q, height);
    return height;
}
