// The universal container: every stored object, message body and event is a
// record, a tree of blocks in one contiguous buffer: the record block, its
// table of contents (fields in strictly increasing name order), one block per
// field, value blocks, revision stamps and nested sub-records. The same tree
// is the working form and, behind a 13-byte header ("OV", protocol version,
// root offset), the serialised form.
//
// Records are values with copy-on-write sharing on two levels: a record, its
// field handles, iterators and sub-record views share one buffer slot (so they
// all follow when the record's buffer is replaced before a write), and the
// buffer itself is shared between copied records and values read from them.
// Changes only append; pack() compacts. One thread at a time per record;
// records sharing a buffer may live on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OvContigBuf.h"
#include "OvObjectType.h"
#include "OvRecordField.h"
#include "OvRecordFieldIterator.h"
#include "OvSerializable.h"
#include "OvValue.h"

class OvBufCursor;
class OvDataBlock;
class OvLogger;
class OvObject;
class OvPath;
struct OvBlockHeader;

class OvRecord : public OvSerializable {
public:
    // Deepest block nesting a received record may have (the root is 1).
    static constexpr uint32_t kMaxBlockDepth = 50;
    // Slots of a new table of contents.
    static constexpr uint32_t kDefaultTocSlots = 32;
    // assign flag: drop every revision stamp of the copy.
    static constexpr uint32_t kAssignClearRevisions = 1;
    // Size of the serialised header: length, "OV\0", major, minor, root.
    static constexpr uint32_t kHeaderSize = 13;

    // A new record: no fields, no object type.
    OvRecord();
    // A null record: no buffer at all (an out-parameter to be filled).
    explicit OvRecord(std::nullptr_t);
    // Shares other's buffer under a new slot; costs no byte copy.
    OvRecord(const OvRecord& other);
    OvRecord& operator=(const OvRecord& other);
    OvRecord(OvRecord&& other) noexcept;
    OvRecord& operator=(OvRecord&& other) noexcept;
    ~OvRecord() override;

    bool isNull() const { return !m_slot || !*m_slot; }

    // As operator=; kAssignClearRevisions then removes every revision stamp,
    // recursively through sub-records.
    void assign(const OvRecord& other, uint32_t flags = 0);
    void clearRevisions();
    // Drops object type and fields (a new empty table of contents). A null
    // record stays null.
    void clear();

    // An empty type is refused ("tried to set object type to empty") unless
    // allowEmpty.
    void setObjectType(const OvObjectType& type, bool allowEmpty = false);
    const OvObjectType& getObjectType() const { return m_type; }

    // Binary search of the table of contents by strcmp. out is valid when a
    // field of exactly that name exists; index is where it is or would go.
    bool searchToc(const char* name, OvRecordField& out, uint32_t& index) const;
    // Never creates.
    OvRecordField findField(const char* name) const;
    OvRecordField getField(const char* name) const;
    OvRecordField getOrAddField(const char* name);
    // Inserts a new field (data slot empty, flags 0) at the table index.
    OvRecordField addField(const char* name, uint32_t index);
    // getOrAddField of each name, the missing ones inserted in one step (one
    // search each, one move of the table's entries): out[i] is names[i]'s
    // field. The record then reads and packs as after the calls one by one.
    // Up to eight names in strictly increasing order take that step; any
    // other list is added one by one.
    void getOrAddFields(const char* const* names, uint32_t count, OvRecordField* out);
    // Takes the field out of the table of contents (its blocks stay behind
    // as garbage until pack); false when there is no such field. Handles on
    // it keep reading its old value.
    bool removeField(const char* name);
    uint32_t getUsedCount() const;
    // The field at a table index; an invalid handle out of range.
    OvRecordField getFieldAt(uint32_t index) const;
    OvRecordFieldIterator fieldsBegin() const;
    OvRecordFieldIterator fieldsEnd() const;

