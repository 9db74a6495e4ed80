// A stored value that wraps a record in an encoded (for example compressed)
// form, together with the few fields the secondary indexes read without
// decoding. The wrapper's own record carries the object type of its class, so
// a reader recognises an encoded value by its type. Abstract: concrete
// encodings derive from it. One thread at a time.
#pragma once

#include <memory>

#include "OvObject.h"

class OvDataBlock;
class OvObjectType;
class OvRecord;

class OvEncodedRecord : public OvObject {
public:
    OvEncodedRecord();
    ~OvEncodedRecord() override;
    OvEncodedRecord(const OvEncodedRecord&) = delete;
    OvEncodedRecord& operator=(const OvEncodedRecord&) = delete;

    // The own record becomes a copy of record.
    void load(const OvRecord& record) override;
    // A new owned segment holding the serialised plain record.
    virtual std::unique_ptr<OvDataBlock> decode() = 0;

    // The own record, stamped with this object's type.
    OvRecord& getRecord();

    // The registered type "OvEncodedRecord".
    static const OvObjectType& getEncodedRecordType();
    // The encoded record a stored record describes, or null when its type is
    // not an encoded record.
    static std::unique_ptr<OvEncodedRecord> createFromRecord(const OvRecord& record);

private:
    std::unique_ptr<OvRecord> m_record;
};
