// A handle on one field of a record: its value, its flags byte and its
// revision stamp, and the conversion of sub-record fields into records and
// objects. The handle shares the record's buffer slot, so it follows the
// record's copy-on-write buffer changes (but not pack, which moves the record
// to a new slot). Every change of a value or of the flags marks the field as
// locally modified by clearing its current volume. Used by the record's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "OvValue.h"

class OvContigBuf;
class OvObject;
class OvPath;
class OvRecord;

// The four numbers of a field's revision block.
struct OvRevision {
    uint32_t masterVolume = 0;
    uint32_t masterNumber = 0;
    uint32_t currentVolume = 0;
    uint32_t currentNumber = 0;

    bool isZero() const { return !masterVolume && !masterNumber && !currentVolume && !currentNumber; }
    bool operator==(const OvRevision& o) const
    {
        return masterVolume == o.masterVolume && masterNumber == o.masterNumber &&
               currentVolume == o.currentVolume && currentNumber == o.currentNumber;
    }
    bool operator!=(const OvRevision& o) const { return !(*this == o); }
};

class OvRecordField {
public:
    // Stored flags (masked with kStoredFlags).
    static constexpr uint8_t FLAG_LOCAL = 0x01;     // not synchronised; counts as clean
    static constexpr uint8_t FLAG_RESOLVED = 0x04;  // manually resolved; counts as clean
    static constexpr uint8_t FLAG_REPORTED = 0x08;
    static constexpr uint8_t FLAG_TRANSIENT = 0x40; // left out when packed
    static constexpr uint8_t kStoredFlags = 0x4D;
    // Options of the set operations, never stored.
    static constexpr uint8_t FLAG_EMBED = 0x20; // sub-record as an embedded packed binary
    static constexpr uint8_t FLAG_KEEP = 0x80;  // leave the flags as they are

    OvRecordField() = default;
    OvRecordField(const OvBufferSlot& slot, uint32_t fieldBlock) : m_slot(slot), m_block(fieldBlock) {}

    bool isValid() const { return m_slot && *m_slot && m_block != 0; }

    // The name's UTF-8 bytes (pointer into the buffer: valid while it lives
    // unchanged).
    const char* getName() const;
    // 0 with an empty data slot, the value's code, 5 for a sub-record.
    uint8_t getType() const;
    uint8_t getFlags() const;
    // Zeros without a revision block.
    OvRevision getRevision() const;
    // All zeros removes the block; otherwise a new block replaces it.
    void setRevision(const OvRevision& revision);
    // Appends a revision block holding revision (not all zeros) to buf and
    // returns its offset. Revision blocks are never changed in place, so
    // fields may share one.
    static uint32_t appendRevision(OvContigBuf& buf, const OvRevision& revision);
    // The numbers of the revision block at rev (0: all zeros), for a reader
    // that decoded the field block itself.
    static OvRevision readRevision(const OvContigBuf& buf, uint32_t rev);
    bool isUnrevised() const { return getRevision().currentVolume == 0; }
    bool isClean() const;

    // Null and true for an empty field; null and false for a sub-record;
    // otherwise a value sharing the record's buffer.
    bool getValue(OvValue& out) const;
    void setValue(const OvValue& value, uint8_t flags);
    // flags 0x80 or equal to the stored byte: nothing; else the byte becomes
    // flags & 0x4D and the field is marked modified.
    void setFlags(uint8_t flags);

    bool getInt64(int64_t& out) const;
    bool getUInt64(uint64_t& out) const;
    bool getInt16(int16_t& out) const;
    bool getUInt16(uint16_t& out) const;
    bool getBool(bool& out) const;
    bool getString(OvString& out) const;
    bool getString(std::string& out) const;
    bool getPath(OvPath& out) const;

    void setUInt8(uint8_t v, uint8_t flags = FLAG_KEEP);
    void setUInt16(uint16_t v, uint8_t flags);
    void setUInt32(uint32_t v, uint8_t flags);
    void setUInt64(uint64_t v, uint8_t flags = FLAG_KEEP);
    void setInt16(int16_t v, uint8_t flags = FLAG_KEEP);
    void setInt32(int32_t v, uint8_t flags);
    void setInt64(int64_t v, uint8_t flags);
    void setBool(bool v, uint8_t flags);
    void setPath(const OvPath& v, uint8_t flags);
    void setString(const std::string& v, uint8_t flags = FLAG_KEEP);
    void setString(const OvString& v, uint8_t flags);
    void setString(const wchar_t* v, uint8_t flags);

    // Gives the field an empty sub-record (unless it has one) and marks it
    // modified.
    void makeRecord(uint32_t slots = 32);
    // An independent copy-on-write record of a sub-record field, or the
    // record held embedded in a binary field; false (out cleared) otherwise.
    bool getRecord(OvRecord& out) const;
    // A live view of a sub-record field: writes through out change this
    // record. False (out cleared) otherwise.
    bool getSubRecord(OvRecord& out) const;
    // Makes the field hold the source's fields (merging into an existing
    // sub-record: fields only here become null), or with FLAG_EMBED the
    // source packed into a binary value.
    void setRecord(const OvRecord& source, uint8_t flags);

    // Objects saved into / loaded from the field's sub-record.
    void setObject(const OvObject& object, uint8_t flags);
    void setObjectPtr(const std::shared_ptr<OvObject>& object);
    void setObjectPtr(const OvObject* object);
    bool loadObject(OvObject& object) const;
    // Deletes what out holds; a null field gives true with out null; a
    // sub-record or binary field is created through the object registry.
    bool createObject(OvObject*& out) const;
    bool newRecord(OvRecord*& out) const;
    void setObjectMap(const std::map<OvString, OvObject*>& map);
    // Names of the sub-record's fields whose type is not null.
    bool getStringSet(std::set<OvString>& out) const;
    // One bool field holding false per element.
    void setStringSet(const std::set<OvString>& values);

    const OvBufferSlot& getSlot() const { return m_slot; }
    uint32_t getBlock() const { return m_block; }
    // Clears current_volume (keeping the other three numbers).
    void markModified();

private:
    const OvContigBuf& buffer() const;
    void checkValid() const;
    uint32_t dataSlot() const;
    // The data slot when it holds a value block, else 0.
    uint32_t valueBlock() const;
    // setValue of a number or bool: an unrevised field (every field a save
    // adds) always takes the new value, so its block is written straight
    // into the record's buffer instead of into a value of its own first.
    void setNumber(uint8_t blockType, uint64_t bits, uint8_t flags);
    void writeValueBlock(uint8_t blockType, const uint8_t* bytes, uint32_t n, uint8_t flags);

    OvBufferSlot m_slot;
    uint32_t m_block = 0;
};
