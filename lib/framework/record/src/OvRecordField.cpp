/*
 * Reads and writes one field in place, inside the contiguous buffer that holds the record tree. A
 * handle pairs a buffer slot with the field's block, whose sub-blocks are the name, the data and
 * the revision, while the flags sit in the block's own data. Reads decode the blocks on demand.
 * Writes first get a writable buffer through the slot, then add a new block and point the field at
 * it. Changes also zero the current revision volume, which isClean compares with the master one.
 * Sub-records are edited through views on the same slot.
 */
#include "OvRecordField.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "OvBlock.h"
#include "OvException.h"
#include "OvFieldMergeWalk.h"
#include "OvLogManager.h"
#include "OvObject.h"
#include "OvObjectManager.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvUsualFieldName.h"
#include "OvUtf8.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"framework.record");

// Positions of the sub-blocks in a field block. A sub-block reference of 0 means that the part is
// absent.
constexpr uint32_t kNameSlot = 0;
constexpr uint32_t kDataSlot = 1;
constexpr uint32_t kRevisionSlot = 2;

} // namespace

const OvContigBuf& OvRecordField::buffer() const
{
    // The slot leads to a buffer pointer, not to the buffer itself, so a buffer that a write puts
    // there is seen by each handle sharing the slot.
    return **m_slot;
}

void OvRecordField::checkValid() const
{
    if (!isValid())
        OV_THROW(OvRecordException(L"invalid field object"));
}

uint32_t OvRecordField::dataSlot() const
{
    checkValid();
    const OvBlockHeader h = OvBlock::decode(buffer(), m_block);
    // Access to the data insists on all three sub-blocks, whereas getRevision accepts a field
    // block without the third.
    if (h.count < 3)
        OV_THROW(OvRecordException(L"invalid field object"));
    return OvBlock::getSubBlock(buffer(), h, kDataSlot);
}

const char* OvRecordField::getName() const
{
    checkValid();
    const OvContigBuf& buf = buffer();
    // Merges, walks and dumps read every field's name.
    if (const char* usual = ovUsualFieldName(buf, m_block))
        return usual;
    const OvBlockHeader h = OvBlock::decode(buf, m_block);
    // A block without sub-blocks gives 0 here and is rejected below, before a name block is
    // decoded.
    const uint32_t name = h.count ? OvBlock::getSubBlock(buf, h, kNameSlot) : 0;
    if (!name)
        OV_THROW(OvRecordException(L"invalid field object"));
    uint32_t pos = OvBlock::decode(buf, name).dataStart;
    return buf.readCString(pos);
}

uint8_t OvRecordField::getType() const
{
    const uint32_t data = dataSlot();
    if (!data)
        return OvValue::TYPE_NULL;
    // A record block is not a value, so it has to be answered before the data is handed to
    // OvValue.
    const uint8_t type = OvBlock::decode(buffer(), data).type;
    if (type == OV_BLOCK_RECORD)
        return OvValue::TYPE_RECORD;
    return OvValue(*m_slot, data).getType();
}

uint8_t OvRecordField::getFlags() const
{
    checkValid();
    const OvBlockHeader h = OvBlock::decode(buffer(), m_block);
    // The flags are the first byte of the field block's own data, so an empty data area must be
    // refused before the read.
    if (h.dataLength() < 1)
        OV_THROW(OvRecordException(L"invalid data block"));
    return buffer().getData()[h.dataStart];
}

OvRevision OvRecordField::getRevision() const
{
    checkValid();
    const OvContigBuf& buf = buffer();
    const OvBlockHeader h = OvBlock::decode(buf, m_block);
    // A field block with fewer than three sub-blocks passes 0, which reads as a default revision
    // instead of an error.
    return readRevision(buf, h.count > kRevisionSlot ? OvBlock::getSubBlock(buf, h, kRevisionSlot) : 0);
}

