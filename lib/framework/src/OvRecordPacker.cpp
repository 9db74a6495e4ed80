#include "OvRecordPacker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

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
// Fields of a table of contents kept on the stack while it is copied.
constexpr uint32_t kInlineFields = 64;

inline uint64_t load64(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Masks keeping the first n (0 to 8) bytes of a word loaded from memory.
constexpr uint64_t firstBytesMask(uint32_t n)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return n == 0 ? 0 : ~uint64_t(0) >> (64 - 8 * n);
#else
    return n == 0 ? 0 : ~uint64_t(0) << (64 - 8 * n);
#endif
}
constexpr uint64_t kFirstBytes[9] = {firstBytesMask(0), firstBytesMask(1), firstBytesMask(2),
                                     firstBytesMask(3), firstBytesMask(4), firstBytesMask(5),
                                     firstBytesMask(6), firstBytesMask(7), firstBytesMask(8)};

// The hash of a block of at most 16 bytes held in two words (bytes past the
// block zero): the high half of a product, whose top bits (the ones that pick
// a table slot) depend on every byte.
inline uint32_t smallHash(uint64_t w0, uint64_t w1)
{
    return static_cast<uint32_t>((w0 * 0x9e3779b97f4a7c15ull + w1 * 0xc2b2ae3d27d4eb4full) >> 32);
}

// A longer block: a sample (its length, head and tail) is enough to spread
// the table; equality is always decided by comparing every byte.
inline uint32_t longHash(const uint8_t* p, uint32_t n)
{
    return smallHash(load64(p) ^ (load64(p + 8) * 0xff51afd7ed558ccdull), load64(p + n - 8) ^ n);
}

// Copies a block of a few dozen bytes in 16-byte steps (the last step
// overlapping the one before). Left to itself the compiler turns a copy of
// unknown length into a string instruction whose start-up costs more than
// copying a typical value block.
inline void copyBytes(uint8_t* out, const uint8_t* in, uint32_t n)
{
    if (n < 16 || n > 256) {
        std::memcpy(out, in, n);
        return;
    }
    uint32_t i = 0;
    for (; i + 16 < n; i += 16) {
        uint8_t chunk[16];
        std::memcpy(chunk, in + i, 16);
        std::memcpy(out + i, chunk, 16);
    }
    uint8_t last[16];
    std::memcpy(last, in + n - 16, 16);
    std::memcpy(out + n - 16, last, 16);
}

// The de-duplication table: open addressing over a power-of-two array. An
// entry belongs to the current pack only when it carries the pack's stamp,
// so starting a pack costs one increment instead of clearing the array.
struct DedupEntry {
    uint32_t stamp;  // 0 never used
    uint32_t hash;
    uint32_t at;     // offset of the stored copy in the output
    uint32_t length; // its length
};

struct DedupTable {
    std::vector<DedupEntry> entries;
    uint32_t stamp = 0;
    uint32_t shift = 0; // 32 - log2(size): a hash's top bits pick its slot

    size_t slotOf(uint32_t hash) const { return hash >> shift; }

    // Kept at most a quarter full, so that nearly every probe ends at its
    // first slot and the probe loop's branches stay predictable.
    static constexpr size_t kInitialSize = 1024; // 2^10
    // A table a huge record grew is given back at the next pack.
    static constexpr size_t kKeptSize = 16384;

    void startPack()
    {
        if (++stamp == 0 || entries.size() < kInitialSize || entries.size() > kKeptSize) {
            entries.assign(kInitialSize, DedupEntry{0, 0, 0, 0});
            shift = 32 - 10;
            stamp = 1;
        }
    }

    // Doubles the array, keeping this pack's entries.
    void grow()
    {
        std::vector<DedupEntry> old(entries.size() * 2, DedupEntry{0, 0, 0, 0});
        old.swap(entries);
        --shift;
        const size_t mask = entries.size() - 1;
        for (const DedupEntry& o : old) {
            if (o.stamp != stamp)
                continue;
            size_t i = slotOf(o.hash);
            while (entries[i].stamp == stamp)
                i = (i + 1) & mask;
            entries[i] = o;
        }
    }
};

