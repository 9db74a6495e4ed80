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

// The fast steps take a block's size, type and slot count from the low bytes
// of a word loaded from its start.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packer reads block heads as little-endian words");

// Trees built in memory have no depth limit of their own, but a damaged tree
// read without validation may loop; this bound stops the walk long before the
// stack runs out while staying far above any real record.
constexpr uint32_t kWalkDepthLimit = 1024;
// Fields of a table of contents kept on the stack while it is copied.
constexpr uint32_t kInlineFields = 64;
// Fields copied by one call of the fast field loop.
constexpr uint32_t kFastRun = 256;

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
// The last n (1 to 8) of the 8 bytes at p, as load64 of those n bytes followed
// by zeros would give them.
inline uint64_t lastBytes(const uint8_t* p, uint32_t n)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return load64(p) >> (64 - 8 * n);
#else
    return load64(p) << (64 - 8 * n);
#endif
}

// For a block of n (0 to 16) bytes read as two words: the masks keeping its
// bytes in each word, so that n needs no splitting at the word boundary.
struct WordMasks {
    uint64_t first;
    uint64_t second;
};
constexpr WordMasks blockMasks(uint32_t n)
{
    return WordMasks{firstBytesMask(n < 8 ? n : 8), firstBytesMask(n > 8 ? n - 8 : 0)};
}
constexpr WordMasks kBlockMasks[17] = {
    blockMasks(0),  blockMasks(1),  blockMasks(2),  blockMasks(3),  blockMasks(4),  blockMasks(5),
    blockMasks(6),  blockMasks(7),  blockMasks(8),  blockMasks(9),  blockMasks(10), blockMasks(11),
    blockMasks(12), blockMasks(13), blockMasks(14), blockMasks(15), blockMasks(16)};

// The hash of a block of at most 16 bytes held in two words (bytes past the
// block zero): their exclusive or times an odd constant, whose top bits (the
// ones that pick a table slot) depend on every byte.
inline uint64_t smallHash(uint64_t w0, uint64_t w1)
{
    return (w0 ^ w1) * 0x9e3779b97f4a7c15ull;
}

// A longer block: a sample (its first 16 bytes, which hold its size, and its
// last 8) is enough to spread the table; equality is always decided by
// comparing every byte.
inline uint64_t longHash(const uint8_t* p, uint32_t n)
{
    return smallHash(load64(p) ^ load64(p + 8), load64(p + n - 8));
}

// The hash of the block of total bytes at p, whose 16 bytes (at least) are
// readable.
inline uint64_t blockHash(const uint8_t* p, uint32_t total)
{
    if (total > 16)
        return longHash(p, total);
    const WordMasks& m = kBlockMasks[total];
    return smallHash(load64(p) & m.first, load64(p + 8) & m.second);
}