    // Rebuilds the record as a compact serialised record (current protocol
    // version, root at 13, transient fields and garbage dropped, equal values,
    // names and stamps stored once) and switches to it under a new slot:
    // handles taken before keep reading the old tree.
    void pack();
    // The same compaction without header into an empty buffer: the root
    // record block lands at offset 0 (the embedded form a field can hold).
    void packEmbedded(OvContigBuf& out) const;

    // Parses a serialised record. An owned segment's memory is taken over
    // (the segment is left empty), else the bytes are copied. On failure this
    // record is unchanged.
    void readFrom(OvDataBlock& segment, bool validate);
    void readFrom(const void* bytes, uint32_t size, bool validate);
    // Takes over a malloc'd array holding a serialised record.
    void readFromOwned(uint8_t* array, uint32_t size, uint32_t capacity, bool validate);
    // Points the segment at this record's bytes (not owned, no copy); the
    // record must stay alive and unchanged while the segment is used.
    void attachTo(OvDataBlock& segment) const;

    // Writes the buffer verbatim: the record must have been packed.
    void write(OvBufCursor& cursor) override;
    // Reads a length-prefixed serialised record and validates it.
    void read(OvBufCursor& cursor) override;

    // Same field names and, field by field, equal contents (sub-records
    // recursively, values by type and bytes). Types, flags and stamps are not
    // compared.
    bool isEqual(const OvRecord& other) const;
    bool isClean() const;
    // Some field whose flags share no bit with mask is unrevised (searching
    // the sub-records of such fields too).
    bool hasUnrevisedField(uint8_t mask) const;

    // --- named field access --------------------------------------------
    // Getters look the field up without creating it and return a status:
    // 0 read, 1 the field holds something else, 2 no such field; on 1 and 2
    // the output is zero, false, empty or cleared. Setters create the field
    // when needed. FLAG_KEEP (0x80) leaves the stored flags as they are.
    static constexpr uint8_t kFieldRead = 0;
    static constexpr uint8_t kFieldWrongType = 1;
    static constexpr uint8_t kFieldMissing = 2;

    uint8_t getBoolField(const char* name, bool& out) const;
    uint8_t getIntField(const char* name, int32_t& out) const;
    uint8_t getUIntField(const char* name, uint32_t& out) const;
    uint8_t getUShortField(const char* name, uint16_t& out) const;
    uint8_t getInt64Field(const char* name, int64_t& out) const;
    uint8_t getUInt64Field(const char* name, uint64_t& out) const;
    uint8_t getStringField(const char* name, OvString& out) const;
    uint8_t getStringField(const char* name, std::string& out) const;
    uint8_t getPathField(const char* name, OvPath& out) const;
    uint8_t getValueField(const char* name, OvValue& out) const;
    uint8_t getRecordField(const char* name, OvRecord& out) const;
    // Loads the object from the field's sub-record; the object is left
    // unchanged when the field is missing or holds no record.
    uint8_t getObjectField(const char* name, OvObject& out) const;
    // Elements from index 0 on, up to the first missing, null or non-string one.
    uint8_t getStringListField(const char* name, std::vector<OvString>& out) const;
    // Every non-null field of the sub-record: the decoded name and the value's
    // bytes inside this record's buffer (valid while it lives unchanged).
    uint8_t getBinaryMapField(const char* name, std::map<OvString, OvBinary>& out) const;

    void setBoolField(const char* name, bool value, uint8_t flags = OvRecordField::FLAG_KEEP);
    void setIntField(const char* name, int32_t value);
    void setUIntField(const char* name, uint32_t value);
    void setUShortField(const char* name, uint16_t value);
    void setInt64Field(const char* name, int64_t value);
    void setUInt64Field(const char* name, uint64_t value);
    void setStringField(const char* name, const OvString& value, uint8_t flags = OvRecordField::FLAG_KEEP);
    void setStringField(const char* name, const wchar_t* value, uint8_t flags = OvRecordField::FLAG_KEEP);
    // The bytes are stored as they are (taken to be UTF-8).
    void setStringField(const char* name, const std::string& value);
    void setPathField(const char* name, const OvPath& value);
    void setValueField(const char* name, const OvValue& value);
    void setObjectField(const char* name, const OvObject& value);
    // A null pointer stores a null value.
    void setObjectPtrField(const char* name, const OvObject* value);
    void setObjectPtrField(const char* name, const std::shared_ptr<OvObject>& value);
    // Fields "0000000000", "0000000001", ... and one more, named by the count,
    // holding null.
    void setStringListField(const char* name, const std::vector<OvString>& value);

