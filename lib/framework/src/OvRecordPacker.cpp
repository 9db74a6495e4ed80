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

inline uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

inline uint64_t load64(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline uint32_t load32(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// A sample of the block (its length, head and tail) is enough to spread the
// table; equality is always decided by comparing every byte.
uint32_t hashBytes(const uint8_t* p, uint32_t n)
{
    uint64_t a, b;
    if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);
    } else if (n >= 4) {
        a = load32(p);
        b = load32(p + n - 4);
    } else {
        a = p[0] | (uint64_t(p[n / 2]) << 8) | (uint64_t(p[n - 1]) << 16);
        b = 0;
    }
    return static_cast<uint32_t>(mix(a ^ mix(b ^ (uint64_t(n) << 40))));
}

inline uint32_t hashOffset(uint32_t offset)
{
    return static_cast<uint32_t>(mix(offset + 0x1234567ull));
}

} // namespace

namespace {
// One table per thread, reused by every pack on it: allocating and clearing a
// fresh one would cost as much as packing a typical record.
std::vector<OvRecordPacker::Entry>& threadTable()
{
    thread_local std::vector<OvRecordPacker::Entry> table;
    return table;
}
} // namespace

OvRecordPacker::OvRecordPacker(const OvContigBuf& src, OvContigBuf& dst)
    : m_src(src), m_dst(dst), m_table(threadTable())
{
    // Packing calls out to nothing, so one pack at a time uses the table;
    // clear what the last one left, shrinking a table a huge record grew.
    if (m_table.size() != 256)
        m_table.assign(256, Entry{0, 0, 0, 0});
    else
        std::memset(m_table.data(), 0, m_table.size() * sizeof(Entry));
}

uint32_t OvRecordPacker::copy(uint32_t block)
{
    // Without shared sub-trees every block is copied at most once and none
    // grows, so the copy never outgrows its source. Only a tree that shares
    // sub-trees (received from outside) passes that bound; it is copied again
    // remembering every copied sub-tree, which keeps the copy linear.
    m_start = m_dst.getSize();
    m_limit = uint64_t(m_start) + m_src.getSize();
    try {
        return copyBlock(block, 0);
    } catch (const Restart&) {
        m_dst.setSize(m_start);
        m_table.assign(m_table.size(), Entry{0, 0, 0, 0});
        m_used = 0;
        m_memoize = true;
        return copyBlock(block, 0);
    }
}

OvRecordPacker::Entry* OvRecordPacker::probe(uint32_t hash, uint32_t kind, uint32_t key, const uint8_t* bytes,
                                             uint32_t length)
{
    const size_t mask = m_table.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Entry& e = m_table[i];
        if (!e.key)
            return &e;
        if (e.hash != hash || e.kind != kind)
            continue;
        if (kind == 1 ? e.key == key
                      : (e.length == length && std::memcmp(m_dst.getData() + e.key, bytes, length) == 0))
            return &e;
    }
}

void OvRecordPacker::insert(const Entry& e)
{
    if ((m_used + 1) * 2 > m_table.size()) {
        std::vector<Entry> old;
        old.swap(m_table);
        m_table.assign(old.size() * 2, Entry{0, 0, 0, 0});
        const size_t mask = m_table.size() - 1;
        for (const Entry& o : old) {
            if (!o.key)
                continue;
            size_t i = o.hash & mask;
            while (m_table[i].key)
                i = (i + 1) & mask;
            m_table[i] = o;
        }
    }
    const size_t mask = m_table.size() - 1;
    size_t i = e.hash & mask;
    while (m_table[i].key)
        i = (i + 1) & mask;
    m_table[i] = e;
    ++m_used;
}

uint32_t OvRecordPacker::copyShared(uint32_t offset, uint32_t total)
{
    const uint8_t* bytes = m_src.getData() + offset;
    const uint32_t h = hashBytes(bytes, total);
    Entry* e = probe(h, 0, 0, bytes, total);
    if (e->key)
        return e->key;
    const uint32_t at = m_dst.getSize();
    m_dst.appendBytes(bytes, total);
    if ((m_used + 1) * 2 > m_table.size()) {
        insert(Entry{at, total, h, 0});
    } else {
        *e = Entry{at, total, h, 0};
        ++m_used;
    }
    return at;
}

uint32_t OvRecordPacker::copyBlock(uint32_t block, uint32_t depth)
{
    const OvBlockHeader h = OvBlock::decode(m_src, block);
    if (ovIsValueBlock(h.type) || h.type == OV_BLOCK_REVISION)
        return copyShared(h.offset, h.totalSize());
    return copyDecoded(h, depth);
}

uint32_t OvRecordPacker::copyDecoded(const OvBlockHeader& h, uint32_t depth)
{
    if (depth > kWalkDepthLimit)
        OV_THROW(OvRecordException(L"invalid record: block depth is too deep"));
    const uint32_t block = h.offset;

    const uint32_t memoHash = m_memoize ? hashOffset(block) : 0;
    if (m_memoize) {
        if (const Entry* seen = probe(memoHash, 1, block + 1, nullptr, 0); seen->key)
            return seen->length;
    } else if (m_dst.getSize() + uint64_t(h.totalSize()) > m_limit) {
        throw Restart();
    }

    const uint8_t* src = m_src.getData();
    uint32_t at;
    if (h.type == OV_BLOCK_TOC) {
        if (h.dataLength() < 4)
            OV_THROW(OvRecordException(L"invalid record header, no toc data"));
        uint32_t used = ovGetU32(src + h.dataStart);
        if (used > h.count)
            used = h.count;
        // The fields that stay, in order; transient ones are left out.
        uint32_t inlineKept[64];
        std::vector<uint32_t> manyKept;
        uint32_t* kept = inlineKept;
        if (used > 64) {
            manyKept.resize(used);
            kept = manyKept.data();
        }
        uint32_t n = 0;
        for (uint32_t i = 0; i < used; ++i) {
            const uint32_t field = ovGetU32(src + h.slots + 4 * i);
            if (!field)
                continue;
            const OvBlockHeader fh = OvBlock::decode(m_src, field);
            const uint8_t flags = fh.dataLength() ? src[fh.dataStart] : 0;
            if (!(flags & OvRecordField::FLAG_TRANSIENT))
                kept[n++] = field;
        }
        at = OvBlock::allocBlock(m_dst, OV_BLOCK_TOC, n, 4);
        const OvBlockHeader th = OvBlock::decode(m_dst, at);
        ovPutU32(m_dst.getData() + th.dataStart, n);
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t copied = copyBlock(kept[j], depth + 1);
            ovPutU32(m_dst.getData() + th.slots + 4 * j, copied);
        }
    } else {
        at = m_dst.getSize();
        m_dst.appendBytes(src + h.offset, h.totalSize());
        const uint32_t slots = at + (h.slots - h.offset);
        for (uint32_t i = 0; i < h.count; ++i) {
            const uint32_t child = ovGetU32(m_src.getData() + h.slots + 4 * i);
            if (!child)
                continue;
            const uint32_t copied = copyBlock(child, depth + 1);
            ovPutU32(m_dst.getData() + slots + 4 * i, copied);
        }
    }
    // Entered once complete: a cycle (possible only in unchecked trees) is
    // never served from here and ends at the depth bound instead.
    if (m_memoize)
        insert(Entry{block + 1, at, memoHash, 1});
    return at;
}