OvRevision OvRecordField::readRevision(const OvContigBuf& buf, uint32_t rev)
{
    OvRevision r;
    if (!rev)
        return r;
    const OvBlockHeader rh = OvBlock::decode(buf, rev);
    if (rh.dataLength() == 0)
        OV_THROW(OvRecordException(L"invalid revision block"));
    // Each read moves pos on to the next number, so the order here must match the order of the
    // writes in appendRevision.
    uint32_t pos = rh.dataStart;
    r.masterVolume = static_cast<uint32_t>(buf.readCompactAt(pos));
    r.masterNumber = static_cast<uint32_t>(buf.readCompactAt(pos));
    r.currentVolume = static_cast<uint32_t>(buf.readCompactAt(pos));
    r.currentNumber = static_cast<uint32_t>(buf.readCompactAt(pos));
    return r;
}

void OvRecordField::setRevision(const OvRevision& revision)
{
    checkValid();
    OvContigBuf& buf = OvRecord::getWritableBuffer(m_slot);
    // Revision blocks may be shared after packing: always a new block.
    const uint32_t rev = revision.isZero() ? 0 : appendRevision(buf, revision);
    // A zero revision gets no block: the slot becomes 0, which readRevision turns back into a
    // default revision.
    OvBlock::setSubBlock(buf, m_block, kRevisionSlot, rev);
}

uint32_t OvRecordField::appendRevision(OvContigBuf& buf, const OvRevision& revision)
{
    // Compact numbers differ in length, so the block is sized from the same four values that are
    // written below.
    const uint32_t n = OvContigBuf::compactSize(revision.masterVolume) +
                       OvContigBuf::compactSize(revision.masterNumber) +
                       OvContigBuf::compactSize(revision.currentVolume) +
                       OvContigBuf::compactSize(revision.currentNumber);
    const uint32_t rev = OvBlock::allocBlock(buf, OV_BLOCK_REVISION, 0, n);
    uint32_t pos = OvBlock::decode(buf, rev).dataStart;
    buf.writeCompactAt(pos, revision.masterVolume);
    buf.writeCompactAt(pos, revision.masterNumber);
    buf.writeCompactAt(pos, revision.currentVolume);
    buf.writeCompactAt(pos, revision.currentNumber);
    return rev;
}

void OvRecordField::markModified()
{
    // Only the current volume is zeroed. A field stamped master 5/7, current 5/7 becomes current
    // 0/7, and isClean then sees the difference. If the volume is already 0 the method returns
    // early, so repeated edits add no further revision blocks.
    OvRevision r = getRevision();
    if (r.currentVolume == 0)
        return;
    r.currentVolume = 0;
    setRevision(r);
}

bool OvRecordField::isClean() const
{
    // Local and resolved fields count as clean whatever their revision or contents.
    if (getFlags() & (FLAG_LOCAL | FLAG_RESOLVED))
        return true;
    const OvRevision r = getRevision();
    if (r.masterVolume != r.currentVolume || r.masterNumber != r.currentNumber)
        return false;
    // A sub-record must be clean in turn. Plain values and embedded binary data give false here
    // and are judged by the revision alone.
    OvRecord sub(nullptr);
    if (getSubRecord(sub))
        return sub.isClean();
    return true;
}

bool OvRecordField::getValue(OvValue& out) const
{
    const uint32_t data = dataSlot();
    if (!data) {
        out.clear();
        return true;
    }
    if (OvBlock::decode(buffer(), data).type == OV_BLOCK_RECORD) {
        // False is returned only for a sub-record, which a value cannot hold. A null field returns
        // true with an empty value, and setValue relies on this difference.
        out.clear();
        return false;
    }
    out = OvValue(*m_slot, data);
    return true;
}

void OvRecordField::setValue(const OvValue& value, uint8_t flags)
{
    // An equal value on a revised field keeps its block and its revision stamp, and at most the
    // flags are stored. An unrevised field skips the comparison and is always written.
    checkValid();
    OvValue v = value;
    if (v.getBuffer() && v.getBuffer() == *m_slot)
        v.detach(); // the write below may copy or move the buffer it lies in
    bool rewrite = isUnrevised();
    if (!rewrite) {
        OvValue current;
        if (!getValue(current)) {
            rewrite = true; // holds a sub-record
        } else {
            bool typesMatch;
            rewrite = !OvValue::isEqual(current, v, typesMatch);
        }
    }
    if (rewrite) {
        OvContigBuf& buf = OvRecord::getWritableBuffer(m_slot);
        const uint32_t block = v.appendTo(buf);
        // The old data block is not overwritten; the field is merely pointed at the new one.
        OvBlock::setSubBlock(buf, m_block, kDataSlot, block);
        markModified();
        setFlags(flags);
    } else if (flags != FLAG_KEEP && flags != getFlags()) {
        setFlags(flags);
    }
}

