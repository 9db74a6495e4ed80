// The compressed stored form of a record: the zlib stream (level 1) of the
// serialised record in "enc-data" and its length in "z-orig-size", next to the
// index fields "bdb-c" (change id), "bdb-t" (object type text), "bdb-p" (path)
// and "bdb-o" (bucket) that the saving database adds.
#pragma once

#include "OvEncodedRecord.h"

class OvRecord;

class OvZlibEncodedRecord : public OvEncodedRecord {
public:
    // Empty: the object manager's factory form, to be loaded from a record.
    OvZlibEncodedRecord();
    // Packs plain and stores its compressed bytes; OvZlibError when zlib fails.
    explicit OvZlibEncodedRecord(OvRecord& plain);

    // OvZlibError when the stored stream cannot be inflated to its size.
    std::unique_ptr<OvDataBlock> decode() override;

    // The registered type OvZlibEncodedRecord.OvEncodedRecord.
    static const OvObjectType& getZlibEncodedRecordType();

    static constexpr const char* kEncData = "enc-data";
    static constexpr const char* kOrigSize = "z-orig-size";
    static constexpr const char* kChangeId = "bdb-c";
    static constexpr const char* kObjectType = "bdb-t";
    static constexpr const char* kPath = "bdb-p";
    static constexpr const char* kBucket = "bdb-o";
};
