/*
 * Pins the byte form of records and the rules for reading, editing and packing them. A record
 * lives in one buffer: a 13-byte header, then blocks that refer to each other by offset, from the
 * record to its table of contents, on to the fields, and from a field to its name, data and
 * revision. Edits add to that buffer, pack rebuilds it without waste, and readFrom checks given
 * bytes before taking them. The tests build a tree, pack or read it, and compare bytes, texts or
 * values. Offsets belong to one buffer, so fields are looked up again after a pack.
 */
#include "OvRecord.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvBlock.h"
#include "OvException.h"
#include "OvIncompatibleVersionException.h"
#include "OvPath.h"
#include "OvRecordField.h"
#include "OvValue.h"

namespace {

// Copies the bytes out, so that a result can still be compared after a later pack has given the
// record another buffer.
std::vector<uint8_t> bytesOf(const OvRecord& r)
{
    const OvContigBuf* b = r.getBuffer();
    return std::vector<uint8_t>(b->getData(), b->getData() + b->getSize());
}

// Digits must come in pairs, with blanks only between pairs: two characters are taken at a time
// without a check for the end of the text.
std::vector<uint8_t> hexBytes(const char* hex)
{
    std::vector<uint8_t> out;
    for (const char* p = hex; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

} // namespace

TEST(OvRecordTest, EmptyRecordPacksToGoldenBytes)
{
    OvRecord r;
    r.pack();
    // The 31 bytes are the 13-byte header, a record block of 11 (size, type, slot count, two
    // slots) and a table of 7 (size, type, slot count, a four-byte used count). No empty slots are
    // written.
    EXPECT_EQ(bytesOf(r), hexBytes("00 00 00 1F 4F 56 00 05 02 00 00 00 0D 0A 01 02 00 00 00 18 00 00 00 00 06 02 00 00 00 00 00"));
}

TEST(OvRecordTest, SingleIntFieldPacksToGoldenBytes)
{
    OvRecord r;
    r.getOrAddField("a").setInt32(5, OvRecordField::FLAG_KEEP);
    r.pack();
    // One field makes 60 bytes: header 13, record 11, table 11 with its one slot, field 16 (three
    // slots and a flags byte), name 5 and value 4.
    EXPECT_EQ(bytesOf(r), hexBytes("00 00 00 3C 4F 56 00 05 02 00 00 00 0D 0A 01 02 00 00 00 18 00 00 00 00 0A 02 01 00 00 00 23 "
                                   "00 00 00 01 0F 03 03 00 00 00 33 00 00 00 38 00 00 00 00 00 04 15 00 61 00 03 12 00 05"));
}

namespace {

// Builds serialised records block by block, children before parents, so that
// malformed trees can be written exactly as a hostile peer would send them.
class TreeBuilder {
public:
    // Writes the header with its two numbers still open: total length at 0, the tag with its
    // closing zero at 4, version 5.2 at 7 and 8, root offset at 9. Blocks start at 13, and finish
    // fills in the zeros.
    TreeBuilder()
    {
        m_buf.appendU32(0);
        m_buf.appendCString("OV");
        m_buf.appendU8(5);
        m_buf.appendU8(2);
        m_buf.appendU32(0);
    }

    // Appends one block and returns its offset, which is what a parent puts in its slot. Nothing
    // is checked, so a wrong type, count or offset goes in as given. A slot of 0 means that there
    // is no block.
    uint32_t block(uint8_t type, const std::vector<uint32_t>& slots, const std::vector<uint8_t>& data)
    {
        const uint32_t at = OvBlock::allocBlock(m_buf, type, static_cast<uint32_t>(slots.size()),
                                                static_cast<uint32_t>(data.size()));
        // Decoded only after the allocation, because the positions of slots and data depend on how
        // many bytes the size field took.
        const OvBlockHeader h = OvBlock::decode(m_buf, at);
        for (size_t i = 0; i < slots.size(); ++i)
            OvBlock::setSubBlock(m_buf, h, static_cast<uint32_t>(i), slots[i]);
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!data.empty())
            std::memcpy(m_buf.getData() + h.dataStart, data.data(), data.size());
        return at;
    }
    // The closing zero is part of the stored text, so "a" has two data bytes.
    uint32_t str(const char* s)
    {
        return block(OV_BLOCK_STRING, {}, std::vector<uint8_t>(s, s + std::strlen(s) + 1));
    }
    uint32_t intv(uint8_t v) { return block(OV_BLOCK_INT, {}, {v}); }
    // The slot order is name, data, revision. The caller has built the data block already, and the
    // name is appended here, just before the field.
    uint32_t field(const char* name, uint32_t data, uint32_t rev = 0, uint8_t flags = 0)
    {
        return block(OV_BLOCK_FIELD, {str(name), data, rev}, {flags});
    }
    // The used count is stored in big-endian order, apart from the number of slots, so that the
    // two can be made to disagree.
    uint32_t toc(const std::vector<uint32_t>& slots, uint32_t used)
    {
        return block(OV_BLOCK_TOC, slots, {uint8_t(used >> 24), uint8_t(used >> 16), uint8_t(used >> 8), uint8_t(used)});
    }
    // Slot 0 leads to the table of contents and slot 1 to the object type.
    uint32_t rec(uint32_t tocBlock, uint32_t type = 0) { return block(OV_BLOCK_RECORD, {tocBlock, type}, {}); }
    // A record holding one int field "v".
    uint32_t leafRecord() { return rec(toc({field("v", intv(1))}, 1)); }

    // Call it once, after the last block: the length is taken from the buffer as it stands. A copy
    // is returned, which the cases then damage byte by byte.
    std::vector<uint8_t> finish(uint32_t root)
    {
        m_buf.writeU32At(0, m_buf.getSize());
        m_buf.writeU32At(9, root);
        return std::vector<uint8_t>(m_buf.getData(), m_buf.getData() + m_buf.getSize());
    }

private:
    OvContigBuf m_buf;
};

// Returns the message of the refused read, or an empty text if the bytes were accepted. The record
// starts out null, so that a read which fails halfway and leaves something behind is noticed.
OvString parseError(const std::vector<uint8_t>& bytes)
{
    OvRecord r(nullptr);
    try {
        r.readFrom(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    } catch (const OvException& e) {
        EXPECT_TRUE(r.isNull()) << "a failed read must leave the target unchanged";
        return e.getMessage();
    }
    return L"";
}

// A record nested n sub-record levels below the root, each level one field.
std::vector<uint8_t> nestedRecords(int levels)
{
    TreeBuilder t;
    uint32_t inner = t.leafRecord();
    // The leaf and the root outside the loop account for the ends, so n levels need n - 1 rounds.
    // Each level adds record, table and field, which puts the deepest value at depth 3n + 4.
    for (int i = 0; i < levels - 1; ++i)
        inner = t.rec(t.toc({t.field("s", inner)}, 1));
    return t.finish(t.rec(t.toc({t.field("s", inner)}, 1)));
}

// A chain of bare record blocks linked through slot 1, deepest at `depth`.
std::vector<uint8_t> recordChain(int depth)
{
    TreeBuilder t;
    const uint32_t emptyToc = t.toc({}, 0);
    // The innermost record. With its table it takes the two deepest levels, so depth - 2 more
    // records go on top: for 51 that is 50 records in a row and the table at 51.
    uint32_t b = t.rec(emptyToc);
    // The TOC under each record adds a level below the deepest record.
    for (int d = depth - 2; d >= 1; --d)
        b = t.rec(emptyToc, b);
    return t.finish(b);
}

struct MalformedCase {
    const char* what;
    std::vector<uint8_t> bytes;
    const wchar_t* message;
};

// Each case starts from a tree that would be read without complaint and breaks one rule, so the
// message shows which check caught it. Trees with a wrong shape are built that way; wrong offsets
// and sizes are patched in after finish.
std::vector<MalformedCase> malformedCases()
{
    std::vector<MalformedCase> cases;
    auto add = [&](const char* what, std::vector<uint8_t> bytes, const wchar_t* message) {
        cases.push_back({what, std::move(bytes), message});
    };
    {
        TreeBuilder t;
        auto b = t.finish(t.leafRecord());
        // One byte less than the 13-byte header.
        b.resize(12);
        add("twelve bytes", b, L"invalid record: bad size");
    }
    {
        TreeBuilder t;
        auto b = t.finish(t.leafRecord());
        // Here the bytes are all present, but the length in the header says 12, below the header's
        // own size.
        b[0] = b[1] = b[2] = 0;
        b[3] = 12;
        add("length field of twelve", b, L"invalid record: bad size");
    }
    {
        TreeBuilder t;
        auto b = t.finish(t.leafRecord());
        b[5] = 'W';
        add("tag", b, L"invalid record: bad tag");
    }
    {
        TreeBuilder t;
        auto b = t.finish(t.leafRecord());
        // This is the top byte of the root offset, so the offset becomes larger than 0x7F000000.
        b[9] = 0x7F;
        add("root past the end", b, L"invalid record: bad block offset");
    }
    for (uint32_t past : {0u, 1u}) {
        // The root offset exactly at the buffer's end, and one byte past it.
        TreeBuilder t;
        auto b = t.finish(t.leafRecord());
        // The leaf record is 60 bytes long, so the offsets tried are 60 and 61. The first catches
        // a comparison that lets an offset equal to the length through.
        const uint32_t at = static_cast<uint32_t>(b.size()) + past;
        b[9] = uint8_t(at >> 24), b[10] = uint8_t(at >> 16), b[11] = uint8_t(at >> 8), b[12] = uint8_t(at);
        add(past ? "root one past the end" : "root at the end", b, L"invalid record: bad block offset");
    }
    for (uint32_t past : {0u, 1u}) {
        // A field's data slot exactly at the buffer's end, and one byte past.
        TreeBuilder t;
        const uint32_t field = t.field("a", t.intv(1));
        auto b = t.finish(t.rec(t.toc({field}, 1)));
        const uint32_t at = static_cast<uint32_t>(b.size()) + past;
        // The field sits at 22 here, after a 4-byte value and a 5-byte name, so its data slot
        // starts at 29.
        const size_t slot = field + 3 + 4; // short size, type, count, then the name slot
        b[slot] = uint8_t(at >> 24), b[slot + 1] = uint8_t(at >> 16), b[slot + 2] = uint8_t(at >> 8),
        b[slot + 3] = uint8_t(at);
        add(past ? "data block one past the end" : "data block at the end", b, L"invalid record: bad block offset");
    }
    {
        TreeBuilder t;
        const uint32_t root = t.leafRecord();
        auto b = t.finish(root);
        b[root] = 0x7F; // the record block claims more bytes than follow
        add("block past the end", b, L"invalid record: bad block offset or size");
    }
    {
        TreeBuilder t;
        const uint32_t root = t.leafRecord();
        auto b = t.finish(root);
        // The root is the last block, at 49. Adding 0xFFFFFFF0 to that in 32 bits gives 33, which
        // lies inside the buffer, so a check that only compares the sum with the end would pass
        // it.
        b[root] = 0xFE; // a 32-bit size that wraps the offset space
        b.insert(b.begin() + root + 1, {0xFF, 0xFF, 0xFF, 0xF0});
        add("block size overflow", b, L"invalid record: bad block size");
    }
    {
        TreeBuilder t;
        add("record with one slot", t.finish(t.block(OV_BLOCK_RECORD, {t.toc({}, 0)}, {})),
            L"invalid record: bad record subblock count");
    }
    {
        TreeBuilder t;
        add("record without toc", t.finish(t.rec(0)), L"invalid record: record has no toc block");
    }
    {
        TreeBuilder t;
        add("toc of the wrong type", t.finish(t.rec(t.intv(1))), L"invalid record: toc block is not the correct type");
    }
    {
        TreeBuilder t;
        // Two data bytes where the used count needs four.
        add("toc without count", t.finish(t.rec(t.block(OV_BLOCK_TOC, {}, {0, 0}))),
            L"invalid record: bad toc block size");
    }
    {
        TreeBuilder t;
        // One slot but a used count of 2: reading on would take the bytes after the slots for a
        // field.
        add("toc used above slots", t.finish(t.rec(t.toc({t.field("a", t.intv(1))}, 2))),
            L"invalid record: bad toc used field count");
    }
    {
        TreeBuilder t;
        // Slots below the used count must be filled, and the ones above it must be zero; "unused
        // toc slot set" below is the reverse case.
        add("used toc slot zero", t.finish(t.rec(t.toc({0, 0}, 1))), L"invalid record: used toc field is zero");
    }
    {
        TreeBuilder t;
        add("toc slot not a field", t.finish(t.rec(t.toc({t.intv(1)}, 1))),
            L"invalid record: field block is not the correct type");
    }
    {
        TreeBuilder t;
        // The order has to be strictly ascending, so a repeated name is refused by the same check
        // as a descending pair.
        add("equal names", t.finish(t.rec(t.toc({t.field("a", t.intv(1)), t.field("a", t.intv(2))}, 2))),
            L"invalid record: fields are out of order");
    }
    {
        TreeBuilder t;
        add("descending names", t.finish(t.rec(t.toc({t.field("b", t.intv(1)), t.field("a", t.intv(2))}, 2))),
            L"invalid record: fields are out of order");
    }
    {
        TreeBuilder t;
        add("unused toc slot set", t.finish(t.rec(t.toc({t.field("a", t.intv(1)), t.field("b", t.intv(2))}, 1))),
            L"invalid record: unused toc field is non-zero");
    }
    {
        TreeBuilder t;
        add("field with two slots", t.finish(t.rec(t.toc({t.block(OV_BLOCK_FIELD, {t.str("a"), t.intv(1)}, {0})}, 1))),
            L"invalid record: bad field subblock count");
    }
    {
        TreeBuilder t;
        add("field without flags", t.finish(t.rec(t.toc({t.block(OV_BLOCK_FIELD, {t.str("a"), t.intv(1), 0}, {})}, 1))),
            L"invalid record: bad field block size");
    }
    {
        TreeBuilder t;
        add("field without name", t.finish(t.rec(t.toc({t.block(OV_BLOCK_FIELD, {0, t.intv(1), 0}, {0})}, 1))),
            L"invalid record: field has no name block");
    }
    {
        TreeBuilder t;
        add("field without data", t.finish(t.rec(t.toc({t.field("a", 0)}, 1))), L"invalid record: field has no data block");
    }
    {
        TreeBuilder t;
        add("revision of the wrong type", t.finish(t.rec(t.toc({t.field("a", t.intv(1), t.intv(2))}, 1))),
            L"invalid record: revision block is not the correct type");
    }
    {
        TreeBuilder t;
        add("short revision", t.finish(t.rec(t.toc({t.field("a", t.intv(1), t.block(OV_BLOCK_REVISION, {}, {1, 2, 3}))}, 1))),
            L"invalid record: bad revision block size");
    }
    {
        // Four bytes, but the first number claims nine: read on, it would take
        // the bytes of the blocks that follow (and run off the buffer once
        // packing puts the block last).
        TreeBuilder t;
        add("revision number past its block",
            t.finish(t.rec(t.toc({t.field("a", t.intv(1), t.block(OV_BLOCK_REVISION, {}, {0xFD, 2, 3, 4}))}, 1))),
            L"invalid record: bad revision block size");
    }
    {
        TreeBuilder t;
        add("slots beyond the block", t.finish(t.rec(t.toc({t.field("a", t.block(OV_BLOCK_INT, {}, {}))}, 1))), L"");
        // Patch the int block's slot count to claim slots its size cannot hold.
        auto& b = cases.back().bytes;
        // The block has neither slots nor data, so its size byte is 2, for type and slot count.
        // The search finds that pattern behind the header and raises the count to 5, which would
        // need 20 bytes of slots.
        for (size_t i = 13; i + 2 < b.size(); ++i)
            if (b[i] == 0x02 && b[i + 1] == OV_BLOCK_INT && b[i + 2] == 0x00) {
                b[i + 2] = 0x05;
                break;
            }
        cases.back().message = L"invalid record: bad block size";
    }
    {
        // Values and stamps have no slots; the packer copies them as bytes,
        // so a slot in one would point into the old buffer after a pack.
        TreeBuilder t;
        const uint32_t tocBlock = t.toc({}, 0);
        add("object type with a slot", t.finish(t.rec(tocBlock, t.block(OV_BLOCK_STRING, {tocBlock}, {'x', 0}))),
            L"invalid record: leaf block has sub-blocks");
    }
    {
        TreeBuilder t;
        const uint32_t v = t.intv(1);
        add("revision with a slot",
            t.finish(t.rec(t.toc({t.field("a", v, t.block(OV_BLOCK_REVISION, {v}, {1, 2, 3, 4}))}, 1))),
            L"invalid record: leaf block has sub-blocks");
    }
    {
        TreeBuilder t;
        add("root not a record", t.finish(t.toc({t.field("a", t.intv(1))}, 1)), L"invalid record: root block is not a record");
    }
    // Both trees go past the limit of 50, by one level and by two: the chain ends at 51 and the
    // nested records at 3 * 16 + 4 = 52.
    add("depth 51", recordChain(51), L"invalid record: block depth is too deep");
    add("16 sub-record levels", nestedRecords(16), L"invalid record: block depth is too deep");
    {
        // A record whose toc slot points back at the record itself.
        TreeBuilder t;
        const uint32_t root = t.rec(0);
        auto b = t.finish(root);
        const OvBlockHeader h = [&] {
            OvContigBuf tmp;
            tmp.appendBytes(b.data(), static_cast<uint32_t>(b.size()));
            return OvBlock::decode(tmp, root);
        }();
        // The root is at 13 and its first slot holds four zeros, so writing the last byte turns
        // the slot into 13, the record itself. No special check for cycles is needed, since
        // following the slot runs into the depth limit.
        b[h.slots + 3] = static_cast<uint8_t>(root);
        add("cycle", b, L"invalid record: block depth is too deep");
    }
    return cases;
}

} // namespace

TEST(OvRecordTest, ValidationRejectsEachMalformedTreeWithItsMessage)
{
    for (const MalformedCase& c : malformedCases())
        EXPECT_EQ(OvString(c.message), parseError(c.bytes)) << c.what;
}

TEST(OvRecordTest, AcceptedRecordsPackToBytesTheReaderAccepts)
{
    // Found by the record fuzzer (input framing: a first byte, then the blocks
    // behind a valid 13-byte header): the object type slot holds a value
    // block with a slot of its own, pointing at the table of contents. It was
    // accepted, but packed to bytes whose copied slot pointed past their end
    // ("invalid record: bad block offset").
    const std::vector<uint8_t> input = hexBytes(
        "04130103000000440000002800000000130003eb00ff0413000a000007130100000044000000000000000000000032fffd00000304"
        "130000100200000000000032fffd000003041300");
    // The first input byte is left out, and 13 bytes of header come in front.
    const uint32_t total = static_cast<uint32_t>(input.size() - 1 + 13);
    std::vector<uint8_t> bytes = {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total),
                                  'O', 'V', 0, 5, 2, 0, 0, 0, 13};
    bytes.insert(bytes.end(), input.begin() + 1, input.end());
    // Reading has to refuse this tree, because pack copies such a block as plain bytes and would
    // leave the old offset in it.
    EXPECT_EQ(L"invalid record: leaf block has sub-blocks", parseError(bytes));

    // Every valid tree of the table above still packs to accepted bytes.
    TreeBuilder t;
    const uint32_t v = t.intv(7);
    const uint32_t rev = t.block(OV_BLOCK_REVISION, {}, {1, 2, 3, 4});
    const uint32_t inner = t.leafRecord();
    // The fields a and b use the same value and revision blocks and c holds a record, so the pack
    // meets shared blocks and a nested record in one go.
    const uint32_t root = t.rec(t.toc({t.field("a", v, rev), t.field("b", v, rev), t.field("c", inner)}, 3), t.str("T"));
    const std::vector<uint8_t> good = t.finish(root);
    OvRecord r(nullptr);
    r.readFrom(good.data(), static_cast<uint32_t>(good.size()), true);
    r.pack();
    EXPECT_EQ(L"", parseError(bytesOf(r)));
}

TEST(OvRecordTest, DepthLimitCountsBlocksFromTheRoot)
{
    // 50 blocks from the root down is the last depth accepted.
    EXPECT_EQ(L"", parseError(recordChain(50)));
    EXPECT_EQ(L"invalid record: block depth is too deep", parseError(recordChain(51)));
    // With values in every field: 15 levels reach depth 49, 16 reach 52.
    EXPECT_EQ(L"", parseError(nestedRecords(15)));
    EXPECT_EQ(L"invalid record: block depth is too deep", parseError(nestedRecords(16)));
}

TEST(OvRecordTest, SharedSubBlocksAreCheckedOnceNotOncePerPath)
{
    // 45 levels of record blocks whose extra slots all point at the level
    // below: 4^45 paths through 46 blocks. A check that walks every path
    // never ends.
    TreeBuilder t;
    const uint32_t emptyToc = t.toc({}, 0);
    uint32_t level = t.rec(emptyToc);
    // The extra slots are permitted: a record needs at least two, and the ones beyond are followed
    // as well.
    for (int i = 0; i < 45; ++i)
        level = t.block(OV_BLOCK_RECORD, {emptyToc, level, level, level, level}, {});
    const auto bytes = t.finish(level);
    OvRecord r(nullptr);
    r.readFrom(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    EXPECT_EQ(0u, r.getUsedCount());
    // Packing copies each shared sub-tree once, not once per path.
    r.pack();
    // The source has hardly anything to save, so the packed form should be about as large. The 64
    // bytes are leeway; copying once per path would go far beyond them.
    EXPECT_LT(r.getBuffer()->getSize(), bytes.size() + 64);
    OvRecord back(nullptr);
    back.readFrom(r.getBuffer()->getData(), r.getBuffer()->getSize(), true);
}

TEST(OvRecordTest, ATreeSharingASubTreePacksToBytesThatPackAgainUnchanged)
{
    // Whether a shared sub-tree is copied once or once per path must not
    // depend on how much room the source wastes: here a table with spare
    // slots, which shrinks when copied, is reached from two slots.
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    {
        // The table lies inside the root's own data, so the source is no
        // bigger than the root and one table.
        std::vector<uint8_t> spareToc = {0x86, OV_BLOCK_TOC, 0x20};
        spareToc.resize(spareToc.size() + 4 * 32 + 4, 0);
        TreeBuilder t;
        // This holds only while the root's size fits in one byte. It is 2 + 12 + 135 = 149, so it
        // does. The assertion on root checks the other assumption, that the block starts right
        // behind the header.
        const uint32_t tocAt = 13 + 15; // after the root's size, type, count and three slots
        const uint32_t root = t.block(OV_BLOCK_RECORD, {tocAt, 0, tocAt}, spareToc);
        ASSERT_EQ(13u, root);
        cases.push_back({"table in two slots of the root", t.finish(root)});
    }
    {
        TreeBuilder t;
        // One of 32 slots is used, so the table gets much smaller when it is packed, and both
        // fields lead to it.
        std::vector<uint32_t> slots(32, 0);
        slots[0] = t.field("v", t.intv(1));
        const uint32_t sub = t.rec(t.toc(slots, 1));
        cases.push_back({"sub-record in two fields",
                         t.finish(t.rec(t.toc({t.field("a", sub), t.field("b", sub)}, 2)))});
    }
    // The table is also reached through an unknown block in the object type
    // slot.
    cases.push_back({"found by fuzzing", hexBytes(
        "00 00 00 d7 4f 56 00 05 02 00 00 00 0d 68 01 fe 00 00 00 02 00 00 00 51 00 00 00 5a ff ff 5f b0 "
        "00 db 27 b0 8d ff ff 3e ff ff 2a 07 00 03 00 ff ff 27 ff ff 00 50 00 00 00 f7 32 ff 00 07 00 ff "
        "ff ff 01 00 10 00 50 00 00 00 50 00 02 00 07 00 2a 13 02 ff 00 00 00 00 00 00 5f b0 01 00 00 00 "
        "51 00 00 00 5a ff ff 5f b0 00 db 27 b0 8d ff ff 3e ff ff 2a 07 00 03 00 85 ff ff 07 ff ff 00 50 "
        "00 00 00 f7 38 ff 00 07 00 11 00 ff 10 ff 10 ff 50 00 00 00 50 00 00 07 00 2a 13 02 ff 00 ea ea "
        "ea 00 cc ea ea ea 23 ea ea 21 00 00 00 ea ea ea ea ea 00 00 50 00 00 00 db 27 e1 4f 4f 4f 4f 4f "
        "4f 4f 4f 4f 4f 4f 4f 4f 4f 4f 4f 4f 00 20 f4 f4 f4 f4 f4 00 f4 f4 db")});
    for (auto& c : cases) {
        OvRecord r(nullptr);
        r.readFrom(c.second.data(), static_cast<uint32_t>(c.second.size()), true);
        r.pack();
        // The first pack settles the layout. Packing what was read back from it must then change
        // nothing, or the bytes would depend on how often a record was passed on.
        const std::vector<uint8_t> once = bytesOf(r);
        OvRecord back(nullptr);
        back.readFrom(once.data(), static_cast<uint32_t>(once.size()), true);
        back.pack();
        EXPECT_EQ(once, bytesOf(back)) << c.first;
        EXPECT_TRUE(back.isEqual(r)) << c.first;
    }
}

// The record has an object type, a wide text, numbers, a revision and a nested record, so that
// cuts fall into every one of these. A refused read must also leave the target null.
TEST(OvRecordTest, EveryTruncationOfAValidRecordIsRejected)
{
    OvRecord r;
    r.setObjectType(OvObjectType(L"OvThing.OvDatastoreObject"));
    r.getOrAddField("name").setString(OvString(L"caf\u00e9"), 0);
    r.getOrAddField("size").setUInt64(123456789012ull);
    OvRecordField stamped = r.getOrAddField("stamped");
    stamped.setInt32(-7, 0);
    stamped.setRevision(OvRevision{3, 9, 3, 9});
    OvRecordField sub = r.getOrAddField("sub");
    sub.makeRecord();
    OvRecord view(nullptr);
    ASSERT_TRUE(sub.getSubRecord(view));
    view.getOrAddField("x").setBool(true, 0);
    r.pack();
    const std::vector<uint8_t> whole = bytesOf(r);

    for (size_t n = 0; n < whole.size(); ++n) {
        // A plain cut is caught by the header, which still gives the full length. With the length
        // corrected to n that check passes, and the cut has to be noticed from the blocks. Below
        // four bytes there is no length to correct.
        for (bool fixLength : {false, true}) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
            if (fixLength && n >= 4) {
                cut[0] = cut[1] = 0;
                // Two bytes are enough for the length, as the whole record is far below 65536
                // bytes.
                cut[2] = static_cast<uint8_t>(n >> 8);
                cut[3] = static_cast<uint8_t>(n);
            }
            OvRecord target(nullptr);
            EXPECT_THROW(target.readFrom(cut.data(), static_cast<uint32_t>(cut.size()), true), OvException)
                << "length " << n;
            EXPECT_TRUE(target.isNull());
        }
    }
    OvRecord back(nullptr);
    back.readFrom(whole.data(), static_cast<uint32_t>(whole.size()), true);
    // Shows that the uncut bytes are accepted, so the refusals above come from the cutting.
    EXPECT_TRUE(back.isEqual(r));
    EXPECT_EQ(r.getObjectType(), back.getObjectType());
}

TEST(OvRecordTest, PackDeduplicatesEqualStringsAndNames)
{
    OvRecord r;
    r.getOrAddField("first").setString(OvString(L"same text"), 0);
    r.getOrAddField("second").setString(OvString(L"same text"), 0);
    r.getOrAddField("third").setString(OvString(L"second"), 0); // equals a field name
    r.pack();
    const OvContigBuf& buf = *r.getBuffer();
    auto dataOf = [&](const char* name) {
        // In a field block slot 1 is the data and slot 0 the name. The lookup is done again on
        // each call, in the packed buffer.
        return OvBlock::getSubBlock(buf, r.findField(name).getBlock(), 1);
    };
    auto nameOf = [&](const char* name) {
        return OvBlock::getSubBlock(buf, r.findField(name).getBlock(), 0);
    };
    EXPECT_EQ(dataOf("first"), dataOf("second"));
    // Names and string values are blocks of the same kind, so a value can share the block of a
    // field name.
    EXPECT_EQ(nameOf("second"), dataOf("third"));
    OvString text;
    EXPECT_TRUE(r.findField("second").getString(text));
    EXPECT_EQ(L"same text", text);
}

// Enough names, values and stamps to outgrow the de-duplication table in the
// middle of the pack: equal blocks met before and after it grows are still
// stored once, and every field reads back.
TEST(OvRecordTest, PackSharesEqualBlocksAcrossAGrowingTable)
{
    constexpr int kFields = 700, kDistinct = 250;
    auto textOf = [](int i) {
        // The texts repeat every 250 fields. Those with v divisible by 3 are long and the others
        // short, so both lengths are met before and after the table grows.
        const int v = i % kDistinct;
        return OvString(v % 3 ? L"value " : L"a value longer than sixteen bytes, number ") + std::to_wstring(v);
    };
    OvRecord r;
    char name[16];
    for (int i = 0; i < kFields; ++i) {
        // The zero-padded number keeps the names the same length, so name order equals number
        // order.
        std::snprintf(name, sizeof name, "f%04d", i);
        OvRecordField f = r.getOrAddField(name);
        f.setString(textOf(i), 0);
        if (i % 7 == 0)
            f.setRevision(OvRevision{1, uint32_t(i % 5), 2, 3});
    }
    r.pack();
    const std::vector<uint8_t> once = bytesOf(r);
    const OvContigBuf& buf = *r.getBuffer();
    auto slotOf = [&](int i, uint32_t slot) {
        std::snprintf(name, sizeof name, "f%04d", i);
        return OvBlock::getSubBlock(buf, r.findField(name).getBlock(), slot);
    };
    // Fields 250 apart have equal texts, as with 3 and 253, so their data slots must hold the same
    // offset.
    for (int i = kDistinct; i < kFields; ++i)
        ASSERT_EQ(slotOf(i - kDistinct, 1), slotOf(i, 1)) << "field " << i;
    // Stamped fields are 7 apart and the stamps repeat every 5, so equal stamps are 35 apart: 14
    // and 49 both give 14 % 5 = 49 % 5 = 4. Slot 2 holds the revision.
    for (int i = 35; i < kFields; i += 7)
        ASSERT_EQ(slotOf(i - 35, 2), slotOf(i, 2)) << "stamp of field " << i;

    OvRecord back(nullptr);
    back.readFrom(once.data(), static_cast<uint32_t>(once.size()), true);
    for (int i = 0; i < kFields; ++i) {
        std::snprintf(name, sizeof name, "f%04d", i);
        OvString text;
        ASSERT_TRUE(back.findField(name).getString(text)) << name;
        ASSERT_EQ(textOf(i), text) << name;
    }
    r.pack();
    EXPECT_EQ(once, bytesOf(r)) << "packing again produces the same bytes";
}

TEST(OvRecordTest, PackDropsTransientFieldsAndSpareTocSlots)
{
    OvRecord r;
    r.getOrAddField("keep").setInt32(1, 0);
    // Placed between two kept names, so that removing it has to close a gap in the table.
    r.getOrAddField("scratch").setInt32(2, OvRecordField::FLAG_TRANSIENT | OvRecordField::FLAG_LOCAL);
    r.getOrAddField("zkeep").setInt32(3, 0);
    r.pack();
    EXPECT_EQ(2u, r.getUsedCount());
    EXPECT_FALSE(r.findField("scratch").isValid());
    // The table had spare slots while the record was being built. After the pack it has exactly as
    // many slots as there are fields left.
    EXPECT_EQ(2u, OvBlock::getSubBlockCount(*r.getBuffer(), r.getTocBlock()));
    const std::vector<uint8_t> once = bytesOf(r);
    r.pack();
    EXPECT_EQ(once, bytesOf(r)) << "packing again produces the same bytes";
}

TEST(OvRecordTest, PackDropsReplacedBlocks)
{
    OvRecord r;
    // Setting a field again leaves the earlier value block behind in the buffer, so a hundred
    // rounds pile up unused bytes.
    for (int i = 0; i < 100; ++i)
        r.getOrAddField("n").setInt32(i, 0);
    const uint32_t grown = r.getBuffer()->getSize();
    r.pack();
    EXPECT_GT(grown, 500u);
    // 13 for the header, 11 for the record, 11 for a table with one slot, 16 for the field, 5 for
    // the name and 4 for the value, since 99 still fits in one byte.
    EXPECT_EQ(60u, r.getBuffer()->getSize()) << "the same size as any one-int record";
    int64_t v;
    EXPECT_TRUE(r.findField("n").getInt64(v));
    EXPECT_EQ(99, v);
}

TEST(OvRecordTest, FieldsStayInNameOrderAndTocGrows)
{
    OvRecord r;
    for (const char* n : {"b", "a", "c"})
        r.getOrAddField(n);
    std::vector<std::string> names;
    for (auto it = r.fieldsBegin(); it != r.fieldsEnd(); ++it)
        names.push_back(it->getName());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names);