// Packing calls out to nothing, so one pack at a time uses the thread's
// table; allocating and clearing a fresh one would cost as much as packing a
// typical record.
DedupTable& threadTable()
{
    thread_local DedupTable table;
    return table;
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

inline bool isShared(uint8_t type)
{
    return ovIsValueBlock(type) || type == OV_BLOCK_REVISION;
}

// A field block as addField writes it: one-byte size, three slots, the flags.
constexpr uint32_t kPlainFieldSize = 16;

// One copy of one tree. The output is a malloc'd array written through a raw
// cursor (a record's blocks are small, and a bounds-checked append per block
// would cost more than the copying), handed to the destination buffer at the
// end. Field blocks, which make up most of a record, are copied with their
// name, value and stamp in one step.
class TreeCopier {
public:
    TreeCopier(const OvContigBuf& src, const uint8_t* front, uint32_t frontLength)
        : m_srcBuf(src), m_src(src.getData()), m_srcSize(src.getSize()), m_table(threadTable())
    {
        // Without shared sub-trees the copy never outgrows its source, so
        // this is the only allocation of an ordinary pack.
        const uint64_t cap = uint64_t(frontLength) + src.getSize() + 64;
        m_cap = cap > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cap);
        m_out.reset(static_cast<uint8_t*>(std::malloc(m_cap)));
        if (!m_out)
            throw std::bad_alloc();
        if (frontLength)
            std::memcpy(m_out.get(), front, frontLength);
        m_pos = frontLength;
        startTable();
    }

    uint32_t copy(uint32_t block)
    {
        // Without shared sub-trees every block is copied at most once and none
        // grows, so the copy never outgrows its source. Only a tree that
        // shares sub-trees (received from outside) passes that bound; it is
        // copied again remembering every copied sub-tree, which keeps the copy
        // linear.
        m_start = m_pos;
        m_limit = uint64_t(m_start) + m_srcSize;
        try {
            return copyBlock(block, 0);
        } catch (const Restart&) {
            m_pos = m_start;
            startTable();
            m_memoize = true;
            m_copied = std::make_unique<std::unordered_map<uint32_t, uint32_t>>();
            return copyBlock(block, 0);
        }
    }

    void handTo(OvContigBuf& dst) { dst.adopt(m_out.release(), m_pos, m_cap); }

private:
    // Thrown inside the walk when the copy outgrows what any tree could need.
    struct Restart {};

    struct Kept {
        uint32_t field;
        bool plain; // a field block as addField writes it
    };

    // The working state of the field loop, held in locals: the output is
    // written through a byte pointer, which as far as the compiler knows may
    // alias any member, so member state would be reloaded after every store.
    struct Hot {
        const uint8_t* src;
        uint32_t srcSize;
        uint8_t* out;
        uint32_t pos;
        DedupEntry* entries;
        uint32_t shift; // the slot mask is ~0u >> shift
        uint32_t stamp;
        uint32_t used;
    };

    Hot hot() const { return Hot{m_src, m_srcSize, m_out.get(), m_pos, m_entries, m_shift, m_stamp, m_used}; }

    void startTable()
    {
        m_table.startPack();
        refreshTable();
        m_used = 0;
    }

    void refreshTable()
    {
        m_entries = m_table.entries.data();
        m_mask = static_cast<uint32_t>(m_table.entries.size() - 1);
        m_shift = m_table.shift;
        m_stamp = m_table.stamp;
    }

    uint8_t* reserve(uint32_t n)
    {
        if (uint64_t(m_pos) + n > m_cap)
            growOutput(n);
        return m_out.get() + m_pos;
    }

    void growOutput(uint32_t n)
    {
        const uint64_t needed = uint64_t(m_pos) + n;
        if (needed > UINT32_MAX)
            throw std::bad_alloc();
        uint64_t cap = uint64_t(m_cap) * 2;
        if (cap < needed)
            cap = needed;
        if (cap > UINT32_MAX)
            cap = UINT32_MAX;
        auto* grown = static_cast<uint8_t*>(std::realloc(m_out.get(), cap));
        if (!grown)
            throw std::bad_alloc();
        m_out.release();
        m_out.reset(grown);
        m_cap = static_cast<uint32_t>(cap);
    }

    // OvBlock::decode for the usual block, whose size and slot count take one
    // byte each; anything else (and every fault) goes the general way.
    __attribute__((always_inline)) OvBlockHeader decode(uint32_t q) const
    {
        if (q < m_srcSize) {
            const uint8_t* p = m_src + q;
            const uint32_t inner = p[0];
            // The count byte is read only once the block is known to fit.
            uint32_t count;
            if (inner >= 2 && inner < kOvCompact64 && uint64_t(q) + 1 + inner <= m_srcSize &&
                (count = p[2]) < kOvCompact64 && 4 * count + 2 <= inner) {
                OvBlockHeader h;
                h.offset = q;
                h.end = q + 1 + inner;
                h.type = p[1];
                h.count = count;
                h.slots = q + 3;
                h.dataStart = q + 3 + 4 * count;
                return h;
            }
        }
        return OvBlock::decode(m_srcBuf, q);
    }

    // A value or revision block: the earlier copy of the same bytes, or a
    // new copy entered in the table.
    uint32_t copyShared(uint32_t offset, uint32_t total)
    {
        reserve(total < 16 ? 16 : total);
        if ((m_used + 1) * 4 > m_mask + 1) {
            m_table.grow();
            refreshTable();
        }
        Hot h = hot();
        const uint32_t at = copySharedHot(h, offset, total);
        m_pos = h.pos;
        m_used = h.used;
        return at;
    }

    // The sub-block in a slot of a field: a value or stamp with one-byte
    // size and no slots is copied at once, anything else the general way.
    __attribute__((always_inline)) uint32_t copyFieldChild(uint32_t child, uint32_t depth)
    {
        if (uint64_t(child) + 3 <= m_srcSize) {
            const uint8_t* p = m_src + child;
            const uint32_t inner = p[0];
            if (inner >= 2 && inner < kOvCompact64 && uint64_t(child) + 1 + inner <= m_srcSize && p[2] == 0 &&
                isShared(p[1]))
                return copyShared(child, inner + 1);
        }
        const OvBlockHeader ch = decode(child);
        return isShared(ch.type) ? copyShared(ch.offset, ch.totalSize()) : copyDecoded(ch, depth);
    }

    uint32_t copyHeader(const OvBlockHeader& h, uint32_t depth)
    {
        if (isShared(h.type))
            return copyShared(h.offset, h.totalSize());
        return copyDecoded(h, depth);
    }

    uint32_t copyBlock(uint32_t block, uint32_t depth) { return copyHeader(decode(block), depth); }

    uint32_t copyDecoded(const OvBlockHeader& h, uint32_t depth)
    {
        if (depth > kWalkDepthLimit)
            OV_THROW(OvRecordException(L"invalid record: block depth is too deep"));
        const uint32_t block = h.offset;
        if (m_memoize) {
            const auto seen = m_copied->find(block);
            if (seen != m_copied->end())
                return seen->second;
        } else if (m_pos + uint64_t(h.totalSize()) > m_limit) {
            throw Restart();
        }

        const uint32_t at = h.type == OV_BLOCK_TOC ? copyToc(h, depth) : copyOther(h, depth);
        // Entered once complete: a cycle (possible only in unchecked trees) is
        // never served from here and ends at the depth bound instead.
        if (m_memoize)
            m_copied->emplace(block, at);
        return at;
    }

    // The block as it is, then each sub-block copied into its slot.
    uint32_t copyOther(const OvBlockHeader& h, uint32_t depth)
    {
        const uint32_t at = m_pos;
        const uint32_t total = h.totalSize();
        copyBytes(reserve(total), m_src + h.offset, total);
        m_pos += total;
        const uint32_t slots = at + (h.slots - h.offset);
        for (uint32_t i = 0; i < h.count; ++i) {
            const uint32_t child = ovGetU32(m_src + h.slots + 4 * i);
            if (!child)
                continue;
            const uint32_t copied = copyBlock(child, depth + 1);
            ovPutU32(m_out.get() + slots + 4 * i, copied);
        }
        return at;
    }

    // Whether the block at q is a field block as addField writes it.
    bool isPlainField(uint32_t q) const { return isPlainField(m_src, m_srcSize, q); }
    static bool isPlainField(const uint8_t* src, uint32_t srcSize, uint32_t q)
    {
        // Size 15, type field, three slots: the first three bytes, read as
        // one word (the fourth is the first byte of slot 0).
        constexpr uint32_t kHead = ((kPlainFieldSize - 1) << 16) | (OV_BLOCK_FIELD << 8) | 3u;
        return uint64_t(q) + kPlainFieldSize <= srcSize && (ovGetU32(src + q) >> 8) == kHead;
    }

    // copyDecoded of a plain field block at depth, with the checks that
    // cannot fail for it (depth and size bounds) made by the caller.
    uint32_t copyPlainField(uint32_t field, uint32_t depth)
    {
        const uint32_t at = m_pos;
        const uint8_t* f = m_src + field;
        std::memcpy(reserve(kPlainFieldSize), f, kPlainFieldSize);
        m_pos += kPlainFieldSize;
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t child = ovGetU32(f + 3 + 4 * i);
            if (child)
                ovPutU32(m_out.get() + at + 3 + 4 * i, copyFieldChild(child, depth + 1));
        }
        return at;
    }

    // Only the fields that stay, in order, without spare slots.
    uint32_t copyToc(const OvBlockHeader& h, uint32_t depth)
    {
        if (h.dataLength() < 4)
            OV_THROW(OvRecordException(L"invalid record header, no toc data"));
        uint32_t used = ovGetU32(m_src + h.dataStart);
        if (used > h.count)
            used = h.count;
        // The fields that stay and whether each is a plain field block.
        Kept inlineKept[kInlineFields];
        std::vector<Kept> manyKept;
        Kept* kept = inlineKept;
        if (used > kInlineFields) {
            manyKept.resize(used);
            kept = manyKept.data();
        }
        uint32_t n = 0;
        for (uint32_t i = 0; i < used; ++i) {
            const uint32_t field = ovGetU32(m_src + h.slots + 4 * i);
            if (!field)
                continue;
            const bool plain = isPlainField(field);
            uint8_t flags;
            if (plain) {
                flags = m_src[field + kPlainFieldSize - 1];
            } else {
                const OvBlockHeader fh = decode(field);
                flags = fh.dataLength() ? m_src[fh.dataStart] : 0;
            }
            if (!(flags & OvRecordField::FLAG_TRANSIENT))
                kept[n++] = Kept{field, plain};
        }

        // As OvBlock::allocBlock lays out a table with n slots and its count.
        const uint32_t countSize = static_cast<uint32_t>(ovCompactSize(n));
        const uint32_t inner = 4 + 1 + countSize + 4 * n;
        const uint32_t lenSize = static_cast<uint32_t>(ovCompactSize(inner));
        const uint32_t at = m_pos;
        uint8_t* p = reserve(lenSize + inner);
        p += ovEncodeCompact(inner, p);
        *p++ = OV_BLOCK_TOC;
        p += ovEncodeCompact(n, p);
        // The slots are all filled below.
        ovPutU32(p + 4 * size_t(n), n);
        m_pos += lenSize + inner;

        const uint32_t slots = at + lenSize + 1 + countSize;
        const bool plainFieldsFit = !m_memoize && depth + 1 <= kWalkDepthLimit;
        uint32_t j = 0;
        while (j < n) {
            if (plainFieldsFit)
                j = copyPlainFieldsFast(kept, j, n, slots);
            if (j == n)
                break;
            const uint32_t field = kept[j].field;
            const bool plain = plainFieldsFit && kept[j].plain && m_pos + uint64_t(kPlainFieldSize) <= m_limit;
            const uint32_t copied = plain ? copyPlainField(field, depth + 1) : copyBlock(field, depth + 1);
            ovPutU32(m_out.get() + slots + 4 * j, copied);
            ++j;
        }
        return at;
    }

    // A slot's sub-block that is a value or stamp with one-byte size and no
    // slots: its length, else 0.
    static __attribute__((always_inline)) uint32_t simpleShared(const Hot& h, uint32_t child)
    {
        if (child >= h.srcSize)
            return 0;
        const uint8_t* p = h.src + child;
        const uint32_t inner = p[0];
        if (inner < 2 || inner >= kOvCompact64 || uint64_t(child) + 1 + inner > h.srcSize || p[2] != 0 ||
            !isShared(p[1]))
            return 0;
        return inner + 1;
    }

    // copyShared with room for max(total, 16) bytes of output and one more
    // table entry made sure of by the caller.
    static __attribute__((always_inline)) uint32_t copySharedHot(Hot& h, uint32_t offset, uint32_t total)
    {
        const uint8_t* bytes = h.src + offset;
        // Names, numbers and short texts fit in 16 bytes: taken as two words
        // with the bytes past the block zeroed. The hash depends on the bytes
        // alone, never on where they lie, or equal blocks would be missed.
        uint64_t w0 = 0, w1 = 0;
        uint32_t hash;
        if (total <= 16) {
            if (uint64_t(offset) + 16 <= h.srcSize) {
                // Without branches: the lengths of the blocks met in turn
                // follow no pattern a predictor could learn.
                const uint32_t n0 = total < 8 ? total : 8;
                w0 = load64(bytes) & kFirstBytes[n0];
                w1 = load64(bytes + 8) & kFirstBytes[total - n0];
            } else {
                std::memcpy(&w0, bytes, total < 8 ? total : 8);
                if (total > 8)
                    std::memcpy(&w1, bytes + 8, total - 8);
            }
            hash = smallHash(w0, w1);
        } else {
            hash = longHash(bytes, total);
        }
        uint32_t i = hash >> h.shift;
        for (;; i = (i + 1) & (~0u >> h.shift)) {
            const DedupEntry& e = h.entries[i];
            if (e.stamp != h.stamp)
                break;
            if (e.hash == hash && e.length == total && std::memcmp(h.out + e.at, bytes, total) == 0)
                return e.at;
        }
        const uint32_t at = h.pos;
        if (total <= 16) {
            // Bytes past the block land in spare capacity and are overwritten
            // by whatever is copied next.
            std::memcpy(h.out + at, &w0, 8);
            std::memcpy(h.out + at + 8, &w1, 8);
        } else {
            copyBytes(h.out + at, bytes, total);
        }
        h.pos += total;
        h.entries[i] = DedupEntry{h.stamp, hash, at, total};
        ++h.used;
        return at;
    }

    // Copies plain fields kept[j..] whose sub-blocks are all simple values or
    // stamps, as copyPlainField would, until one is not (or the output or
    // the table needs to grow); returns the index of that field.
    uint32_t copyPlainFieldsFast(const Kept* kept, uint32_t j, uint32_t n, uint32_t slots)
    {
        Hot h = hot();
        // A field, three blocks written as at least 16 bytes each, their
        // lengths (tested per field), within the size bound; three entries.
        const int64_t posBound =
            std::min<int64_t>(int64_t(m_cap) - kPlainFieldSize - 48, int64_t(m_limit) - kPlainFieldSize);
        const uint32_t usedBound = (m_mask + 1) / 4;
        for (; j < n; ++j) {
            if (!kept[j].plain || h.used + 3 > usedBound)
                break;
            const uint8_t* f = h.src + kept[j].field;
            const uint32_t c0 = ovGetU32(f + 3), c1 = ovGetU32(f + 7), c2 = ovGetU32(f + 11);
            uint32_t t0 = 0, t1 = 0, t2 = 0;
            if ((c0 && !(t0 = simpleShared(h, c0))) || (c1 && !(t1 = simpleShared(h, c1))) ||
                (c2 && !(t2 = simpleShared(h, c2))))
                break;
            if (int64_t(h.pos) + t0 + t1 + t2 > posBound)
                break;
            const uint32_t at = h.pos;
            std::memcpy(h.out + at, f, kPlainFieldSize);
            h.pos += kPlainFieldSize;
            if (c0)
                ovPutU32(h.out + at + 3, copySharedHot(h, c0, t0));
            if (c1)
                ovPutU32(h.out + at + 7, copySharedHot(h, c1, t1));
            if (c2)
                ovPutU32(h.out + at + 11, copySharedHot(h, c2, t2));
            ovPutU32(h.out + slots + 4 * j, at);
        }
        m_pos = h.pos;
        m_used = h.used;
        return j;
    }

    const OvContigBuf& m_srcBuf;
    const uint8_t* m_src;
    uint32_t m_srcSize;
    DedupTable& m_table;
    // The thread table's array as this copy uses it.
    DedupEntry* m_entries = nullptr;
    uint32_t m_mask = 0;
    uint32_t m_shift = 0;
    uint32_t m_stamp = 0;
    uint32_t m_used = 0;
    std::unique_ptr<uint8_t, FreeDeleter> m_out;
    uint32_t m_pos = 0;
    uint32_t m_cap = 0;
    uint32_t m_start = 0;   // output size before the copy
    uint64_t m_limit = 0;   // output size no tree without shared sub-trees exceeds
    bool m_memoize = false; // remember copied sub-trees (after a restart)
    // Source block -> its copy; only after a restart.
    std::unique_ptr<std::unordered_map<uint32_t, uint32_t>> m_copied;
};

} // namespace

OvRecordPacker::OvRecordPacker(const OvContigBuf& src, OvContigBuf& dst) : m_src(src), m_dst(dst) {}

uint32_t OvRecordPacker::copy(uint32_t block, const uint8_t* front, uint32_t frontLength)
{
    TreeCopier copier(m_src, front, frontLength);
    const uint32_t at = copier.copy(block);
    copier.handTo(m_dst);
    return at;
}