void OvRecordField::setFlags(uint8_t flags)
{
    // Returning before a writable buffer is requested keeps a call without effect from changing
    // the buffer or the revision.
    if (flags == FLAG_KEEP || flags == getFlags())
        return;
    OvContigBuf& buf = OvRecord::getWritableBuffer(m_slot);
    // Bits outside kStoredFlags are dropped here.
    buf.getData()[OvBlock::decode(buf, m_block).dataStart] = flags & kStoredFlags;
    markModified();
}

uint32_t OvRecordField::valueBlock() const
{
    // Null and sub-record both give 0, so the typed getters that call this treat either one as a
    // failed conversion.
    const uint32_t data = dataSlot();
    if (!data || OvBlock::decode(buffer(), data).type == OV_BLOCK_RECORD)
        return 0;
    return data;
}

bool OvRecordField::getInt64(int64_t& out) const
{
    // Starting from 0 means that out is set to 0 when there is no value block. getInt16 depends on
    // out being assigned in every case.
    uint64_t u = 0;
    const uint32_t data = valueBlock();
    const bool ok = data && OvValue::readNumber(buffer(), data, u, OV_BLOCK_INT);
    out = static_cast<int64_t>(u);
    return ok;
}

bool OvRecordField::getUInt64(uint64_t& out) const
{
    out = 0;
    const uint32_t data = valueBlock();
    return data && OvValue::readNumber(buffer(), data, out, OV_BLOCK_UINT);
}

bool OvRecordField::getInt16(int16_t& out) const
{
    int64_t v;
    const bool ok = getInt64(v);
    // Keeps the low 16 bits without a range check: a stored 70000 comes back as 4464, and the
    // result is still true.
    out = static_cast<int16_t>(v);
    return ok;
}

bool OvRecordField::getUInt16(uint16_t& out) const
{
    uint64_t v;
    const bool ok = getUInt64(v);
    out = static_cast<uint16_t>(v);
    return ok;
}

bool OvRecordField::getBool(bool& out) const
{
    out = false;
    const uint32_t data = valueBlock();
    return data && OvValue::readBool(buffer(), data, out);
}

bool OvRecordField::getString(OvString& out) const
{
    const uint32_t data = valueBlock();
    if (!data) {
        out.clear();
        return false;
    }
    return OvValue::readString(buffer(), data, out);
}

bool OvRecordField::getString(std::string& out) const
{
    const uint32_t data = valueBlock();
    if (!data) {
        out.clear();
        return false;
    }
    return OvValue::readString(buffer(), data, out);
}

bool OvRecordField::getPath(OvPath& out) const
{
    // Read in place, as getString does: a value handle would take and drop
    // a reference on the buffer for every path read.
    const uint32_t data = valueBlock();
    if (!data) {
        out.clear();
        return false;
    }
    return OvValue::readPath(buffer(), data, out);
}

void OvRecordField::setUInt8(uint8_t v, uint8_t flags) { setNumber(OV_BLOCK_UINT, v, flags); }
void OvRecordField::setUInt16(uint16_t v, uint8_t flags) { setNumber(OV_BLOCK_UINT, v, flags); }
void OvRecordField::setUInt32(uint32_t v, uint8_t flags) { setNumber(OV_BLOCK_UINT, v, flags); }
void OvRecordField::setUInt64(uint64_t v, uint8_t flags) { setNumber(OV_BLOCK_UINT, v, flags); }
// The signed setters widen through int64_t so that the sign is carried along: -1 becomes 64 one
// bits, which getInt64 casts back to -1.
void OvRecordField::setInt16(int16_t v, uint8_t flags) { setNumber(OV_BLOCK_INT, static_cast<uint64_t>(int64_t(v)), flags); }
void OvRecordField::setInt32(int32_t v, uint8_t flags) { setNumber(OV_BLOCK_INT, static_cast<uint64_t>(int64_t(v)), flags); }
void OvRecordField::setInt64(int64_t v, uint8_t flags) { setNumber(OV_BLOCK_INT, static_cast<uint64_t>(v), flags); }