    OvRecord big;
    // Exactly fills the 32 slots of a new table. The next name doubles it to 64.
    for (int i = 0; i < 32; ++i)
        big.getOrAddField(("f" + std::to_string(100 + i)).c_str()).setInt32(i, 0);
    EXPECT_EQ(32u, OvBlock::getSubBlockCount(*big.getBuffer(), big.getTocBlock()));
    // Sorts before f100, so growing the table and moving every entry up by one happen in the same
    // insertion.
    big.getOrAddField("f000").setInt32(-1, 0);
    EXPECT_EQ(64u, OvBlock::getSubBlockCount(*big.getBuffer(), big.getTocBlock()));
    EXPECT_EQ(33u, big.getUsedCount());
    EXPECT_STREQ("f000", big.getFieldAt(0).getName());
    big.pack();
    OvRecord back(nullptr);
    back.readFrom(big.getBuffer()->getData(), big.getBuffer()->getSize(), true);
    EXPECT_TRUE(back.isEqual(big));
}

namespace {

// The packed flag decides what a later insertion finds: a full table without spare slots, or the
// roomier one of a record still being built.
OvRecord recordWithFields(const std::vector<std::string>& names, bool packed)
{
    OvRecord r;
    for (size_t i = 0; i < names.size(); ++i)
        r.getOrAddField(names[i].c_str()).setString(OvString(L"v") + std::to_wstring(i), 0);
    if (packed)
        r.pack();
    return r;
}

std::vector<std::string> manyNames(int count)
{
    std::vector<std::string> names;
    // Starting at 100 keeps three digits in every name, so the names come out already sorted.
    for (int i = 0; i < count; ++i)
        names.push_back("f" + std::to_string(100 + i));
    return names;
}

} // namespace