// The total length of the block at p, from its size field.
inline uint32_t storedTotal(const uint8_t* p)
{
    uint64_t inner;
    const int n = ovDecodeCompact(p, inner);
    return static_cast<uint32_t>(inner + n);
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

// Copies 17 to 64 bytes as two or four overlapping 16-byte pieces.
inline void copyUpTo64(uint8_t* out, const uint8_t* in, uint32_t n)
{
    uint8_t a[16], b[16], c[16], d[16];
    if (n <= 32) {
        std::memcpy(a, in, 16);
        std::memcpy(b, in + n - 16, 16);
        std::memcpy(out, a, 16);
        std::memcpy(out + n - 16, b, 16);
        return;
    }
    std::memcpy(a, in, 16);
    std::memcpy(b, in + 16, 16);
    std::memcpy(c, in + n - 32, 16);
    std::memcpy(d, in + n - 16, 16);
    std::memcpy(out, a, 16);
    std::memcpy(out + 16, b, 16);
    std::memcpy(out + n - 32, c, 16);
    std::memcpy(out + n - 16, d, 16);
}

// The de-duplication table: open addressing over a power-of-two array of
// words, each the pack's stamp in the high half and the offset of a stored
// copy in the output in the low half. The copy's own bytes are its key: a
// probe compares them, and its length comes from its size field. Stamps only
// grow, so an entry belongs to the current pack exactly when it is at least
// the stamp shifted up, and starting a pack costs one increment instead of
// clearing the array.
constexpr uint32_t kInitialBits = 10;

struct DedupTable {
    std::vector<uint64_t> entries;
    uint32_t stamp = 0;
    uint32_t shift = 0; // 64 - log2(size): a hash's top bits pick its slot

    // Kept at most a quarter full, so that nearly every probe ends at its
    // first slot and the probe loop's branches stay predictable.
    static constexpr size_t kInitialSize = size_t(1) << kInitialBits;
    // A table a huge record grew is given back at the next pack.
    static constexpr size_t kKeptSize = 16384;

    void startPack()
    {
        if (++stamp == 0 || entries.size() < kInitialSize || entries.size() > kKeptSize) {
            entries.assign(kInitialSize, 0);
            shift = 64 - kInitialBits;
            stamp = 1;
        }
    }

    uint64_t stampHigh() const { return uint64_t(stamp) << 32; }

    // Doubles the array, keeping this pack's entries; out is the output they
    // point into, which gives each its hash again.
    void grow(const uint8_t* out)
    {
        std::vector<uint64_t> old(entries.size() * 2, 0);
        old.swap(entries);
        --shift;
        const size_t mask = entries.size() - 1;
        const uint64_t current = stampHigh();
        for (const uint64_t o : old) {
            if (o < current)
                continue;
            const uint8_t* p = out + static_cast<uint32_t>(o);
            size_t i = blockHash(p, storedTotal(p)) >> shift;
            while (entries[i] >= current)
                i = (i + 1) & mask;
            entries[i] = o;
        }
    }
};

// Packing calls out to nothing, so one pack at a time uses the thread's
// working state; allocating and clearing a fresh one would cost as much as
// packing a typical record.
struct ThreadState {
    DedupTable table;
    // One bit per source offset: the blocks the plain walk has entered.
    std::vector<uint64_t> seen;
};

ThreadState& threadState()
{
    thread_local ThreadState state;
    return state;
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

inline bool isShared(uint8_t type)
{
    return ovIsValueBlock(type) || type == OV_BLOCK_REVISION;
}

// isShared as a table, for tests that combine conditions without branches.
struct SharedTypes {
    bool of[256];
    constexpr SharedTypes() : of()
    {
        for (uint32_t t = 0; t < 256; ++t)
            of[t] = (t >= OV_BLOCK_NULL && t <= OV_BLOCK_BINARY) || t == OV_BLOCK_REVISION;
    }
};
constexpr SharedTypes kSharedTypes;
constexpr const bool* kSharedType = kSharedTypes.of;

// A field block as addField writes it: one-byte size, three slots, the flags.
constexpr uint32_t kPlainFieldSize = 16;

// The data slot of a field block.
constexpr uint32_t kFieldDataSlot = 1;
// A null value block (size 2, type, no slots), and its bytes as the fast
// loops' first word holds them.
constexpr uint8_t kNullBlock[3] = {2, OV_BLOCK_NULL, 0};
constexpr uint64_t kNullBlockWord = 2u | (uint64_t(OV_BLOCK_NULL) << 8);

// One copy of one tree. The output is a malloc'd array written through a raw
// cursor (a record's blocks are small, and a bounds-checked append per block
// would cost more than the copying), handed to the destination buffer at the
// end. Field blocks, which make up most of a record, are copied with their
// name, value and stamp in one step.
class TreeCopier {
public:
    TreeCopier(const OvContigBuf& src, const uint8_t* front, uint32_t frontLength)
        : m_srcBuf(src), m_src(src.getData()), m_srcSize(src.getSize()), m_state(threadState()),
          m_table(m_state.table)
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
        std::vector<uint64_t>& seen = m_state.seen;
        const size_t words = (size_t(m_srcSize) + 63) / 64;
        if (seen.size() < words)
            seen.resize(words);
        m_seen = seen.data();
        clearSeen();
        startTable();
    }

    uint32_t copy(uint32_t block, bool wholeWalk)
    {
        // Without shared sub-trees every block is copied at most once. A tree
        // that shares sub-trees (received from outside) is copied again
        // remembering every copied sub-tree, which keeps the copy linear and
        // shares each such sub-tree in the copy too. Any sharing restarts the
        // copy, not only sharing that makes it outgrow its source: otherwise
        // whether a shared sub-tree is copied once or per path would depend
        // on how much garbage the source holds, and a packed record would
        // pack to other bytes.
        m_start = m_pos;
        m_limit = uint64_t(m_start) + m_srcSize;
        uint32_t at;
        if (wholeWalk) {
            if (copyWhole(block, at))
                return at;
            // Not the usual shape: the general walk, from the start.
            m_pos = m_start;
            startTable();
            clearSeen();
        }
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
    // Thrown inside the walk when it meets a block a second time or the copy
    // outgrows what any tree could need.
    struct Restart {};

    void clearSeen() { std::memset(m_seen, 0, (size_t(m_srcSize) + 63) / 64 * sizeof(uint64_t)); }

    // Notes the plain walk's entering the block at q (a source offset);
    // false when it had been entered before, that is when the tree shares it.
    bool firstVisit(uint32_t q)
    {
        uint64_t& word = m_seen[q >> 6];
        const uint64_t bit = uint64_t(1) << (q & 63);
        if (word & bit)
            return false;
        word |= bit;
        return true;
    }

    struct Kept {
        uint32_t field;
        bool plain; // a field block as addField writes it
    };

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
        m_stampHigh = m_table.stampHigh();
    }

    // Grows the table until n more entries keep it at most a quarter full.
    void makeTableRoom(uint32_t n)
    {
        while ((uint64_t(m_used) + n) * 4 > uint64_t(m_mask) + 1) {
            m_table.grow(m_out.get());
            refreshTable();
        }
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

    // OvBlock::decode of the usual block at q, whose size and slot count
    // take one byte each and which lies in the source: false for any other.
    __attribute__((always_inline)) bool decodeUsual(uint32_t q, OvBlockHeader& h) const
    {
        if (q >= m_srcSize)
            return false;
        const uint8_t* p = m_src + q;
        const uint32_t inner = p[0];
        // The count byte is read only once the block is known to fit.
        uint32_t count;
        if (inner >= 2 && inner < kOvCompact64 && uint64_t(q) + 1 + inner <= m_srcSize &&
            (count = p[2]) < kOvCompact64 && 4 * count + 2 <= inner) {
            h.offset = q;
            h.end = q + 1 + inner;
            h.type = p[1];
            h.count = count;
            h.slots = q + 3;
            h.dataStart = q + 3 + 4 * count;
            return true;
        }
        return false;
    }

    // OvBlock::decode, the usual block without a call.
    __attribute__((always_inline)) OvBlockHeader decode(uint32_t q) const
    {
        OvBlockHeader h;
        return decodeUsual(q, h) ? h : OvBlock::decode(m_srcBuf, q);
    }

    // A value or revision block: the earlier copy of the same bytes, or a
    // new copy entered in the table.
    uint32_t copyShared(uint32_t offset, uint32_t total)
    {
        reserve(total < 16 ? 16 : total);
        makeTableRoom(1);
        const FastState st = fastState();
        uint64_t w0 = 0, w1 = 0;
        if (total <= 16)
            shortWords(m_src, offset, total, m_srcSize, w0, w1);
        const uint64_t r = findOrCopy(st, m_src + offset, total, w0, w1, m_pos);
        m_pos = static_cast<uint32_t>(r >> 32);
        ++m_used;
        return static_cast<uint32_t>(r);
    }

    // What a field that was only created (its data slot empty, which reads
    // as null) gets in the copy: a null value. Readers refuse a field
    // without a data block, so the packed form must not have one.
    uint32_t copyNullValue()
    {
        reserve(16);
        makeTableRoom(1);
        const uint64_t r = findOrCopy(fastState(), kNullBlock, sizeof kNullBlock, kNullBlockWord, 0, m_pos);
        m_pos = static_cast<uint32_t>(r >> 32);
        ++m_used;
        return static_cast<uint32_t>(r);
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
        } else if (!firstVisit(block) || m_pos + uint64_t(h.totalSize()) > m_limit) {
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
            if (!child) {
                if (h.type == OV_BLOCK_FIELD && i == kFieldDataSlot) {
                    // Copied first: the copy may grow (move) the output.
                    const uint32_t null = copyNullValue();
                    ovPutU32(m_out.get() + slots + 4 * i, null);
                }
                continue;
            }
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
        if (!firstVisit(field))
            throw Restart();
        const uint32_t at = m_pos;
        const uint8_t* f = m_src + field;
        std::memcpy(reserve(kPlainFieldSize), f, kPlainFieldSize);
        m_pos += kPlainFieldSize;
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t child = ovGetU32(f + 3 + 4 * i);
            // Each copy is made before the output is addressed: it may grow
            // (move) the output.
            if (child) {
                const uint32_t copied = copyFieldChild(child, depth + 1);
                ovPutU32(m_out.get() + at + 3 + 4 * i, copied);
            } else if (i == kFieldDataSlot) {
                const uint32_t null = copyNullValue();
                ovPutU32(m_out.get() + at + 3 + 4 * i, null);
            }
        }
        return at;
    }

    // Whether the source field at q is a plain field block that stays: q is
    // not 0 and at most fieldLimit (the block lies in the source), the head
    // is a plain field's and the flags do not mark it transient.
    static bool isPlainKeptField(const uint8_t* src, uint32_t fieldLimit, uint32_t q)
    {
        constexpr uint32_t kHead = ((kPlainFieldSize - 1) << 16) | (OV_BLOCK_FIELD << 8) | 3u;
        return q - 1 < fieldLimit && (ovGetU32(src + q) >> 8) == kHead &&
               !(src[q + kPlainFieldSize - 1] & OvRecordField::FLAG_TRANSIENT);
    }

    // Only the fields that stay, in order, without spare slots.
    uint32_t copyToc(const OvBlockHeader& h, uint32_t depth)
    {
        if (h.dataLength() < 4)
            OV_THROW(OvRecordException(L"invalid record header, no toc data"));
        uint32_t used = ovGetU32(m_src + h.dataStart);
        if (used > h.count)
            used = h.count;
        const uint8_t* srcSlots = m_src + h.slots;
        const uint32_t fieldLimit = m_srcSize >= kPlainFieldSize ? m_srcSize - kPlainFieldSize : 0;
        const bool plainFieldsFit = !m_memoize && depth + 1 <= kWalkDepthLimit;
        // The usual table: every used slot holds a plain field that stays.
        // Its fields are then read straight from its slots (bySlots);
        // otherwise the fields that stay are listed with whether each is
        // plain.
        Kept inlineKept[kInlineFields];
        std::vector<Kept> manyKept;
        Kept* kept = inlineKept;
        uint32_t n = 0;
        while (n < used && isPlainKeptField(m_src, fieldLimit, ovGetU32(srcSlots + 4 * n)))
            ++n;
        const bool bySlots = n == used;
        if (!bySlots) {
            if (used > kInlineFields) {
                manyKept.resize(used);
                kept = manyKept.data();
            }
            for (uint32_t i = 0; i < n; ++i)
                kept[i] = Kept{ovGetU32(srcSlots + 4 * i), true};
            for (uint32_t i = n; i < used; ++i) {
                const uint32_t field = ovGetU32(srcSlots + 4 * i);
                if (!field)
                    continue;
                const bool plain = isPlainField(field);
                if (!(fieldFlags(field, plain) & OvRecordField::FLAG_TRANSIENT))
                    kept[n++] = Kept{field, plain};
            }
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
        uint32_t j = 0;
        while (j < n) {
            if (plainFieldsFit) {
                // In runs whose table entries (three a field at most) fit the
                // table as it is, so that the run never grows it.
                const uint32_t end = n - j > kFastRun ? j + kFastRun : n;
                makeTableRoom(3 * (end - j));
                const FastStop stop = copyPlainFieldsFast(bySlots, bySlots ? srcSlots : static_cast<const void*>(kept),
                                                          j, end, slots);
                j = stop.field;
                if (j == end && end < n)
                    continue;
                if (stop.started) {
                    // The rest of that field's slots, as copyPlainField goes on.
                    const uint8_t* f = m_src + (bySlots ? ovGetU32(srcSlots + 4 * j) : kept[j].field);
                    for (uint32_t k = stop.slot; k < 3; ++k) {
                        const uint32_t child = ovGetU32(f + 3 + 4 * k);
                        if (child) {
                            const uint32_t copied = copyFieldChild(child, depth + 2);
                            ovPutU32(m_out.get() + stop.at + 3 + 4 * k, copied);
                        } else if (k == kFieldDataSlot) {
                            const uint32_t null = copyNullValue();
                            ovPutU32(m_out.get() + stop.at + 3 + 4 * k, null);
                        }
                    }
                    ovPutU32(m_out.get() + slots + 4 * j, stop.at);
                    ++j;
                    continue;
                }
            }
            if (j == n)
                break;
            const uint32_t field = bySlots ? ovGetU32(srcSlots + 4 * j) : kept[j].field;
            const bool plain =
                plainFieldsFit && (bySlots || kept[j].plain) && m_pos + uint64_t(kPlainFieldSize) <= m_limit;
            const uint32_t copied = plain ? copyPlainField(field, depth + 1) : copyBlock(field, depth + 1);
            ovPutU32(m_out.get() + slots + 4 * j, copied);
            ++j;
        }
        return at;
    }

    // The flags byte of the field block at q (plain: as isPlainField says).
    uint8_t fieldFlags(uint32_t q, bool plain) const
    {
        if (plain)
            return m_src[q + kPlainFieldSize - 1];
        const OvBlockHeader fh = decode(q);
        return fh.dataLength() ? m_src[fh.dataStart] : 0;
    }

    // Where copyPlainFieldsFast stopped: at kept field `field` (n when all
    // were copied). When started, that field's block is already copied at
    // `at` with its slots before `slot`; the rest is left to the caller.
    struct FastStop {
        uint32_t field;
        uint32_t at;
        uint32_t slot;
        bool started;
    };

    FastStop copyPlainFieldsFast(bool allPlain, const void* fields, uint32_t j, uint32_t n, uint32_t slots)
    {
        return allPlain ? copyPlainFieldsFast<true>(fields, j, n, slots)
                        : copyPlainFieldsFast<false>(fields, j, n, slots);
    }

    // The state of the fast field loop as its out-of-line helper sees it.
    struct FastState {
        const uint8_t* src;
        uint8_t* out;
        uint64_t* entries;
        uint64_t stampHigh;
        uint32_t shift;
        uint32_t srcSize;
        uint32_t cap; // the output's capacity
    };

    // The result of the fast loop's out-of-line steps: the copy's offset in
    // the low half (0, never a sub-block's offset, when the block needs the
    // general way) and the output's new size in the high half.
    static uint64_t fastResult(uint32_t at, uint32_t pos) { return (uint64_t(pos) << 32) | at; }

    // Whether the stored copy at stored holds the block of total bytes at
    // bytes (for total <= 16 also given as two masked words). A short block's
    // first byte is its size, so equal masked words mean equal lengths too.
    static __attribute__((always_inline)) bool sameBlock(const uint8_t* stored, const uint8_t* bytes,
                                                          uint32_t total, uint64_t w0, uint64_t w1)
    {
        if (total <= 16) {
            const WordMasks& m = kBlockMasks[total];
            return (load64(stored) & m.first) == w0 && (load64(stored + 8) & m.second) == w1;
        }
        return storedTotal(stored) == total && std::memcmp(stored, bytes, total) == 0;
    }

    FastState fastState() const
    {
        return FastState{m_src, m_out.get(), m_entries, m_stampHigh, m_shift, m_srcSize, m_cap};
    }

    // The words of a block of total (at most 16) bytes at offset in a source
    // of srcSize bytes, bytes past the block zero.
    static void shortWords(const uint8_t* src, uint32_t offset, uint32_t total, uint32_t srcSize, uint64_t& w0,
                           uint64_t& w1)
    {
        const uint8_t* bytes = src + offset;
        w0 = w1 = 0;
        if (uint64_t(offset) + 16 <= srcSize) {
            const WordMasks& m = kBlockMasks[total];
            w0 = load64(bytes) & m.first;
            w1 = load64(bytes + 8) & m.second;
        } else if (offset + total >= 8) {
            // Near the end of the source: the words are read ending at the
            // block's end and shifted into place. (Assembling them in memory
            // from shorter pieces costs more than the rest of the copy, as
            // the processor cannot forward such stores to a load.)
            if (total <= 8) {
                w0 = lastBytes(bytes + total - 8, total);
            } else {
                w0 = load64(bytes);
                w1 = lastBytes(bytes + total - 8, total - 8);
            }
        } else {
            std::memcpy(&w0, bytes, total < 8 ? total : 8);
            if (total > 8)
                std::memcpy(&w1, bytes + 8, total - 8);
        }
    }

    // The earlier copy of the block of total bytes at bytes, or a new copy at
    // pos entered in the table: fastResult. A block of up to 16 bytes comes
    // also as its words w0 and w1 (bytes past it zero), which are hashed,
    // compared and written in one piece; bytes past such a block land in
    // spare capacity and are overwritten by whatever is copied next, so
    // every stored copy has 16 readable bytes. The caller makes sure of room
    // for max(total, 16) bytes and one more table entry.
    static uint64_t findOrCopy(const FastState& st, const uint8_t* bytes, uint32_t total, uint64_t w0, uint64_t w1,
                               uint32_t pos)
    {
        // The hash depends on the bytes alone, never on where they lie, or
        // equal blocks would be missed.
        const uint64_t hash = total <= 16 ? smallHash(w0, w1) : longHash(bytes, total);
        const uint64_t mask = ~uint64_t(0) >> st.shift;
        uint64_t i = hash >> st.shift;
        for (;; i = (i + 1) & mask) {
            const uint64_t e = st.entries[i];
            if (e < st.stampHigh)
                break;
            if (sameBlock(st.out + static_cast<uint32_t>(e), bytes, total, w0, w1))
                return fastResult(static_cast<uint32_t>(e), pos);
        }
        if (total <= 16) {
            std::memcpy(st.out + pos, &w0, 8);
            std::memcpy(st.out + pos + 8, &w1, 8);
        } else {
            copyBytes(st.out + pos, bytes, total);
        }
        st.entries[i] = st.stampHigh | pos;
        return fastResult(pos, pos + total);
    }

    // The fast loops' inline step for the value or stamp at child (16
    // readable source bytes; room for 16 output bytes at pos): copied at pos
    // when it has a one-byte size and no slots, is up to 16 bytes long (or
    // with kLong up to 253 bytes within srcSize and cap) and is new to the
    // table. Returns whether it did; copied is then the copy's offset.
    template <bool kLong>
    static __attribute__((always_inline)) bool inlineValue(const uint8_t* src, uint32_t child, uint32_t srcSize,
                                                           uint8_t* out, uint32_t cap, uint32_t& pos,
                                                           uint64_t* entries, uint32_t shift, uint64_t stampHigh,
                                                           uint32_t& copied)
    {
        const uint8_t* bytes = src + child;
        uint64_t w0 = load64(bytes);
        // Size below 16 and no slots (the first and third bytes), a value or
        // stamp type (the second), and at least the type and count bytes.
        const uint32_t inner = static_cast<uint8_t>(w0);
        if (!(w0 & 0xff00f0) && kSharedType[static_cast<uint8_t>(w0 >> 8)] && inner >= 2) {
            const WordMasks& m = kBlockMasks[inner + 1];
            w0 &= m.first;
            const uint64_t w1 = load64(bytes + 8) & m.second;
            uint64_t* slot = entries + (smallHash(w0, w1) >> shift);
            if (*slot >= stampHigh)
                return false;
            std::memcpy(out + pos, &w0, 8);
            std::memcpy(out + pos + 8, &w1, 8);
            *slot = stampHigh | pos;
            copied = pos;
            pos += inner + 1;
            return true;
        }
        if (kLong && inner - 16 < kOvCompact64 - 16 && !(w0 & 0xff0000) &&
            kSharedType[static_cast<uint8_t>(w0 >> 8)] && child + inner + 1 <= srcSize && pos + inner + 1 <= cap) {
            // A longer text with a one-byte size: the same way.
            const uint32_t total = inner + 1;
            uint64_t* slot = entries + (longHash(bytes, total) >> shift);
            if (*slot >= stampHigh)
                return false;
            if (total <= 64)
                copyUpTo64(out + pos, bytes, total);
            else
                copyBytes(out + pos, bytes, total);
            *slot = stampHigh | pos;
            copied = pos;
            pos += total;
            return true;
        }
        return false;
    }

    // Records nested in one another that copyWhole follows; deeper trees take
    // the general walk.
    static constexpr uint32_t kWalkDepth = 48;

    // OvBlock::decode without exceptions: false where it would throw.
    __attribute__((always_inline)) bool tryDecode(uint32_t q, OvBlockHeader& h) const
    {
        return decodeUsual(q, h) || tryDecodeAny(q, h);
    }

    bool tryDecodeAny(uint32_t q, OvBlockHeader& h) const
    {
        const uint8_t* d = m_src;
        const uint64_t size = m_srcSize;
        if (q >= size)
            return false;
        const uint32_t lenSize = static_cast<uint32_t>(ovCompactSizeFromLead(d[q]));
        if (q + uint64_t(lenSize) > size)
            return false;
        uint64_t inner;
        ovDecodeCompact(d + q, inner);
        const uint64_t end = q + uint64_t(lenSize) + inner;
        uint64_t p = q + uint64_t(lenSize);
        if (end > size || p + 2 > end)
            return false;
        h.offset = q;
        h.end = static_cast<uint32_t>(end);
        h.type = d[p++];
        const uint32_t countSize = static_cast<uint32_t>(ovCompactSizeFromLead(d[p]));
        if (p + countSize > end)
            return false;
        uint64_t count;
        ovDecodeCompact(d + p, count);
        p += countSize;
        if (count > (end - p) / 4)
            return false;
        h.count = static_cast<uint32_t>(count);
        h.slots = static_cast<uint32_t>(p);
        h.dataStart = static_cast<uint32_t>(p + 4 * count);
        return true;
    }

    // Any value or stamp block the fast loops' inline step did not take:
    // looked up and copied if new, as copyShared does. Returns fastResult, or 0 when the
    // block is not a value or stamp that fits the output.
    static __attribute__((noinline)) uint64_t wholeValue(const TreeCopier& self, const FastState& st,
                                                          uint32_t child, uint32_t pos)
    {
        uint32_t total;
        const uint8_t* bytes = st.src + child;
        if (uint64_t(child) + 16 <= st.srcSize && bytes[0] < kOvCompact64) {
            // One-byte size, which the block's 16 readable bytes hold.
            total = bytes[0] + 1;
            if (total < 3 || !kSharedType[bytes[1]] || uint64_t(child) + total > st.srcSize)
                return 0;
            if (bytes[2] >= kOvCompact64 || uint64_t(bytes[2]) * 4 + 2 > total - 1)
                return 0;
        } else {
            OvBlockHeader h;
            if (!self.tryDecode(child, h) || !kSharedType[h.type])
                return 0;
            total = h.totalSize();
        }
        if (uint64_t(pos) + (total < 16 ? 16 : total) > st.cap)
            return 0;
        uint64_t w0 = 0, w1 = 0;
        if (total <= 16)
            shortWords(st.src, child, total, st.srcSize, w0, w1);
        return findOrCopy(st, bytes, total, w0, w1, pos);
    }

    // What copyWhole's walk of one record changes for the next: the output's
    // size, the table entries (an upper bound) and the table itself, which
    // may grow between records.
    struct WholeState {
        uint32_t pos;
        uint32_t used;
        FastState st;
    };

    // Copies the tree at root in one walk, when it has the shape records
    // built or packed here have: record blocks with a table and at most an
    // object type, tables whose used slots all hold plain fields that stay,
    // fields holding values, stamps and sub-records. Writes the same bytes
    // the general walk would. Returns false on anything else, having changed
    // only what the caller resets before the general walk (the output, the
    // table's entries of this pack and the visited bits); never throws.
    bool copyWhole(uint32_t root, uint32_t& rootAt)
    {
        if (m_memoize || m_srcSize < 16)
            return false;
        WholeState w{m_pos, m_used, fastState()};
        if (!copyWholeRecord(w, root, rootAt, 0))
            return false;
        m_pos = w.pos;
        m_used = w.used;
        return true;
    }

    // copyWhole of one record block and its tree.
    __attribute__((noinline)) bool copyWholeRecord(WholeState& w, uint32_t rec, uint32_t& recAt, uint32_t depth)
    {
        OvBlockHeader h, t;
        if (depth == kWalkDepth || !tryDecode(rec, h) || h.type != OV_BLOCK_RECORD || h.count < 2)
            return false;
        for (uint32_t i = 2; i < h.count; ++i) {
            if (ovGetU32(m_src + h.slots + 4 * i))
                return false;
        }
        // Nothing here grows the output: blocks other than values keep within
        // the size bound, values within the capacity.
        const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(m_limit, m_cap));
        uint32_t pos = w.pos;
        const uint32_t total = h.totalSize();
        if (!firstVisit(rec) || uint64_t(pos) + total > limit)
            return false;
        recAt = pos;
        if (total <= 16 && uint64_t(rec) + 16 <= m_srcSize && uint64_t(pos) + 16 <= m_cap)
            std::memcpy(w.st.out + pos, m_src + rec, 16); // what follows is overwritten next
        else
            copyBytes(w.st.out + pos, m_src + rec, total);
        pos += total;
        const uint32_t toc = ovGetU32(m_src + h.slots);
        if (!toc || !tryDecode(toc, t) || t.type != OV_BLOCK_TOC || t.dataLength() < 4 || !firstVisit(toc))
            return false;
        uint32_t n = ovGetU32(m_src + t.dataStart);
        if (n > t.count)
            n = t.count;
        // As OvBlock::allocBlock lays out a table with n slots and its count;
        // every used slot is taken to stay, and checked as it is copied.
        const uint32_t countSize = static_cast<uint32_t>(ovCompactSize(n));
        if (uint64_t(n) * 4 + 16 > uint64_t(limit) - pos) // the table fits (and its size in 32 bits)
            return false;
        const uint32_t inner = 4 + 1 + countSize + 4 * n;
        const uint32_t lenSize = static_cast<uint32_t>(ovCompactSize(inner));
        if (uint64_t(pos) + lenSize + inner > limit)
            return false;
        const uint32_t tocAt = pos;
        uint8_t* p = w.st.out + pos;
        if (lenSize == 1) {
            // Then the count takes one byte too.
            p[0] = static_cast<uint8_t>(inner);
            p[1] = OV_BLOCK_TOC;
            p[2] = static_cast<uint8_t>(n);
            p += 3;
        } else {
            p += ovEncodeCompact(inner, p);
            *p++ = OV_BLOCK_TOC;
            p += ovEncodeCompact(n, p);
        }
        ovPutU32(p + 4 * size_t(n), n);
        pos += lenSize + inner;
        const uint32_t recSlotsAt = recAt + (h.slots - rec);
        ovPutU32(w.st.out + recSlotsAt, tocAt);
        // Room in the table for three entries a field and the object type,
        // so that the fields' walk never grows it.
        if ((uint64_t(w.used) + 3 * uint64_t(n) + 1) * 4 > uint64_t(m_mask) + 1) {
            m_used = w.used;
            m_pos = pos;
            makeTableRoom(3 * n + 1);
            w.st.entries = m_entries;
            w.st.shift = m_shift;
        }
        w.used += 3 * n + 1;
        w.pos = pos;
        if (!copyWholeFields(w, m_src + t.slots, n, tocAt + lenSize + 1 + countSize, depth))
            return false;
        const uint32_t type = ovGetU32(m_src + h.slots + 4);
        if (type) {
            uint32_t copied;
            if (!(uint64_t(type) + 16 <= m_srcSize && uint64_t(w.pos) + 16 <= m_cap &&
                  inlineValue<true>(m_src, type, m_srcSize, w.st.out, m_cap, w.pos, w.st.entries, w.st.shift,
                                    w.st.stampHigh, copied))) {
                const uint64_t r = wholeValue(*this, w.st, type, w.pos);
                copied = static_cast<uint32_t>(r);
                if (!copied)
                    return false;
                w.pos = static_cast<uint32_t>(r >> 32);
            }
            ovPutU32(w.st.out + recSlotsAt + 4, copied);
        }
        return true;
    }

    // Where a run of copyWholeRun stopped: at the sub-record child (a source
    // offset) in slot k of field j, whose block is copied at at; or done.
    struct WholeStop {
        bool done;
        uint32_t j;
        uint32_t at;
        uint32_t k;
        uint32_t child;
    };

    // copyWhole of a table's n fields, whose slots start at srcSlots, into
    // the copied table's slots at slotsAt: runs of plain fields, and between
    // them the fields holding sub-records.
    bool copyWholeFields(WholeState& w, const uint8_t* srcSlots, uint32_t n, uint32_t slotsAt, uint32_t depth)
    {
        WholeStop stop;
        for (uint32_t j = 0; j < n; j = stop.j + 1) {
            if (!copyWholeRun(w, srcSlots, j, n, slotsAt, stop))
                return false;
            if (stop.done)
                return true;
            if (!copyWholeSub(w, srcSlots, slotsAt, stop, depth))
                return false;
        }
        return true;
    }

    // The sub-record at which a run stopped, then the field's other slots.
    __attribute__((noinline)) bool copyWholeSub(WholeState& w, const uint8_t* srcSlots, uint32_t slotsAt,
                                                const WholeStop& stop, uint32_t depth)
    {
        uint32_t subAt;
        if (!copyWholeRecord(w, stop.child, subAt, depth + 1))
            return false;
        uint8_t* const out = w.st.out;
        ovPutU32(out + stop.at + 3 + 4 * stop.k, subAt);
        const uint8_t* f = m_src + ovGetU32(srcSlots + 4 * stop.j);
        for (uint32_t k = stop.k + 1; k < 3; ++k) {
            const uint32_t rest = ovGetU32(f + 3 + 4 * k);
            if (!rest) {
                if (k == kFieldDataSlot)
                    return false; // the general walk writes the null value
                continue;
            }
            uint64_t r;
            if (uint64_t(rest) + 2 <= m_srcSize && m_src[rest] < kOvCompact64 && m_src[rest + 1] == OV_BLOCK_RECORD) {
                if (!copyWholeRecord(w, rest, subAt, depth + 1))
                    return false;
                r = fastResult(subAt, w.pos);
            } else {
                r = wholeValue(*this, w.st, rest, w.pos);
                if (!static_cast<uint32_t>(r))
                    return false;
            }
            w.pos = static_cast<uint32_t>(r >> 32);
            ovPutU32(out + stop.at + 3 + 4 * k, static_cast<uint32_t>(r));
        }
        ovPutU32(out + slotsAt + 4 * stop.j, stop.at);
        return true;
    }

    // copyWholeFields of fields j..n until one holds a sub-record (stop says
    // where) or all are done. The usual value (up to 16 bytes, one-byte
    // size, no slots, new to the table) is copied inline with the walk's
    // state in locals.
    bool copyWholeRun(WholeState& w, const uint8_t* srcSlots, uint32_t j, uint32_t n, uint32_t slotsAt,
                      WholeStop& stop)
    {
        const uint8_t* const src = m_src;
        uint8_t* const out = w.st.out;
        uint64_t* const entries = w.st.entries;
        const uint64_t stampHigh = w.st.stampHigh;
        const uint32_t shift = w.st.shift;
        // A block at or below this offset has 16 readable bytes (and a plain
        // field there lies whole in the source).
        const uint32_t wordsEnd = m_srcSize - 16;
        const uint32_t valueEnd = m_cap - 16;
        const uint32_t fieldEnd = static_cast<uint32_t>(std::min<uint64_t>(m_limit, m_cap) - kPlainFieldSize);
        const uint32_t srcSize = m_srcSize;
        const uint32_t cap = m_cap;
        uint64_t* const seen = m_seen;
        uint32_t pos = w.pos;
        for (; j < n; ++j) {
            const uint32_t field = ovGetU32(srcSlots + 4 * j);
            if (!isPlainKeptField(src, wordsEnd, field) || pos > fieldEnd)
                return false;
            uint64_t& seenWord = seen[field >> 6];
            const uint64_t seenBit = uint64_t(1) << (field & 63);
            if (seenWord & seenBit)
                return false;
            seenWord |= seenBit;
            const uint8_t* f = src + field;
            const uint32_t at = pos;
            std::memcpy(out + at, f, kPlainFieldSize);
            pos += kPlainFieldSize;
#pragma GCC unroll 3
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t child = ovGetU32(f + 3 + 4 * k);
                if (!child) {
                    if (k == kFieldDataSlot)
                        return false; // the general walk writes the null value
                    continue;
                }
                uint32_t copied;
                if (child <= wordsEnd && pos <= valueEnd &&
                    inlineValue<true>(src, child, srcSize, out, cap, pos, entries, shift, stampHigh, copied))
                    goto store;
                if (!(child <= wordsEnd && src[child] < kOvCompact64 && src[child + 1] == OV_BLOCK_RECORD)) {
                    const uint64_t r = wholeValue(*this, w.st, child, pos);
                    copied = static_cast<uint32_t>(r);
                    if (!copied)
                        return false;
                    pos = static_cast<uint32_t>(r >> 32);
                    goto store;
                }
                // A sub-record: its walk is the caller's, after which the
                // table may have grown.
                w.pos = pos;
                stop = WholeStop{false, j, at, k, child};
                return true;
            store:
                ovPutU32(out + at + 3 + 4 * k, copied);
            }
            ovPutU32(out + slotsAt + 4 * j, at);
        }
        w.pos = pos;
        stop.done = true;
        return true;
    }

    // Copies plain fields j..n as copyPlainField would, as long as their
    // sub-blocks are values or stamps with one-byte sizes and no slots that
    // lie whole in the source and fit the output. The usual sub-block (up to
    // 16 bytes, new to the table) is copied inline with the loop's state in
    // registers; the rest go through wholeValue. With kAllPlain the fields
    // are the source table's slots (fields points at the first), all known
    // to be plain fields that stay; otherwise fields is the list of Kept. The
    // caller has made room in the table for three entries a field.
    template <bool kAllPlain>
    __attribute__((noinline)) FastStop copyPlainFieldsFast(const void* fields, uint32_t j, uint32_t n, uint32_t slots)
    {
        const Kept* kept = static_cast<const Kept*>(fields);
        const uint8_t* srcSlots = static_cast<const uint8_t*>(fields);
        const FastState st = fastState();
        const uint8_t* const src = m_src;
        uint8_t* const out = m_out.get();
        uint64_t* const entries = m_entries;
        const uint64_t stampHigh = m_stampHigh;
        const uint32_t shift = m_shift;
        // A sub-block at or below this offset has 16 readable bytes; offsets
        // are never 0 for a sub-block, so 0 takes none.
        const uint32_t wordsEnd = m_srcSize >= 16 ? m_srcSize - 16 : 0;
        // An output position at or below this has room for 16 bytes.
        const uint32_t valueEnd = m_cap - 16;
        // A field block ends within the size bound and the output.
        const uint32_t fieldEnd = static_cast<uint32_t>(std::min<uint64_t>(m_limit, m_cap) - kPlainFieldSize);
        uint64_t* const seen = m_seen;
        uint32_t pos = m_pos;
        const uint32_t first = j;
        FastStop stop{n, 0, 0, false};
        for (; j < n; ++j) {
            const uint32_t field = kAllPlain ? ovGetU32(srcSlots + 4 * j) : kept[j].field;
            // A field other than a plain one, and one met before (the general
            // walk restarts), are left to the caller.
            if (!kAllPlain && !kept[j].plain) {
                stop = FastStop{j, 0, 0, false};
                break;
            }
            uint64_t& seenWord = seen[field >> 6];
            const uint64_t seenBit = uint64_t(1) << (field & 63);
            if (pos > fieldEnd || (seenWord & seenBit)) {
                stop = FastStop{j, 0, 0, false};
                break;
            }
            seenWord |= seenBit;
            const uint8_t* f = src + field;
            const uint32_t at = pos;
            std::memcpy(out + at, f, kPlainFieldSize);
            pos += kPlainFieldSize;
            uint32_t k = 0;
#pragma GCC unroll 3
            for (; k < 3; ++k) {
                const uint32_t child = ovGetU32(f + 3 + 4 * k);
                if (!child) {
                    if (k == kFieldDataSlot)
                        break; // the caller goes on with the null value
                    continue;
                }
                uint32_t copied;
                if (!(child <= wordsEnd && pos <= valueEnd &&
                      inlineValue<false>(src, child, 0, out, 0, pos, entries, shift, stampHigh, copied))) {
                    const uint64_t r = wholeValue(*this, st, child, pos);
                    copied = static_cast<uint32_t>(r);
                    if (!copied)
                        break;
                    pos = static_cast<uint32_t>(r >> 32);
                }
                ovPutU32(out + at + 3 + 4 * k, copied);
            }
            if (k < 3) {
                stop = FastStop{j, at, k, true};
                break;
            }
            ovPutU32(out + slots + 4 * j, at);
        }
        m_pos = pos;
        // At most three entries a field (the one stopped in counted whole):
        // an upper bound is enough to keep the table's load in check.
        m_used += 3 * (stop.field + (stop.started ? 1 : 0) - first);
        return stop;
    }

    const OvContigBuf& m_srcBuf;
    const uint8_t* m_src;
    uint32_t m_srcSize;
    ThreadState& m_state;
    DedupTable& m_table;
    // The thread table's array as this copy uses it.
    uint64_t* m_entries = nullptr;
    uint32_t m_mask = 0;
    uint32_t m_shift = 0;
    uint64_t m_stampHigh = 0;
    uint32_t m_used = 0;
    std::unique_ptr<uint8_t, FreeDeleter> m_out;
    uint32_t m_pos = 0;
    uint32_t m_cap = 0;
    uint32_t m_start = 0;   // output size before the copy
    uint64_t m_limit = 0;   // output size no tree without shared sub-trees exceeds
    bool m_memoize = false; // remember copied sub-trees (after a restart)
    uint64_t* m_seen = nullptr; // threadSeen's bits, for the plain walk
    // Source block -> its copy; only after a restart.
    std::unique_ptr<std::unordered_map<uint32_t, uint32_t>> m_copied;
};

} // namespace

OvRecordPacker::OvRecordPacker(const OvContigBuf& src, OvContigBuf& dst, Walk walk)
    : m_src(src), m_dst(dst), m_walk(walk)
{
}

uint32_t OvRecordPacker::copy(uint32_t block, const uint8_t* front, uint32_t frontLength)
{
    TreeCopier copier(m_src, front, frontLength);
    const uint32_t at = copier.copy(block, m_walk == Walk::Fast);
    copier.handTo(m_dst);
    return at;
}