void OvRecordField::setBool(bool v, uint8_t flags)
{
    // On a revised field setValue has to decide whether the value really changes. Otherwise the
    // byte is written directly, without building an OvValue.
    if (!isUnrevised()) {
        setValue(OvValue(v), flags);
        return;
    }
    const uint8_t byte = v ? 1 : 0;
    writeValueBlock(OV_BLOCK_BOOL, &byte, 1, flags);
}

void OvRecordField::setNumber(uint8_t blockType, uint64_t bits, uint8_t flags)
{
    // A revised field keeps its block and stamp when the value is equal:
    // that comparison needs the value built, as setValue does it.
    if (!isUnrevised()) {
        setValue(blockType == OV_BLOCK_INT ? OvValue(static_cast<long long>(bits))
                                           : OvValue(static_cast<unsigned long long>(bits)),
                 flags);
        return;
    }
    uint8_t bytes[8];
    // The buffer has room for a full 64-bit number, and the returned length decides the size of
    // the block.
    const uint32_t n = OvValue::encodeNumber(bits, bytes);
    writeValueBlock(blockType, bytes, n, flags);
}

void OvRecordField::writeValueBlock(uint8_t blockType, const uint8_t* bytes, uint32_t n, uint8_t flags)
{
    OvContigBuf& buf = OvRecord::getWritableBuffer(m_slot);
    const uint32_t block = OvBlock::allocBlock(buf, blockType, 0, n);
    // The data pointer is taken after allocBlock, because growing the buffer can move its storage.
    // An encoding of no bytes skips the copy.
    if (n)
        std::memcpy(buf.getData() + OvBlock::decode(buf, block).dataStart, bytes, n);
    OvBlock::setSubBlock(buf, m_block, kDataSlot, block);
    markModified();
    setFlags(flags);
}
void OvRecordField::setPath(const OvPath& v, uint8_t flags) { setValue(OvValue(v), flags); }
void OvRecordField::setString(const std::string& v, uint8_t flags) { setValue(OvValue(v), flags); }
void OvRecordField::setString(const OvString& v, uint8_t flags) { setValue(OvValue(v), flags); }
void OvRecordField::setString(const wchar_t* v, uint8_t flags) { setValue(OvValue(v), flags); }

void OvRecordField::makeRecord(uint32_t slots)
{
    const uint32_t data = dataSlot();
    // An existing sub-record is kept with its fields. Any other data, such as a plain value, is
    // replaced by a new record.
    if (data && OvBlock::decode(buffer(), data).type == OV_BLOCK_RECORD)
        return;
    OvContigBuf& buf = OvRecord::getWritableBuffer(m_slot);
    // The record block has two sub-block slots, and the first takes the TOC block. The TOC gets
    // the requested number of field slots and 4 data bytes, where OvRecordFieldIterator::usedCount
    // reads the number of fields in use.
    const uint32_t rec = OvBlock::allocBlock(buf, OV_BLOCK_RECORD, 2, 0);
    const uint32_t toc = OvBlock::allocBlock(buf, OV_BLOCK_TOC, slots, 4);
    OvBlock::setSubBlock(buf, rec, 0, toc);
    OvBlock::setSubBlock(buf, m_block, kDataSlot, rec);
    markModified();
}

bool OvRecordField::getRecord(OvRecord& out) const
{
    const uint32_t data = dataSlot();
    if (data) {
        const OvContigBuf& buf = buffer();
        const OvBlockHeader h = OvBlock::decode(buf, data);
        if (h.type == OV_BLOCK_RECORD) {
            // This passes the buffer itself, while the view from getSubRecord is attached to the
            // slot, so that edits go through this field's slot.
            out.attach(*m_slot, data);
            return true;
        }
        if (h.type == OV_BLOCK_BINARY) {
            // Embedded bytes are copied into a buffer of their own, in which the root record block
            // lies at 0.
            auto copy = std::make_shared<OvContigBuf>();
            copy->reserve(h.dataLength());
            copy->appendBytes(buf.getData() + h.dataStart, h.dataLength());
            // The embedded bytes come from the same place as the record
            // (often a peer) but were never checked with it: check them
            // before anything walks the tree.
            OvRecord::validateTree(*copy, 0);
            out.attach(copy, 0);
            return true;
        }
    }
    // A failed read resets out, so earlier contents are not mistaken for this field's.
    out = OvRecord();
    return false;
}