// Several fields inserted in one step must leave the record that the
// insertions one at a time leave: same fields in the same order, same
// values and flags, the same packed bytes; a record sharing the buffer keeps
// its bytes. Lists out of order, with repeats or too long go one by one.
TEST(OvRecordTest, FieldsAddedTogetherPackAsFieldsAddedOneByOne)
{
    struct Case {
        const char* what;
        OvRecord base;
        std::vector<std::string> names;
    };
    // The stamp must survive when a field that exists is merely asked for again.
    OvRecord stamped = recordWithFields({"clch", "p"}, false);
    stamped.findField("clch").setRevision({3, 9, 3, 9});
    const std::vector<Case> cases = {
        {"empty record", OvRecord(), {"clch", "tc"}},
        {"packed, table full", recordWithFields({"a", "m", "p", "x", "zz"}, true), {"b", "n", "zzz"}},
        {"before and after every field", recordWithFields({"m", "n"}, true), {"a", "b", "y", "z"}},
        {"some present", recordWithFields({"a", "clch", "p"}, false), {"a", "clch", "fs", "tc"}},
        {"all present", recordWithFields({"clch", "tc"}, true), {"clch", "tc"}},
        {"present with a stamp", stamped, {"clch", "tc"}},
        {"table grows past 32", recordWithFields(manyNames(31), false), {"f000", "f115", "f999"}},
        {"out of order", recordWithFields({"p"}, true), {"tc", "clch"}},
        {"repeated", recordWithFields({"p"}, true), {"a", "a"}},
        {"more than eight", recordWithFields({"p"}, true), {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Packed as a copy, so that the base in the table stays as it was built and can be copied
        // again below.
        OvRecord before(c.base);
        before.pack();
        const std::vector<uint8_t> baseBytes = bytesOf(before);

        std::vector<const char*> names;
        for (const std::string& n : c.names)
            names.push_back(n.c_str());
        // Both records start by sharing the buffer of the base, so the insertions have to move to
        // a buffer of their own first.
        OvRecord together(c.base);
        std::vector<OvRecordField> fields(names.size());
        // The handles are filled in the order of the names asked for, not in the order of the
        // table; the name check below depends on it.
        together.getOrAddFields(names.data(), static_cast<uint32_t>(names.size()), fields.data());
        OvRecord oneByOne(c.base);
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_TRUE(fields[i].isValid());
            EXPECT_STREQ(names[i], fields[i].getName());
            // The handles all come from one call and are written one after another, so a write
            // through one must leave the others usable. In the repeated case both stand for a,
            // which ends up as 2 either way.
            fields[i].setInt64(static_cast<int64_t>(i) + 1, OvRecordField::FLAG_LOCAL);
            oneByOne.getOrAddField(names[i]).setInt64(static_cast<int64_t>(i) + 1, OvRecordField::FLAG_LOCAL);
        }
        std::vector<std::string> walked;
        for (auto it = together.fieldsBegin(); it != together.fieldsEnd(); ++it)
            walked.push_back(it->getName());
        EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
        EXPECT_EQ(oneByOne.getUsedCount(), together.getUsedCount());
        together.pack();
        oneByOne.pack();
        EXPECT_EQ(bytesOf(oneByOne), bytesOf(together));
        // Taken from the base only after the edits: bytes written into the shared buffer by
        // mistake would show here.
        OvRecord baseAfter(c.base);
        baseAfter.pack();
        EXPECT_EQ(baseBytes, bytesOf(baseAfter));
    }
}

// The number and bool setters write an unrevised field's block directly;
// the bytes must be the ones the general value setter writes, for every
// width of the encoding, and a revised field must still keep its stamp when
// the value is equal and lose it when it is not.
TEST(OvRecordTest, TypedSettersStoreWhatTheValueSetterStores)
{
    using Set = void (*)(OvRecordField&, int64_t);
    struct Case {
        const char* what;
        Set typed;
        OvValue (*value)(int64_t);
    };
    const std::vector<Case> cases = {
        {"int64", [](OvRecordField& f, int64_t v) { f.setInt64(v, 0); },
         [](int64_t v) { return OvValue(static_cast<long long>(v)); }},
        {"int32", [](OvRecordField& f, int64_t v) { f.setInt32(static_cast<int32_t>(v), 0); },
         [](int64_t v) { return OvValue(static_cast<int>(v)); }},
        {"int16", [](OvRecordField& f, int64_t v) { f.setInt16(static_cast<int16_t>(v), 0); },
         [](int64_t v) { return OvValue(static_cast<int>(static_cast<int16_t>(v))); }},
        {"uint64", [](OvRecordField& f, int64_t v) { f.setUInt64(static_cast<uint64_t>(v), 0); },
         [](int64_t v) { return OvValue(static_cast<unsigned long long>(v)); }},
        {"uint32", [](OvRecordField& f, int64_t v) { f.setUInt32(static_cast<uint32_t>(v), 0); },
         [](int64_t v) { return OvValue(static_cast<unsigned>(static_cast<uint32_t>(v))); }},
        {"uint16", [](OvRecordField& f, int64_t v) { f.setUInt16(static_cast<uint16_t>(v), 0); },
         [](int64_t v) { return OvValue(static_cast<unsigned>(static_cast<uint16_t>(v))); }},
        {"uint8", [](OvRecordField& f, int64_t v) { f.setUInt8(static_cast<uint8_t>(v), 0); },
         [](int64_t v) { return OvValue(static_cast<unsigned>(static_cast<uint8_t>(v))); }},
        {"bool", [](OvRecordField& f, int64_t v) { f.setBool(v != 0, 0); },
         [](int64_t v) { return OvValue(v != 0); }},
    };
    // Pairs on both sides of each width: 255 and 256, 65535 and 65536, 2^32 - 1 and 2^32, with
    // negative numbers and the extremes. Narrow setters see them cut down, so 65536 is 0 for
    // uint16, and the value side makes the same cast.
    const int64_t numbers[] = {0, 1, 255, 256, 65535, 65536, 0xFFFFFFFFLL, 0x100000000LL, -1, -256, INT64_MIN,
                               INT64_MAX};
    // The same field of base set both ways must pack to the same bytes.
    const auto expectSame = [](const Case& c, const OvRecord& base, int64_t v) {
        // Two copies of one base, so that nothing but the setter can differ between them.
        OvRecord typed(base);
        OvRecord general(base);
        OvRecordField t = typed.getOrAddField("n");
        c.typed(t, v);
        general.getOrAddField("n").setValue(c.value(v), 0);
        typed.pack();
        general.pack();
        EXPECT_EQ(bytesOf(general), bytesOf(typed));
    };
    for (const Case& c : cases) {
        for (int64_t n : numbers) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(n));
            expectSame(c, OvRecord(), n);
            // Revised: an equal value keeps the stamp, another value drops
            // the current volume as the general setter does.
            OvRecord stamped;
            // The value is written before the stamp, since setting it later might take the stamp
            // away again.
            stamped.getOrAddField("n").setValue(c.value(n), 0);
            stamped.findField("n").setRevision({4, 8, 4, 8});
            expectSame(c, stamped, n);
            // Flipping the lowest bit changes the number at every width, because that bit survives
            // each cast. For bool the value changes only with 0 and 1; 255 and 254 are both true,
            // so the stamp is kept there too.
            expectSame(c, stamped, n ^ 1);
        }
    }
}

