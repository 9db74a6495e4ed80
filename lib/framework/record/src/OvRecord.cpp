/*
 * Keeps a tree of named, typed fields in one contiguous byte buffer, where blocks refer to each
 * other by offset. A record holds a slot (a shared pointer to the buffer pointer) and the offset
 * of its record block; field handles and nested views share the slot, while copies of a record get
 * a slot of their own over the same buffer. Changes go through getWritableBuffer, which swaps in a
 * private copy when the buffer is shared, and then append blocks and relink offsets. pack()
 * rewrites the tree behind a header, and parse() accepts that form back.
 */
#include "OvRecord.h"
#include "OvSoleOwner.h"

#include <cstring>

#include "OvBlock.h"
#include "OvBufCursor.h"
#include "OvDataBlock.h"
#include "OvException.h"
#include "OvFieldMergeWalk.h"
#include "OvIncompatibleVersionException.h"
#include "OvLogManager.h"
#include "OvProtocolCore.h"
#include "OvRecordPacker.h"
#include "OvRecordValidator.h"
#include "OvUsualFieldName.h"
#include "OvUtf8.h"

OvLogger* OvRecord::s_plog = ovGetLogger(L"framework.record");

namespace {

// See OvRecordPacker: bounds recursive walks over trees read without checks.
constexpr uint32_t kWalkDepthLimit = 1024;

// Gives the name of the field block at offset field. The pointer may lead into buf, so it is good
// only until the array changes or moves.
inline const char* tocName(const OvContigBuf& buf, uint32_t field)
{
    // Every field look-up reads a few names by binary search.
    if (const char* usual = ovUsualFieldName(buf, field))
        return usual;
    const OvBlockHeader fh = OvBlock::decode(buf, field);
    const OvBlockHeader nh = OvBlock::decode(buf, OvBlock::getSubBlock(buf, fh, 0));
    // A name block ends with its NUL: the text is there without a search.
    if (nh.dataLength() && buf.getData()[nh.end - 1] == 0)
        return reinterpret_cast<const char*>(buf.getData() + nh.dataStart);
    uint32_t pos = nh.dataStart;
    return buf.readCString(pos);
}

// A new field block (three slots, flags 0) naming name, appended to buf.
uint32_t appendNamedField(OvContigBuf& buf, const char* name)
{
    // The NUL is counted and stored, which lets tocName return the text without a search. name
    // must not point into buf, since allocBlock may move the array before the bytes are copied.
    const uint32_t nameLen = static_cast<uint32_t>(std::strlen(name)) + 1;
    const uint32_t nameBlock = OvBlock::allocBlock(buf, OV_BLOCK_STRING, 0, nameLen);
    std::memcpy(buf.getData() + OvBlock::decode(buf, nameBlock).dataStart, name, nameLen);
    const uint32_t field = OvBlock::allocBlock(buf, OV_BLOCK_FIELD, 3, 1);
    OvBlock::setSubBlock(buf, field, 0, nameBlock);
    return field;
}

} // namespace

OvRecord::OvRecord()
{
    initEmpty();
}

OvRecord::OvRecord(std::nullptr_t) {}

// The copy gets its own slot over the same buffer. A later write through either record then
// replaces the buffer in that record's slot alone, and the other keeps its content; sharing the
// slot would make the write visible in both.
OvRecord::OvRecord(const OvRecord& other) : m_block(other.m_block), m_type(other.m_type)
{
    if (other.m_slot)
        m_slot = std::make_shared<OvContigBufPtr>(*other.m_slot);
}

OvRecord& OvRecord::operator=(const OvRecord& other)
{
    if (this != &other) {
        m_slot = other.m_slot ? std::make_shared<OvContigBufPtr>(*other.m_slot) : OvBufferSlot();
        m_block = other.m_block;
        m_type = other.m_type;
    }
    return *this;
}

// The slot itself moves, so field handles taken from other now work on this record's buffer, and
// other is left without a slot.
OvRecord::OvRecord(OvRecord&& other) noexcept
    : m_slot(std::move(other.m_slot)), m_block(other.m_block), m_type(std::move(other.m_type))
{
    other.m_block = 0;
}