bool OvRecordField::getSubRecord(OvRecord& out) const
{
    const uint32_t data = dataSlot();
    // Only a real record block qualifies. Embedded binary data gives false here, though getRecord
    // can unpack it.
    if (data && OvBlock::decode(buffer(), data).type == OV_BLOCK_RECORD) {
        out.attachView(m_slot, data);
        return true;
    }
    out = OvRecord();
    return false;
}

namespace {
// A sub-record goes back through setRecord, so nested records are merged level by level.
// Everything else, embedded binary data included, is copied as a plain value.
void copyField(const OvRecordField& from, OvRecordField& to)
{
    if (from.getType() == OvValue::TYPE_RECORD) {
        OvRecord r(nullptr);
        from.getRecord(r);
        to.setRecord(r, from.getFlags());
    } else {
        OvValue v;
        from.getValue(v);
        to.setValue(v, from.getFlags());
    }
}
} // namespace

void OvRecordField::setRecord(const OvRecord& source, uint8_t flags)
{
    checkValid();
    // A source on the same slot would change while it is being read, so the merge works from a
    // copy.
    if (source.getSlot() == m_slot) {
        const OvRecord copy(source);
        setRecord(copy, flags);
        return;
    }
    if (flags & FLAG_EMBED) {
        // An embedded record is packed into a single binary value, so setValue compares and
        // replaces it as a whole.
        OvContigBuf packed;
        source.packEmbedded(packed);
        setValue(OvValue(OvBinary(packed.getData(), packed.getSize())), flags & ~FLAG_EMBED);
        return;
    }
    makeRecord(source.getUsedCount());
    OvRecord view(nullptr);
    getSubRecord(view);
    if (source.getObjectType() != view.getObjectType()) {
        view.setObjectType(source.getObjectType(), true);
        markModified();
    }
    // The walk pairs the fields of both records. With a and b in the target and b and c in the
    // source, a is set to null, b is updated and c is inserted. Target fields are set to null and
    // not removed, and shared fields go through copyField, so equal ones can keep their stamps.
    OvFieldMergeWalk walk(view, source);
    while (walk.next()) {
        if (!walk.hasB()) {
            walk.a().setValue(OvValue(), FLAG_KEEP);
        } else if (walk.hasA()) {
            copyField(walk.b(), walk.a());
        } else {
            OvRecordField f = walk.insertIntoA(view, walk.b().getName());
            copyField(walk.b(), f);
        }
    }
    setFlags(flags);
}

void OvRecordField::setObject(const OvObject& object, uint8_t flags)
{
    checkValid();
    if (flags & FLAG_EMBED) {
        // The object is saved into a temporary record first, because embedding packs a complete
        // record.
        OvRecord r;
        object.save(r);
        setRecord(r, flags);
        return;
    }
    makeRecord(OvRecord::kDefaultTocSlots);
    OvRecord view(nullptr);
    getSubRecord(view);
    // Only an empty type is filled in; a type that is already stored stays.
    if (view.getObjectType().isEmpty()) {
        view.setObjectType(object.getObjectType());
        markModified();
    }
    // The object saves straight into the stored sub-record. No merge walk runs here, so this
    // method does not itself null the fields that save leaves out, as setRecord would.
    object.save(view);
    setFlags(flags);
}

void OvRecordField::setObjectPtr(const std::shared_ptr<OvObject>& object)
{
    setObjectPtr(object.get());
}

void OvRecordField::setObjectPtr(const OvObject* object)
{
    // A null pointer stores a null value; the field itself remains.
    if (object)
        setObject(*object, FLAG_KEEP);
    else
        setValue(OvValue(), FLAG_KEEP);
}

bool OvRecordField::loadObject(OvObject& object) const
{
    OvRecord r(nullptr);
    // getRecord also unpacks embedded binary data, so both stored forms load. On false the object
    // has not been touched.
    if (!getRecord(r))
        return false;
    object.load(r);
    return true;
}