    // Defaulted access: a getter gives the default whenever the field cannot
    // be read; a setter writes nothing while the field is absent and the value
    // equals the default, so a record carries the member only once it has
    // differed from its default.
    void getBoolFieldDefault(const char* name, bool& out, bool def) const;
    void getUIntFieldDefault(const char* name, uint32_t& out, uint32_t def) const;
    void getUInt64FieldDefault(const char* name, uint64_t& out, uint64_t def) const;
    void getInt64FieldDefault(const char* name, int64_t& out, int64_t def) const;
    void getStringFieldDefault(const char* name, OvString& out, const OvString& def = OvString()) const;
    void getStringFieldDefault(const char* name, OvString& out, const char* def) const;
    void setBoolFieldDefault(const char* name, bool value, bool def, uint8_t flags = OvRecordField::FLAG_KEEP);
    void setUIntFieldDefault(const char* name, uint32_t value, uint32_t def, uint8_t flags = OvRecordField::FLAG_KEEP);
    void setUInt64FieldDefault(const char* name, uint64_t value, uint64_t def, uint8_t flags = OvRecordField::FLAG_KEEP);
    // An int default is compared after sign extension.
    void setInt64FieldDefault(const char* name, int64_t value, int64_t def, uint8_t flags = OvRecordField::FLAG_KEEP);
    void setStringFieldDefault(const char* name, const OvString& value, const OvString& def = OvString(),
                               uint8_t flags = OvRecordField::FLAG_KEEP);
    void setStringFieldDefault(const char* name, const OvString& value, const char* def,
                               uint8_t flags = OvRecordField::FLAG_KEEP);
    // --- end of named field access -------------------------------------

    // --- the block tree, for field handles, values and views ---
    const OvBufferSlot& getSlot() const { return m_slot; }
    uint32_t getRecordBlock() const { return m_block; }
    // Null for a null record.
    const OvContigBuf* getBuffer() const { return isNull() ? nullptr : m_slot->get(); }
    OvContigBufPtr getBufferPtr() const { return m_slot ? *m_slot : OvContigBufPtr(); }
    // Before any change: when the slot's buffer is shared it is copied (its
    // size plus spare bytes of room for what the caller is about to append,
    // or a quarter of its size and 128 bytes when spare is 0)
    // and the slot switched to the copy; others keep the old bytes.
    OvContigBuf& getWritableBuffer() { return getWritableBuffer(m_slot); }
    static OvContigBuf& getWritableBuffer(const OvBufferSlot& slot, uint32_t spare = 0);
    // Independent record on buf (new slot, copy-on-write); reloads the type.
    void attach(const OvContigBufPtr& buf, uint32_t recordBlock);
    // Live view sharing slot: writes reach whoever else holds the slot.
    void attachView(const OvBufferSlot& slot, uint32_t recordBlock);
    // Parses a whole serialised record (header included) held in buf.
    void parse(const OvContigBufPtr& buf, bool validate);
    // Checks the block tree rooted at root as received bytes are checked;
    // throws OvRecordException with the first fault found.
    static void validateTree(const OvContigBuf& buf, uint32_t root);
    // Offset of the table of contents; throws when the record has none.
    uint32_t getTocBlock() const;

    static OvLogger* s_plog;

private:
    void loadObjectType();
    void initEmpty();
    // The table of contents, grown (and switched to) when it has no room for
    // extra more entries; used is its count of entries.
    OvBlockHeader tocWithRoom(OvContigBuf& buf, uint32_t extra, uint32_t& used);

    OvBufferSlot m_slot;
    uint32_t m_block = 0;
    OvObjectType m_type;
};