OvRecord& OvRecord::operator=(OvRecord&& other) noexcept
{
    if (this != &other) {
        m_slot = std::move(other.m_slot);
        m_block = other.m_block;
        m_type = std::move(other.m_type);
        other.m_block = 0;
    }
    return *this;
}

OvRecord::~OvRecord() = default;

void OvRecord::initEmpty()
{
    auto buf = std::make_shared<OvContigBuf>();
    buf->reserve(OvBlock::blockSize(2, 0) + OvBlock::blockSize(kDefaultTocSlots, 4));
    const uint32_t rec = OvBlock::allocBlock(*buf, OV_BLOCK_RECORD, 2, 0);
    const uint32_t toc = OvBlock::allocBlock(*buf, OV_BLOCK_TOC, kDefaultTocSlots, 4);
    OvBlock::setSubBlock(*buf, rec, 0, toc);
    m_slot = std::make_shared<OvContigBufPtr>(std::move(buf));
    m_block = rec;
    m_type.clear();
}

// A change in place must fetch its buffer here, or it would show through in records that share the
// bytes. Offsets stay right after the call, because the copy has the same bytes at the same
// places, but raw pointers into the old array do not. The new buffer is stored in the slot, so
// handles and views on that slot follow.
OvContigBuf& OvRecord::getWritableBuffer(const OvBufferSlot& slot, uint32_t spare)
{
    OvContigBufPtr& current = *slot;
    if (!ovIsSoleOwner(current)) {
        auto copy = std::make_shared<OvContigBuf>();
        // A copy is made because a write follows, and writes append: without
        // headroom the first of them would move the copy again (the array
        // doubles), a second allocation and copy per copied record.
        const uint64_t size = current->getSize();
        // With no spare given, a buffer of 1000 bytes gets room for 1000 + 250 + 128 = 1378. The
        // sum is 64 bits wide so that the cap below sees a too large value instead of a wrapped
        // one.
        const uint64_t room = size + (spare ? spare : size / 4 + 128);
        copy->reserve(room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room));
        copy->appendBytes(current->getData(), current->getSize());
        current = std::move(copy);
    }
    return *current;
}

// Gives the record a slot of its own over buf, so its writes do not reach other holders of buf. If
// the type cannot be read, the old slot and block are put back; m_type needs no restoring, as
// loadObjectType assigns it last.
void OvRecord::attach(const OvContigBufPtr& buf, uint32_t recordBlock)
{
    auto slot = std::make_shared<OvContigBufPtr>(buf);
    const OvBufferSlot saved = std::move(m_slot);
    const uint32_t savedBlock = m_block;
    m_slot = std::move(slot);
    m_block = recordBlock;
    try {
        loadObjectType();
    } catch (...) {
        m_slot = saved;
        m_block = savedBlock;
        throw;
    }
}

// Shares the caller's slot, unlike attach, so a change made through this record is seen by the
// others on that slot. The view is built aside first, so a type that cannot be read leaves this
// record as it was.
void OvRecord::attachView(const OvBufferSlot& slot, uint32_t recordBlock)
{
    OvRecord view(nullptr);
    view.m_slot = slot;
    view.m_block = recordBlock;
    view.loadObjectType();
    *this = std::move(view);
}

namespace {
// Records of a process carry few distinct types; parsing the same type text
// for every record read would cost more than the rest of the read.
const OvObjectType& cachedObjectType(const char* text, size_t length)
{
    struct Entry {
        std::string text;
        OvObjectType type;
    };
    constexpr size_t kEntries = 16;
    thread_local Entry cache[kEntries];
    thread_local size_t next = 0;
    for (const Entry& e : cache)
        if (e.text.size() == length && std::memcmp(e.text.data(), text, length) == 0 && !e.type.isEmpty())
            return e.type;
    // A miss overwrites the oldest of the 16 entries, so the returned reference holds only until
    // later misses come round to it; loadObjectType copies it at once. The cache is per thread and
    // needs no lock.
    Entry& e = cache[next];
    next = (next + 1) % kEntries;
    e.text.assign(text, length);
    OvString wide;
    fromUtf8(e.text, wide);
    e.type.parse(wide);
    return e.type;
}
} // namespace