// Look-ups read the usual short name blocks directly and every other form
// through the checked decoding: names either side of the one-byte size limit
// (249 characters and up) must be found, and their neighbours must not, both
// as built and as read back from packed bytes.
TEST(OvRecordTest, FieldsOfEveryNameLengthAreFoundAndOthersAreNot)
{
    // A name block's size counts type, slot count, text and closing zero: 248 letters give 251 and
    // 249 give 252, so the list crosses the limit one letter at a time.
    std::vector<std::string> names;
    for (size_t length : {1, 2, 15, 248, 249, 250, 251, 300, 1000})
        names.push_back(std::string(length, 'n'));
    OvRecord built;
    // Added out of order, so that the search steps over long and short names.
    for (size_t i = names.size(); i-- > 0;)
        built.getOrAddField(names[i].c_str()).setInt64(static_cast<int64_t>(names[i].size()), 0);
    built.pack();
    OvRecord read(nullptr);
    read.readFrom(built.getBuffer()->getData(), built.getBuffer()->getSize(), true);
    for (const OvRecord* r : {&built, &read}) {
        for (const std::string& name : names) {
            SCOPED_TRACE(name.size());
            int64_t value = -1;
            ASSERT_TRUE(r->findField(name.c_str()).isValid());
            r->findField(name.c_str()).getInt64(value);
            EXPECT_EQ(static_cast<int64_t>(name.size()), value);
            // The three near misses are one letter longer at the end, one longer at the front, and
            // equally long with another last letter. They catch a search that compares only a
            // prefix or only the length.
            EXPECT_FALSE(r->findField((name + "m").c_str()).isValid());
            EXPECT_FALSE(r->findField(("m" + name).c_str()).isValid());
            EXPECT_FALSE(r->findField(name.substr(0, name.size() - 1).append("m").c_str()).isValid());
        }
        EXPECT_EQ(names.size(), r->getUsedCount());
        std::vector<std::string> walked;
        for (auto it = r->fieldsBegin(); it != r->fieldsEnd(); ++it)
            walked.push_back(it->getName());
        EXPECT_EQ(names, walked); // in name order, which is length order here
    }
    // A look-up that adds must find the existing field, not add a second.
    OvRecord again(read);
    for (const std::string& name : names)
        again.getOrAddField(name.c_str());
    EXPECT_EQ(names.size(), again.getUsedCount());
}

