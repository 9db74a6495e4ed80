/*
 * A base for objects that keep their content encoded inside an OvRecord of their own, and the way
 * back from such a record to the right object.
 */
#include "OvEncodedRecord.h"

#include "OvDataBlock.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"
#include "OvRecord.h"

namespace {
OvObjectFactoryAbstractT<OvEncodedRecord> s_encodedRecordFactory(L"OvEncodedRecord", L"OvObject");
}

OvEncodedRecord::OvEncodedRecord() : m_record(std::make_unique<OvRecord>()) {}

OvEncodedRecord::~OvEncodedRecord() = default;

void OvEncodedRecord::load(const OvRecord& record) { *m_record = record; }

OvRecord& OvEncodedRecord::getRecord()
{
    // Stamped on every access, since load may have brought in the type of another record.
    m_record->setObjectType(OvObject::getObjectType());
    return *m_record;
}

const OvObjectType& OvEncodedRecord::getEncodedRecordType() { return s_encodedRecordFactory.getType(); }

std::unique_ptr<OvEncodedRecord> OvEncodedRecord::createFromRecord(const OvRecord& record)
{
    // Other types are not built at all: loading them could fail for reasons
    // that have nothing to do with encoding.
    if (!record.getObjectType().isA(getEncodedRecordType().getName()))
        return nullptr;
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(record));
    auto* encoded = dynamic_cast<OvEncodedRecord*>(object.get());
    if (!encoded)
        return nullptr;
    // Ownership moves only after the cast has succeeded; on the null return above, the object is
    // still freed by its first owner.
    object.release();
    return std::unique_ptr<OvEncodedRecord>(encoded);
}