// An absent type block means the root type. The text ends at its NUL or, if there is none, at the
// end of the block, so a missing NUL cannot lead the read past the block.
void OvRecord::loadObjectType()
{
    const OvContigBuf& buf = **m_slot;
    const uint32_t typeBlock = OvBlock::getSubBlock(buf, m_block, 1);
    if (!typeBlock) {
        m_type.clear();
        return;
    }
    const OvBlockHeader h = OvBlock::decode(buf, typeBlock);
    const char* text = reinterpret_cast<const char*>(buf.getData() + h.dataStart);
    const void* nul = std::memchr(text, 0, h.dataLength());
    const size_t length = nul ? static_cast<const char*>(nul) - text : h.dataLength();
    m_type = cachedObjectType(text, length);
}

void OvRecord::assign(const OvRecord& other, uint32_t flags)
{
    *this = other;
    if (flags & kAssignClearRevisions)
        clearRevisions();
}

namespace {
// Works on one slot for the whole tree: the view, its fields and the nested calls share it, so
// when the first write swaps in a private buffer the rest of the walk sees it. The slot is
// dereferenced anew at each use for that reason.
void clearRevisionsAt(const OvBufferSlot& slot, uint32_t recordBlock, uint32_t depth)
{
    if (depth > kWalkDepthLimit)
        OV_THROW_L(OvRecord::s_plog, OvRecordException(L"invalid record: block depth is too deep"));
    OvRecord view(nullptr);
    view.attachView(slot, recordBlock);
    const uint32_t used = view.getUsedCount();
    for (uint32_t i = 0; i < used; ++i) {
        OvRecordField f = view.getFieldAt(i);
        if (!f.isValid())
            continue;
        const OvBlockHeader fh = OvBlock::decode(**slot, f.getBlock());
        // Slot 2 of a field block refers to its revision, and 0 means none. Testing first avoids
        // copying a shared buffer when there is nothing to clear; fh stays usable after a copy, as
        // it holds offsets.
        if (OvBlock::getSubBlock(**slot, fh, 2)) {
            OvContigBuf& buf = OvRecord::getWritableBuffer(slot);
            OvBlock::setSubBlock(buf, fh, 2, 0);
        }
        if (f.getType() == OvValue::TYPE_RECORD)
            clearRevisionsAt(slot, OvBlock::getSubBlock(**slot, fh, 1), depth + 1);
    }
}
} // namespace

void OvRecord::clearRevisions()
{
    if (isNull())
        return;
    clearRevisionsAt(m_slot, m_block, 0);
}

void OvRecord::clear()
{
    if (isNull())
        return;
    OvContigBuf& buf = getWritableBuffer();
    // Nothing is erased: an empty table is appended and linked in, and the old blocks stay in the
    // buffer, unreferenced by this record.
    const uint32_t toc = OvBlock::allocBlock(buf, OV_BLOCK_TOC, kDefaultTocSlots, 4);
    OvBlock::setSubBlock(buf, m_block, 1, 0);
    OvBlock::setSubBlock(buf, m_block, 0, toc);
    m_type.clear();
}

void OvRecord::setObjectType(const OvObjectType& type, bool allowEmpty)
{
    if (type.isEmpty() && !allowEmpty)
        OV_THROW(OvRecordException(L"tried to set object type to empty"));
    // Setting the same type returns before getWritableBuffer, so it neither copies a shared buffer
    // nor appends a block.
    if (type == m_type)
        return;
    OvContigBuf& buf = getWritableBuffer();
    OvBlock::beginBlock(buf, OV_BLOCK_STRING);
    buf.appendString(type.getText());
    const uint32_t block = OvBlock::endBlock(buf);
    OvBlock::setSubBlock(buf, m_block, 1, block);
    m_type = type;
}

uint32_t OvRecord::getTocBlock() const
{
    const uint32_t toc = isNull() ? 0 : OvBlock::getSubBlock(**m_slot, m_block, 0);
    if (!toc)
        OV_THROW(OvRecordException(L"invalid record header, no TOC block"));
    return toc;
}

uint32_t OvRecord::getUsedCount() const
{
    const OvContigBuf& buf = **m_slot;
    const OvBlockHeader th = OvBlock::decode(buf, getTocBlock());
    if (th.dataLength() < 4)
        OV_THROW(OvRecordException(L"invalid record header, no toc data"));
    return ovGetU32(buf.getData() + th.dataStart);
}

