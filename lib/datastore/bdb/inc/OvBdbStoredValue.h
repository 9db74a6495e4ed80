// Readers of a Berkeley DB database's stored values, which hold either a
// plain serialised record or its encoded form (OvEncodedRecord). The record
// iterators and the secondary-key callbacks read through these, so that the
// key extractors take the index fields beside the compressed bytes instead of
// decompressing.
#pragma once

#include <cstdint>
#include <memory>

class OvObjectType;
class OvPath;
class OvRecord;

namespace OvBdbStoredValue {

// The stored bytes parsed into a new record (bytes copied), no validation.
std::unique_ptr<OvRecord> parse(const void* bytes, uint32_t size);
// As parse, taking over a malloc'd array.
std::unique_ptr<OvRecord> parseOwned(uint8_t* bytes, uint32_t size);

// The plain record a stored value holds: an encoded value is decoded. Null
// when decoding fails in any way (the failure is not passed on).
std::unique_ptr<OvRecord> readStoredRecord(const void* bytes, uint32_t size);

// The change id: "bdb-c" of an encoded value (0 when absent), "ch" of a plain
// record (OvRecordException "field lookup failed: ch" when absent).
int64_t readStoredChangeId(const void* bytes, uint32_t size);

// Path, bucket and object type: from "bdb-p", "bdb-o" (-1 when absent) and
// "bdb-t" of an encoded value; from "p", its bucket and the record's own type
// of a plain record.
void readStoredPathBucketType(const void* bytes, uint32_t size, OvPath& path, int32_t& bucket,
                              OvObjectType& type);

// The vector path of the first membership, in the membership map's order,
// that is not removed and belongs to the vector "filefolder"; empty when there
// is none (always for an encoded value, which carries no memberships).
void readStoredFolderParent(const void* bytes, uint32_t size, OvPath& parent);

// Whether a record read from a store is an encoded value.
bool isEncoded(const OvRecord& record);

} // namespace OvBdbStoredValue