TEST(OvRecordTest, CopiesShareBytesUntilOneSideWrites)
{
    OvRecord a;
    a.getOrAddField("v").setInt32(1, 0);
    OvValue before;
    a.findField("v").getValue(before);

    OvRecord b = a;
    EXPECT_EQ(a.getBuffer(), b.getBuffer());
    // The first write to a shared buffer gives the writer one of its own, so a keeps its bytes.
    b.getOrAddField("v").setInt32(2, 0);
    EXPECT_NE(a.getBuffer(), b.getBuffer());
    int64_t v;
    a.findField("v").getInt64(v);
    EXPECT_EQ(1, v);
    b.findField("v").getInt64(v);
    EXPECT_EQ(2, v);

    // The value was read from a's first buffer. It still shows 1 although a has moved on to 3.
    a.getOrAddField("v").setInt32(3, 0);
    EXPECT_TRUE(before.getNumber(v, OV_BLOCK_INT));
    EXPECT_EQ(1, v) << "a value read earlier keeps its bytes";
}

TEST(OvRecordTest, HandleTakenBeforePackReadsTheOldTree)
{
    OvRecord r;
    OvRecordField f = r.getOrAddField("v");
    f.setInt32(1, 0);
    r.pack();
    // The pack has put the record into a new buffer. The handle still belongs to the one before
    // and reads 1 there, so a field must be looked up again to see the change.
    r.findField("v").setInt32(2, 0);
    int64_t v;
    EXPECT_TRUE(f.getInt64(v));
    EXPECT_EQ(1, v);
}

