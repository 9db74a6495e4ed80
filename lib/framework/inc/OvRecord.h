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
#include <memory>

#include "OvContigBuf.h"
#include "OvObjectType.h"
#include "OvRecordField.h"
#include "OvRecordFieldIterator.h"
#include "OvSerializable.h"
#include "OvValue.h"

class OvBufCursor;
class OvDataBlock;
class OvLogger;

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

    // --- the block tree, for field handles, values and views ---
    const OvBufferSlot& getSlot() const { return m_slot; }
    uint32_t getRecordBlock() const { return m_block; }
    // Null for a null record.
    const OvContigBuf* getBuffer() const { return isNull() ? nullptr : m_slot->get(); }
    OvContigBufPtr getBufferPtr() const { return m_slot ? *m_slot : OvContigBufPtr(); }
    // Before any change: when the slot's buffer is shared it is copied (exact
    // size) and the slot switched to the copy; others keep the old bytes.
    OvContigBuf& getWritableBuffer() { return getWritableBuffer(m_slot); }
    static OvContigBuf& getWritableBuffer(const OvBufferSlot& slot);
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

    OvBufferSlot m_slot;
    uint32_t m_block = 0;
    OvObjectType m_type;
};