bool OvRecordField::createObject(OvObject*& out) const
{
    // The old object is deleted before the field is read, so out must be null or own an object
    // made with new. It stays null on each failure.
    delete out;
    out = nullptr;
    const uint8_t type = getType();
    // A null field is a success with a null pointer, so callers must check out as well as the
    // result.
    if (type == OvValue::TYPE_NULL)
        return true;
    if (type != OvValue::TYPE_RECORD && type != OvValue::TYPE_BINARY)
        return false;
    OvRecord r(nullptr);
    if (!getRecord(r))
        return false;
    // The object is held here until load returns: if load throws, it is freed and out stays null.
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(r.getObjectType()));
    if (!object)
        return false;
    object->load(r);
    out = object.release();
    return true;
}

bool OvRecordField::newRecord(OvRecord*& out) const
{
    delete out;
    out = nullptr;
    if (getType() == OvValue::TYPE_NULL)
        return true;
    // Held here until it is read: a damaged embedded tree throws from the
    // read, and the caller's pointer must not be left owning nothing it knows
    // of.
    std::unique_ptr<OvRecord> record(new OvRecord());
    const bool read = getRecord(*record);
    // When the field holds neither a record nor binary data, out still receives a new record, and
    // only the result tells of the failure.
    out = record.release();
    return read;
}

void OvRecordField::setObjectMap(const std::map<OvString, OvObject*>& map)
{
    // Entries in field-name order: by strcmp of the keys' UTF-8.
    std::vector<std::pair<std::string, OvObject*>> entries;
    entries.reserve(map.size());
    for (const auto& e : map)
        entries.emplace_back(wideStringToUtf8(e.first), e.second);
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return std::strcmp(x.first.c_str(), y.first.c_str()) < 0; });

    makeRecord(OvRecord::kDefaultTocSlots);
    OvRecord view(nullptr);
    getSubRecord(view);
    // Two sorted sequences are merged, with ia in the stored fields and ib in the entries, so both
    // must follow strcmp order. With stored a and d and entries b and d, a is set to null, b is
    // inserted at index 1, and d is then matched at index 2 and stored into.
    uint32_t ia = 0;
    size_t ib = 0;
    auto store = [](OvRecordField& f, OvObject* object) {
        if (object)
            f.setObject(*object, FLAG_KEEP);
        else
            f.setValue(OvValue(), FLAG_KEEP);
    };
    while (ia < view.getUsedCount() || ib < entries.size()) {
        if (ia >= view.getUsedCount()) {
            OvRecordField f = view.addField(entries[ib].first.c_str(), ia++);
            store(f, entries[ib++].second);
            continue;
        }
        OvRecordField f = view.getFieldAt(ia);
        // Once the entries are used up, -1 sends the remaining stored fields down the branch that
        // sets them to null.
        const int c = ib < entries.size() ? std::strcmp(f.getName(), entries[ib].first.c_str()) : -1;
        if (c < 0) {
            f.setValue(OvValue(), FLAG_KEEP);
            ++ia;
        } else if (c == 0) {
            store(f, entries[ib++].second);
            ++ia;
        } else {
            // ia steps past the field just inserted, so the next round compares the same stored
            // field with the next entry.
            OvRecordField added = view.addField(entries[ib].first.c_str(), ia++);
            store(added, entries[ib++].second);
        }
    }
    setFlags(FLAG_KEEP);
}

bool OvRecordField::getStringSet(std::set<OvString>& out) const
{
    out.clear();
    OvRecord sub(nullptr);
    if (!getSubRecord(sub))
        return false;
    const uint32_t used = sub.getUsedCount();
    for (uint32_t i = 0; i < used; ++i) {
        const OvRecordField f = sub.getFieldAt(i);
        // The members are the field names. A null field counts as removed, since setRecord sets
        // dropped fields to null and does not delete them.
        if (f.isValid() && f.getType() != OvValue::TYPE_NULL)
            out.insert(utf8ToWide(f.getName()));
    }
    return true;
}

void OvRecordField::setStringSet(const std::set<OvString>& values)
{
    // Each member becomes a field whose false value only serves to make it non-null. Merging
    // through setRecord then sets members missing from the new set to null.
    OvRecord r;
    for (const OvString& v : values)
        r.getOrAddField(wideStringToUtf8(v).c_str()).setBool(false, FLAG_KEEP);
    setRecord(r, FLAG_KEEP);
}