TEST(OvRecordTest, EqualityComparesNamesAndContentsOnly)
{
    auto make = [](int v, uint8_t flags, bool sub) {
        OvRecord r;
        r.getOrAddField("a").setInt32(v, flags);
        if (sub) {
            OvRecordField s = r.getOrAddField("s");
            s.makeRecord();
            OvRecord view(nullptr);
            s.getSubRecord(view);
            view.getOrAddField("x").setString(OvString(L"y"), 0);
        }
        return r;
    };
    OvRecord base = make(1, 0, true);
    // Differs from base in flags and, after the next line, in object type. Neither counts for
    // equality.
    OvRecord typed = make(1, OvRecordField::FLAG_LOCAL, true);
    typed.setObjectType(OvObjectType(L"Other"));
    EXPECT_TRUE(base.isEqual(typed));
    EXPECT_FALSE(base.isEqual(make(2, 0, true)));
    EXPECT_FALSE(base.isEqual(make(1, 0, false)));
    OvRecord unsignedOne;
    // The same number in an unsigned block is another content, so the comparison does not convert
    // between number types.
    unsignedOne.getOrAddField("a").setUInt32(1, 0);
    EXPECT_FALSE(make(1, 0, false).isEqual(unsignedOne));
}

TEST(OvRecordTest, ReadRejectsForeignMajorVersionOnly)
{
    OvRecord r;
    r.getOrAddField("a").setInt32(5, 0);
    r.pack();
    std::vector<uint8_t> bytes = bytesOf(r);
    // Byte 7 is the major version and byte 8 the minor one. Version 5.9 is read like 5.2.
    bytes[8] = 9;
    OvRecord minor(nullptr);
    minor.readFrom(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    EXPECT_TRUE(minor.isEqual(r));

    // With major version 4 the read is refused, even though the blocks behind the header are
    // unchanged. The exception reports both versions.
    bytes[7] = 4;
    bytes[8] = 1;
    try {
        OvRecord(nullptr).readFrom(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
        FAIL() << "no exception";
    } catch (const OvIncompatibleVersionException& e) {
        EXPECT_EQ(L"OvIncompatiableVersionException", e.getTypeName());
        EXPECT_EQ(L"Incompatible version 4.1 for type record (requires compatibility with 5.2", e.getMessage());
        EXPECT_EQ(OvVersion(4, 1), e.getFound());
        EXPECT_EQ(OvVersion(5, 2), e.getRequired());
    }
}

TEST(OvRecordTest, ObjectTypeSurvivesPackAndRead)
{
    OvRecord r;
    // An empty type cannot be set; clear, used below, is what takes a record back to having none.
    EXPECT_THROW(r.setObjectType(OvObjectType()), OvRecordException);
    r.setObjectType(OvObjectType(L"OvLoginEvent.OvUserEvent.OvPlatformEvent"));
    r.pack();
    OvRecord back(nullptr);
    back.readFrom(r.getBuffer()->getData(), r.getBuffer()->getSize(), true);
    EXPECT_EQ(L"OvLoginEvent.OvUserEvent.OvPlatformEvent", back.getObjectType().getText());
    // Clearing removes the type together with the fields.
    back.clear();
    EXPECT_TRUE(back.getObjectType().isEmpty());
    EXPECT_EQ(0u, back.getUsedCount());
}

TEST(OvRecordTest, AssignCanDropEveryRevisionStamp)
{
    OvRecord a;
    // One stamp at the top and one inside the nested record, so that clearing only the first level
    // would be noticed.
    OvRecordField top = a.getOrAddField("top");
    top.setInt32(1, 0);
    top.setRevision(OvRevision{1, 2, 1, 2});
    OvRecordField s = a.getOrAddField("s");
    s.makeRecord();
    OvRecord view(nullptr);
    s.getSubRecord(view);
    OvRecordField inner = view.getOrAddField("x");
    inner.setInt32(1, 0);
    inner.setRevision(OvRevision{4, 4, 4, 4});

    OvRecord b(nullptr);
    // The flag applies to the copy at every level. The stamps of a are read again at the end,
    // because clearing them in shared bytes would change the source as well.
    b.assign(a, OvRecord::kAssignClearRevisions);
    EXPECT_TRUE(b.findField("top").getRevision().isZero());
    OvRecord bView(nullptr);
    b.findField("s").getSubRecord(bView);
    EXPECT_TRUE(bView.findField("x").getRevision().isZero());
    EXPECT_EQ((OvRevision{4, 4, 4, 4}), inner.getRevision()) << "the source keeps its stamps";
}

namespace {

// A record with something of everything packing treats specially: values and
// stamps equal to others (also across levels and between a name and a value),
// texts longer than a short block, a replaced value, transient fields at two
// levels, non-ASCII text, a binary value and a nested record.
OvRecord mixedRecord()
{
    OvRecord r;
    r.setObjectType(OvObjectType(L"OvThing.OvDatastoreObject"));
    r.getOrAddField("a").setInt32(5, 0);
    r.getOrAddField("b").setInt32(5, 0);
    // The value equals the name of the first field, so the two can share one block.
    r.getOrAddField("dup").setString(std::string("a"));
    r.getOrAddField("long").setString(OvString(L"a text longer than sixteen bytes"), 0);
    // Replaces the value set just before, whose block must not turn up in the packed bytes.
    r.getOrAddField("long").setString(OvString(L"replaced: a text longer than sixteen bytes"), 0);
    OvRecordField stamped = r.getOrAddField("stamped");
    stamped.setUInt64(1234567890123ull, 0);
    stamped.setRevision(OvRevision{1, 2, 1, 2});
    OvRecordField stamp2 = r.getOrAddField("stamp2");
    stamp2.setBool(true, 0);
    stamp2.setRevision(OvRevision{1, 2, 1, 2});
    // Together with gone in the nested record this checks that transient fields are dropped at
    // both levels.
    r.getOrAddField("tmp").setInt32(9, OvRecordField::FLAG_TRANSIENT);
    r.getOrAddField("wide").setString(OvString(L"caf\u00e9 \u4e2d"), 0);
    const uint8_t hash[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    r.getOrAddField("hash").setValue(OvValue(OvBinary(hash, sizeof hash)), 0);
    OvRecord sub;
    // Equals the field a of the outer record in name and value, which lets blocks be shared across
    // levels.
    sub.getOrAddField("a").setInt32(5, 0);
    sub.getOrAddField("path").setPath(OvPath(L"/x/y"), 0);
    sub.getOrAddField("gone").setBool(false, OvRecordField::FLAG_TRANSIENT);
    r.getOrAddField("sub").setRecord(sub, 0);
    return r;
}

} // namespace

TEST(OvRecordTest, MixedRecordPacksToFixedBytes)
{
    const std::vector<uint8_t> packed = hexBytes(
        "00 00 01 EB 4F 56 00 05 02 00 00 00 0D 0A 01 02 00 00 00 18 00 00 01 CE 2A 02 09 00 00 00 43 00 "
        "00 00 5C 00 00 00 71 00 00 00 88 00 00 00 B7 00 00 00 FD 00 00 01 22 00 00 01 48 00 00 01 A9 00 "
        "00 00 09 0F 03 03 00 00 00 53 00 00 00 58 00 00 00 00 00 04 15 00 61 00 03 12 00 05 0F 03 03 00 "
        "00 00 6C 00 00 00 58 00 00 00 00 00 04 15 00 62 00 0F 03 03 00 00 00 81 00 00 00 53 00 00 00 00 "
        "00 06 15 00 64 75 70 00 0F 03 03 00 00 00 98 00 00 00 A0 00 00 00 00 00 07 15 00 68 61 73 68 00 "
        "16 17 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 0F 03 03 00 00 00 C7 00 00 "
        "00 CF 00 00 00 00 00 07 15 00 6C 6F 6E 67 00 2D 15 00 72 65 70 6C 61 63 65 64 3A 20 61 20 74 65 "
        "78 74 20 6C 6F 6E 67 65 72 20 74 68 61 6E 20 73 69 78 74 65 65 6E 20 62 79 74 65 73 00 0F 03 03 "
        "00 00 01 0D 00 00 01 17 00 00 01 1B 00 09 15 00 73 74 61 6D 70 32 00 03 14 00 01 06 04 00 01 02 "
        "01 02 0F 03 03 00 00 01 32 00 00 01 3D 00 00 01 1B 00 0A 15 00 73 74 61 6D 70 65 64 00 0A 13 00 "
        "00 00 01 1F 71 FB 04 CB 0F 03 03 00 00 01 58 00 00 01 5F 00 00 00 00 00 06 15 00 73 75 62 00 0A "
        "01 02 00 00 01 6A 00 00 00 00 0E 02 02 00 00 01 79 00 00 01 89 00 00 00 02 0F 03 03 00 00 00 53 "
        "00 00 00 58 00 00 00 00 00 0F 03 03 00 00 01 99 00 00 01 A1 00 00 00 00 00 07 15 00 70 61 74 68 "
        "00 07 16 00 2F 78 2F 79 00 0F 03 03 00 00 01 B9 00 00 01 C1 00 00 00 00 00 07 15 00 77 69 64 65 "
        "00 0C 15 00 63 61 66 C3 A9 20 E4 B8 AD 00 1C 15 00 4F 76 54 68 69 6E 67 2E 4F 76 44 61 74 61 73 "
        "74 6F 72 65 4F 62 6A 65 63 74 00 ");
    const std::vector<uint8_t> embedded = hexBytes(
        "0A 01 02 00 00 00 0B 00 00 01 C1 2A 02 09 00 00 00 36 00 00 00 4F 00 00 00 64 00 00 00 7B 00 00 "
        "00 AA 00 00 00 F0 00 00 01 15 00 00 01 3B 00 00 01 9C 00 00 00 09 0F 03 03 00 00 00 46 00 00 00 "
        "4B 00 00 00 00 00 04 15 00 61 00 03 12 00 05 0F 03 03 00 00 00 5F 00 00 00 4B 00 00 00 00 00 04 "
        "15 00 62 00 0F 03 03 00 00 00 74 00 00 00 46 00 00 00 00 00 06 15 00 64 75 70 00 0F 03 03 00 00 "
        "00 8B 00 00 00 93 00 00 00 00 00 07 15 00 68 61 73 68 00 16 17 00 01 02 03 04 05 06 07 08 09 0A "
        "0B 0C 0D 0E 0F 10 11 12 13 14 0F 03 03 00 00 00 BA 00 00 00 C2 00 00 00 00 00 07 15 00 6C 6F 6E "
        "67 00 2D 15 00 72 65 70 6C 61 63 65 64 3A 20 61 20 74 65 78 74 20 6C 6F 6E 67 65 72 20 74 68 61 "
        "6E 20 73 69 78 74 65 65 6E 20 62 79 74 65 73 00 0F 03 03 00 00 01 00 00 00 01 0A 00 00 01 0E 00 "
        "09 15 00 73 74 61 6D 70 32 00 03 14 00 01 06 04 00 01 02 01 02 0F 03 03 00 00 01 25 00 00 01 30 "
        "00 00 01 0E 00 0A 15 00 73 74 61 6D 70 65 64 00 0A 13 00 00 00 01 1F 71 FB 04 CB 0F 03 03 00 00 "
        "01 4B 00 00 01 52 00 00 00 00 00 06 15 00 73 75 62 00 0A 01 02 00 00 01 5D 00 00 00 00 0E 02 02 "
        "00 00 01 6C 00 00 01 7C 00 00 00 02 0F 03 03 00 00 00 46 00 00 00 4B 00 00 00 00 00 0F 03 03 00 "
        "00 01 8C 00 00 01 94 00 00 00 00 00 07 15 00 70 61 74 68 00 07 16 00 2F 78 2F 79 00 0F 03 03 00 "
        "00 01 AC 00 00 01 B4 00 00 00 00 00 07 15 00 77 69 64 65 00 0C 15 00 63 61 66 C3 A9 20 E4 B8 AD "
        "00 1C 15 00 4F 76 54 68 69 6E 67 2E 4F 76 44 61 74 61 73 74 6F 72 65 4F 62 6A 65 63 74 00 ");

    OvRecord r = mixedRecord();
    OvContigBuf out;
    // Embedding comes first, on the record as it was built. The pack after it shows that writing
    // into another buffer has left the record as it was.
    r.packEmbedded(out);
    EXPECT_EQ(embedded, std::vector<uint8_t>(out.getData(), out.getData() + out.getSize()));
    r.pack();
    EXPECT_EQ(packed, bytesOf(r));

    // Built with handles and copies around it, the record packs the same.
    OvRecord shared = mixedRecord();
    // The copy and the handle keep the buffer in use during the pack. The bytes must not depend on
    // whether the record is its only holder.
    const OvRecord copy = shared;
    const OvRecordField handle = shared.findField("a");
    shared.pack();
    EXPECT_EQ(packed, bytesOf(shared));

    // Read from the expected table, not from a record packed here, so reading is tested against
    // the fixed bytes.
    OvRecord back(nullptr);
    back.readFrom(packed.data(), static_cast<uint32_t>(packed.size()), true);
    struct Text {
        const char* field;
        const wchar_t* text;
    };
    for (const Text& t : {Text{"dup", L"a"}, Text{"long", L"replaced: a text longer than sixteen bytes"},
                          Text{"wide", L"café 中"}}) {
        OvString text;
        EXPECT_TRUE(back.findField(t.field).getString(text)) << t.field;
        EXPECT_EQ(t.text, text) << t.field;
    }
    uint64_t number = 0;
    EXPECT_TRUE(back.findField("stamped").getUInt64(number));
    EXPECT_EQ(1234567890123ull, number);
}

TEST(OvRecordTest, PackLeavesCopiesAndValuesReadBeforeUnchanged)
{
    OvRecord r;
    r.getOrAddField("s").setString(OvString(L"before"), 0);
    OvValue value;
    ASSERT_TRUE(r.findField("s").getValue(value));
    // Three things now refer to the same bytes: the record, the copy and the value. The packs and
    // the write that follow may move only the record; the other two must go on reading "before".
    const OvRecord copy = r;
    r.pack();
    r.getOrAddField("s").setString(OvString(L"after"), 0);
    r.pack();

    OvString text;
    EXPECT_TRUE(value.getString(text));
    EXPECT_EQ(L"before", text);
    EXPECT_TRUE(copy.findField("s").getString(text));
    EXPECT_EQ(L"before", text);
    EXPECT_TRUE(r.findField("s").getString(text));
    EXPECT_EQ(L"after", text);
}