// An index past the used count or the table's slots gives an invalid field instead of throwing,
// and so does an empty slot; loops over getUsedCount therefore test isValid.
OvRecordField OvRecord::getFieldAt(uint32_t index) const
{
    const OvContigBuf& buf = **m_slot;
    const OvBlockHeader th = OvBlock::decode(buf, getTocBlock());
    if (th.dataLength() < 4)
        OV_THROW(OvRecordException(L"invalid record header, no toc data"));
    const uint32_t used = ovGetU32(buf.getData() + th.dataStart);
    if (index >= used || index >= th.count)
        return OvRecordField();
    const uint32_t field = OvBlock::getSubBlock(buf, th, index);
    return field ? OvRecordField(m_slot, field) : OvRecordField();
}

// Lower-bound search, which relies on the table being sorted by ovCompareNames. When the name is
// not found, index is the place to insert it. Among a, c, e a search for d tries c, then e, and
// ends with index 2.
bool OvRecord::searchToc(const char* name, OvRecordField& out, uint32_t& index) const
{
    const uint32_t toc = isNull() ? 0 : OvBlock::getSubBlock(**m_slot, m_block, 0);
    if (!toc)
        OV_THROW(OvRecordException(L"invalid record: bad toc"));
    const OvContigBuf& buf = **m_slot;
    const OvBlockHeader th = OvBlock::decode(buf, toc);
    if (th.dataLength() < 4)
        OV_THROW(OvRecordException(L"invalid record: bad toc"));
    uint32_t used = ovGetU32(buf.getData() + th.dataStart);
    if (used > th.count)
        used = th.count;
    uint32_t lo = 0, hi = used;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (ovCompareNames(tocName(buf, OvBlock::getSubBlock(buf, th, mid)), name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    index = lo;
    if (lo < used) {
        const uint32_t field = OvBlock::getSubBlock(buf, th, lo);
        if (ovCompareNames(tocName(buf, field), name) == 0) {
            out = OvRecordField(m_slot, field);
            return true;
        }
    }
    out = OvRecordField();
    return false;
}

OvRecordField OvRecord::findField(const char* name) const
{
    OvRecordField f;
    uint32_t index;
    searchToc(name, f, index);
    return f;
}

OvRecordField OvRecord::getField(const char* name) const
{
    return findField(name);
}

OvRecordField OvRecord::getOrAddField(const char* name)
{
    OvRecordField f;
    uint32_t index;
    if (searchToc(name, f, index))
        return f;
    return addField(name, index);
}

OvRecordField OvRecord::addField(const char* name, uint32_t index)
{
    OvContigBuf& buf = getWritableBuffer();
    const uint32_t field = appendNamedField(buf, name);
    uint32_t used = 0;
    // Called after the name and field blocks are appended, so no allocation follows it and the
    // slots pointer taken below stays good.
    const OvBlockHeader th = tocWithRoom(buf, 1, used);
    if (index > used)
        index = used;
    uint8_t* slots = buf.getData() + th.slots;
    // With a, c in the table and b going to index 1, one slot (c) moves from 1 to 2 and b takes
    // its place.
    std::memmove(slots + 4 * (index + 1), slots + 4 * index, 4 * size_t(used - index));
    ovPutU32(slots + 4 * index, field);
    ovPutU32(buf.getData() + th.dataStart, used + 1);
    return OvRecordField(m_slot, field);
}

bool OvRecord::removeField(const char* name)
{
    OvRecordField found;
    uint32_t index = 0;
    if (isNull() || !searchToc(name, found, index))
        return false;
    OvContigBuf& buf = getWritableBuffer();
    const OvBlockHeader th = OvBlock::decode(buf, getTocBlock());
    uint32_t used = ovGetU32(buf.getData() + th.dataStart);
    if (used > th.count)
        used = th.count;
    uint8_t* slots = buf.getData() + th.slots;
    // Only the table entry goes; the field's blocks remain in the buffer, so a handle taken
    // earlier still reads them.
    std::memmove(slots + 4 * index, slots + 4 * (index + 1), 4 * size_t(used - index - 1));
    ovPutU32(slots + 4 * (used - 1), 0);
    ovPutU32(buf.getData() + th.dataStart, used - 1);
    return true;
}

// Makes sure that extra more entries fit and reports the present count in used. The caller must
// write the new count: a grown table receives the entries but not the count, and addField and
// getOrAddFields store it after placing their fields.
OvBlockHeader OvRecord::tocWithRoom(OvContigBuf& buf, uint32_t extra, uint32_t& used)
{
    const uint32_t toc = getTocBlock();
    OvBlockHeader th = OvBlock::decode(buf, toc);
    if (th.dataLength() < 4)
        OV_THROW(OvRecordException(L"invalid record"));
    used = ovGetU32(buf.getData() + th.dataStart);
    if (used + extra <= th.count)
        return th;
    // Doubling, from the default size up: what insertions one at a time
    // reach, whatever their number.
    uint32_t count = th.count;
    // A table of 0 slots goes straight to the default size; doubling 0 would never end.
    while (count < used + extra)
        count = count * 2 > kDefaultTocSlots ? count * 2 : kDefaultTocSlots;
    const uint32_t grown = OvBlock::allocBlock(buf, OV_BLOCK_TOC, count, 4);
    const OvBlockHeader gh = OvBlock::decode(buf, grown);
    th = OvBlock::decode(buf, toc); // the array may have moved; offsets have not
    std::memcpy(buf.getData() + gh.slots, buf.getData() + th.slots, 4 * size_t(used));
    OvBlock::setSubBlock(buf, m_block, 0, grown);
    return gh;
}

// Fills out[i] with the field for names[i], adding what is missing with at most one table growth
// when the names strictly ascend and number no more than 8.
void OvRecord::getOrAddFields(const char* const* names, uint32_t count, OvRecordField* out)
{
    // Positions in the table as it stands; a name of the list that is not
    // above the one before it cannot be merged in one pass.
    constexpr uint32_t kMaxFields = 8;
    uint32_t at[kMaxFields];
    uint32_t missing = 0;
    bool ordered = count <= kMaxFields;
    for (uint32_t i = 0; ordered && i < count; ++i) {
        if (i > 0 && ovCompareNames(names[i - 1], names[i]) >= 0)
            ordered = false;
        else if (!searchToc(names[i], out[i], at[i]))
            ++missing;
    }
    // Here some positions may be unset, and a repeated name must find the field just added, so
    // each name is looked up afresh.
    if (!ordered) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = getOrAddField(names[i]);
        return;
    }
    if (missing == 0)
        return;

    OvContigBuf& buf = getWritableBuffer();
    uint32_t added[kMaxFields];
    for (uint32_t i = 0; i < count; ++i) {
        if (!out[i].isValid())
            added[i] = appendNamedField(buf, names[i]);
    }
    uint32_t used = 0;
    const OvBlockHeader th = tocWithRoom(buf, missing, used);
    // One pass from the end: each table entry moves once, past the new
    // fields that go before it.
    uint8_t* slots = buf.getData() + th.slots;
    // Table b, d with names a, c, d: used is 2 and missing is 2, so to starts at 4. d moves to
    // slot 3, c goes to 2, b moves to 1 and a goes to 0; working from the end, no entry is
    // overwritten before it has moved.
    uint32_t from = used;
    uint32_t to = used + missing;
    for (uint32_t i = count; i-- > 0;) {
        if (out[i].isValid())
            continue;
        const uint32_t index = at[i] < used ? at[i] : used;
        while (from > index) {
            --from;
            --to;
            std::memcpy(slots + 4 * size_t(to), slots + 4 * size_t(from), 4);
        }
        --to;
        ovPutU32(slots + 4 * size_t(to), added[i]);
        out[i] = OvRecordField(m_slot, added[i]);
    }
    ovPutU32(buf.getData() + th.dataStart, used + missing);
}

OvRecordFieldIterator OvRecord::fieldsBegin() const
{
    return OvRecordFieldIterator(m_slot, m_block, 0, false);
}

OvRecordFieldIterator OvRecord::fieldsEnd() const
{
    return OvRecordFieldIterator(m_slot, m_block, 0, true);
}

// Call this after the last change and before write: the header's size and root describe the tree
// as packed, and later changes append past them. Fields must be fetched again afterwards, because
// earlier handles stay with the old buffer.
void OvRecord::pack()
{
    if (isNull())
        return;
    const OvVersion version = OvProtocolCore::getVersion();
    // Thirteen bytes: total size at 0, the tag O, V, 0 at 4, major and minor at 7 and 8, root
    // offset at 9. Size and root are known only after the copy, so they are filled in below.
    const uint8_t header[kHeaderSize] = {0, 0, 0, 0, 'O', 'V', 0, version.getMajor(), version.getMinor(), 0, 0, 0, 0};
    // Handles, iterators and views share the slot; copies and values share
    // the buffer. Whoever shares either keeps reading the old tree, so the
    // record moves to a new slot and buffer. What nobody shares is reused
    // (the packed bytes replace the buffer's array in place), sparing
    // allocations.
    const bool slotAlone = m_slot.use_count() == 1;
    const bool alone = slotAlone && ovIsSoleOwner(*m_slot);
    OvContigBufPtr fresh = alone ? OvContigBufPtr() : std::make_shared<OvContigBuf>();
    OvContigBuf& dst = alone ? **m_slot : *fresh;
    OvRecordPacker packer(**m_slot, dst);
    const uint32_t root = packer.copy(m_block, header, kHeaderSize);
    ovPutU32(dst.getData(), dst.getSize());
    ovPutU32(dst.getData() + 9, root);
    if (!alone) {
        if (slotAlone)
            *m_slot = std::move(fresh);
        else
            m_slot = std::make_shared<OvContigBufPtr>(std::move(fresh));
    }
    m_block = root;
    // The object type is unchanged by packing, so it is not parsed again.
}

void OvRecord::packEmbedded(OvContigBuf& out) const
{
    if (isNull())
        OV_THROW(OvRecordException(L"invalid record"));
    // No header is passed, so the bytes added to out are not something parse accepts on their own.
    OvRecordPacker packer(**m_slot, out);
    packer.copy(m_block);
}

void OvRecord::validateTree(const OvContigBuf& buf, uint32_t root)
{
    OvRecordValidator(buf).validate(root);
}

void OvRecord::parse(const OvContigBufPtr& buf, bool validate)
{
    const OvContigBuf& b = *buf;
    // The root offset takes bytes 9 to 12, so 13 bytes are the least that can be read here; both
    // the real size and the claimed one are held to that.
    if (b.getSize() <= 12 || b.readU32At(0) <= 12)
        OV_THROW(OvRecordException(L"invalid record: bad size"));
    const uint8_t* d = b.getData();
    if (d[4] != 'O' || d[5] != 'V' || d[6] != 0)
        OV_THROW(OvRecordException(L"invalid record: bad tag"));
    const OvVersion required = OvProtocolCore::getVersion();
    // Only the major number must agree: 5.2 reads 5.0 or 5.7 but refuses 4.9.
    if (d[7] != required.getMajor())
        OV_THROW(OvIncompatibleVersionException(OvVersion(d[7], d[8]), required));
    const uint32_t root = b.readU32At(9);
    // Checked before anything walks the tree, so that every fault of received
    // bytes is reported as what it is.
    if (validate)
        validateTree(b, root);
    // Assembled aside and moved in at the end, so a failure leaves this record unchanged.
    OvRecord parsed(nullptr);
    parsed.m_slot = std::make_shared<OvContigBufPtr>(buf);
    parsed.m_block = root;
    parsed.loadObjectType();
    *this = std::move(parsed);
}

void OvRecord::readFrom(const void* bytes, uint32_t size, bool validate)
{
    auto buf = std::make_shared<OvContigBuf>();
    buf->reserve(size);
    buf->appendBytes(bytes, size);
    parse(buf, validate);
}

void OvRecord::readFromOwned(uint8_t* array, uint32_t size, uint32_t capacity, bool validate)
{
    auto buf = std::make_shared<OvContigBuf>();
    buf->adopt(array, size, capacity);
    parse(buf, validate);
}

namespace {
// A field present on one side only ends the comparison. Object types and revisions are not
// compared here, so records that differ in those alone come out equal.
bool recordsEqual(const OvRecord& a, const OvRecord& b, uint32_t depth)
{
    if (depth > kWalkDepthLimit)
        OV_THROW_L(OvRecord::s_plog, OvRecordException(L"invalid record: block depth is too deep"));
    OvFieldMergeWalk walk(a, b);
    while (walk.next()) {
        if (!walk.hasA() || !walk.hasB())
            return false;
        const uint8_t ta = walk.a().getType();
        const uint8_t tb = walk.b().getType();
        if (ta == OvValue::TYPE_RECORD || tb == OvValue::TYPE_RECORD) {
            if (ta != tb)
                return false;
            OvRecord ra(nullptr), rb(nullptr);
            walk.a().getSubRecord(ra);
            walk.b().getSubRecord(rb);
            if (!recordsEqual(ra, rb, depth + 1))
                return false;
            continue;
        }
        OvValue va, vb;
        walk.a().getValue(va);
        walk.b().getValue(vb);
        bool typesMatch;
        if (!OvValue::isEqual(va, vb, typesMatch))
            return false;
    }
    return true;
}

} // namespace

bool OvRecord::isEqual(const OvRecord& other) const
{
    if (isNull() || other.isNull())
        return isNull() == other.isNull();
    return recordsEqual(*this, other, 0);
}

bool OvRecord::isClean() const
{
    if (isNull())
        return true;
    const uint32_t used = getUsedCount();
    for (uint32_t i = 0; i < used; ++i) {
        const OvRecordField f = getFieldAt(i);
        if (f.isValid() && !f.isClean())
            return false;
    }
    return true;
}

namespace {
// A flag in mask hides the field together with everything nested in it; a mask of 0 hides none.
bool unrevisedIn(const OvRecord& r, uint8_t mask, uint32_t depth)
{
    if (depth > kWalkDepthLimit)
        OV_THROW_L(OvRecord::s_plog, OvRecordException(L"invalid record: block depth is too deep"));
    const uint32_t used = r.getUsedCount();
    for (uint32_t i = 0; i < used; ++i) {
        const OvRecordField f = r.getFieldAt(i);
        if (!f.isValid() || (f.getFlags() & mask))
            continue;
        if (f.isUnrevised())
            return true;
        OvRecord sub(nullptr);
        if (f.getSubRecord(sub) && unrevisedIn(sub, mask, depth + 1))
            return true;
    }
    return false;
}
} // namespace

bool OvRecord::hasUnrevisedField(uint8_t mask) const
{
    return !isNull() && unrevisedIn(*this, mask, 0);
}

void OvRecord::readFrom(OvDataBlock& segment, bool validate)
{
    const uint32_t size = segment.getSize();
    if (segment.isOwned() && segment.getData()) {
        // Read before releaseData, which gives up the array the capacity belongs to.
        const uint32_t capacity = segment.getCapacity();
        readFromOwned(segment.releaseData(), size, capacity, validate);
    } else {
        readFrom(segment.getData(), size, validate);
    }
}

void OvRecord::attachTo(OvDataBlock& segment) const
{
    OvContigBuf& buf = **m_slot;
    // The segment receives this record's own array, so the record must outlive that use and stay
    // unchanged during it: a write may move the array.
    segment.setExternal(buf.getData(), buf.getSize(), buf.getSize(), false);
}

void OvRecord::write(OvBufCursor& cursor)
{
    const OvContigBuf& buf = **m_slot;
    cursor.write(buf.getData(), buf.getSize());
}

void OvRecord::read(OvBufCursor& cursor)
{
    const uint32_t length = cursor.readU32();
    auto buf = std::make_shared<OvContigBuf>();
    buf->appendU32(length);
    if (length < 4)
        OV_THROW(OvRecordException(L"invalid record: bad size"));
    // A length field is only a claim: never allocate more than the cursor
    // actually holds, so a short hostile header cannot demand gigabytes.
    const uint64_t available = cursor.getAvailable();
    // length counts its own four bytes, already read: 100 means 96 more. Values from 4 to 12 pass
    // this point and are refused by parse.
    const uint32_t wanted = length - 4;
    if (wanted > available) {
        buf->setSize(4 + static_cast<uint32_t>(available));
        cursor.readExact(buf->getData() + 4, static_cast<uint32_t>(available));
        OV_THROW(OvIoException(L"Incomplete Read"));
    }
    buf->setSize(length);
    cursor.readExact(buf->getData() + 4, wanted);
    parse(buf, true);
}
