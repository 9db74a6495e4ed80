// The extended attributes of one local file entry (name to data block), kept
// in its common file record with a 64-bit checksum over all of them that
// travels beside the set. Owned by one OvFsCommonFile; no lock, used by the
// thread that owns the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "OvObject.h"
#include "OvString.h"

class OvXattrSet {
public:
    using Data = std::vector<uint8_t>;

    // Empty, with checksum 0 (valid).
    OvXattrSet() = default;

    const std::map<OvString, Data>& getAttributes() const { return m_attributes; }
    bool isEmpty() const { return m_attributes.empty(); }
    // Adds or replaces an attribute; the checksum is computed again on next
    // use.
    void setAttribute(const OvString& name, const Data& data);
    void removeAttribute(const OvString& name);
    // Frees every data block and empties the set.
    void release();

    // The sum, over attributes with data, of the name's hash (UTF-16LE bytes)
    // times the data's hash; computed when not yet valid.
    uint64_t getChecksum();

    // "xattr" (a sub-record of binary fields by UTF-8 name; names that left
    // the set stay as null fields) and "xattc" (the checksum, default 0). A
    // field that does not read as such a record gives an empty set. After a
    // read, a stored checksum of 0 beside attributes with data is not
    // trusted and is computed again.
    void exchange(OvExchangeContext& context);

    // The Fletcher-style 32-bit sum of the checksum, each byte taken as a
    // signed value.
    static uint32_t fletcher(const uint8_t* bytes, size_t count);

private:
    std::map<OvString, Data> m_attributes;
    uint64_t m_checksum = 0;
    bool m_checksumValid = true;
};
