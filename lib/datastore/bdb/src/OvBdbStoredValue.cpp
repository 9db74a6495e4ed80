/*
 * Turns the bytes of a stored value into a record, or into just the fields a caller wants. A value
 * is either a plain record or an encoded wrapper, and isEncoded tells them apart after the first
 * parse. readStoredRecord unwraps an encoded value; readStoredChangeId and
 * readStoredPathBucketType take the wrapper's own fields instead, which spares them the decoding.
 * Only readStoredRecord catches exceptions; the others let them reach the caller.
 */
#include "OvBdbStoredValue.h"

#include <cstdlib>
#include <cstring>

#include "OvDataBlock.h"
#include "OvDatastoreObject.h"
#include "OvEncodedRecord.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvZlibEncodedRecord.h"

namespace OvBdbStoredValue {

// Parsed into a null record: an empty one's table would be built only to be
// replaced (every index key extracted on a write parses the stored value).
std::unique_ptr<OvRecord> parse(const void* bytes, uint32_t size)
{
    auto record = std::make_unique<OvRecord>(nullptr);
    record->readFrom(bytes, size, false);
    return record;
}

std::unique_ptr<OvRecord> parseOwned(uint8_t* bytes, uint32_t size)
{
    auto record = std::make_unique<OvRecord>(nullptr);
    record->readFromOwned(bytes, size, size, false);
    return record;
}

bool isEncoded(const OvRecord& record)
{
    return record.getObjectType().isA(OvEncodedRecord::getEncodedRecordType().getName());
}

std::unique_ptr<OvRecord> readStoredRecord(const void* bytes, uint32_t size)
{
    // Any failure, in the parse or in the decoding, becomes a null result, so callers must test
    // for null and cannot tell the causes apart.
    try {
        auto record = parse(bytes, size);
        if (!isEncoded(*record))
            return record;
        std::unique_ptr<OvEncodedRecord> encoded = OvEncodedRecord::createFromRecord(*record);
        if (!encoded)
            return nullptr;
        std::unique_ptr<OvDataBlock> plain = encoded->decode();
        // The same record object is refilled from the decoded bytes, so the caller gets the
        // contents and not the wrapper.
        record->readFrom(*plain, false);
        return record;
    } catch (...) {
        return nullptr;
    }
}

int64_t readStoredChangeId(const void* bytes, uint32_t size)
{
    auto record = parse(bytes, size);
    if (isEncoded(*record)) {
        int64_t chid = 0;
        record->getInt64Field(OvZlibEncodedRecord::kChangeId, chid);
        return chid;
    }
    return OvDatastoreObject::getRecordChid(*record);
}

void readStoredPathBucketType(const void* bytes, uint32_t size, OvPath& path, int32_t& bucket,
                              OvObjectType& type)
{
    auto record = parse(bytes, size);
    if (isEncoded(*record)) {
        path.clear();
        record->getPathField(OvZlibEncodedRecord::kPath, path);
        uint32_t stored = 0;
        // A field that cannot be read gives -1. The field is unsigned, so a stored 4294967295 also
        // comes out as -1.
        bucket = record->getUIntField(OvZlibEncodedRecord::kBucket, stored) == OvRecord::kFieldRead
                     ? static_cast<int32_t>(stored)
                     : -1;
        OvString text;
        record->getStringField(OvZlibEncodedRecord::kObjectType, text);
        type.parse(text);
        return;
    }
    path = OvDatastoreObject::getRecordPath(*record);
    bucket = path.getBucketNumber();
    type = record->getObjectType();
}

void readStoredFolderParent(const void* bytes, uint32_t size, OvPath& parent)
{
    parent.clear();
    auto record = parse(bytes, size);
    OvMembershipMap memberships;
    OvDatastoreObject::loadMembershipsOrClear(*record, memberships);
    // The first membership in map order that is in "filefolder" and not removed wins; without one,
    // parent stays cleared.
    for (const auto& entry : memberships) {
        const OvRefVectorMembership& m = entry.second;
        if (!m.isRemoved() && m.getVectorName() == L"filefolder") {
            parent = m.getVectorPath();
            return;
        }
    }
}

} // namespace OvBdbStoredValue
