// Small record helpers for the record type tests.
#pragma once

#include <set>
#include <string>

#include "OvContigBuf.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvValue.h"

// The names of the record's fields, in name order.
inline std::set<std::string> ovFieldNames(const OvRecord& record)
{
    std::set<std::string> names;
    for (uint32_t i = 0; i < record.getUsedCount(); ++i)
        names.insert(record.getFieldAt(i).getName());
    return names;
}

// Packs the record and parses its bytes back, as a store or a peer would.
inline OvRecord ovThroughBytes(OvRecord record)
{
    record.pack();
    const OvContigBuf* buf = record.getBuffer();
    OvRecord back;
    back.readFrom(buf->getData(), buf->getSize(), true);
    return back;
}

// A copy of the record (type included) without the named field.
inline OvRecord ovWithoutField(const OvRecord& record, const char* omitted)
{
    OvRecord copy;
    copy.setObjectType(record.getObjectType(), true);
    for (uint32_t i = 0; i < record.getUsedCount(); ++i) {
        const OvRecordField field = record.getFieldAt(i);
        if (std::string(field.getName()) == omitted)
            continue;
        OvRecordField target = copy.getOrAddField(field.getName());
        OvRecord sub(nullptr);
        OvValue value;
        if (field.getRecord(sub))
            target.setRecord(sub, OvRecordField::FLAG_KEEP);
        else if (field.getValue(value))
            target.setValue(value, OvRecordField::FLAG_KEEP);
    }
    return copy;
}

// A copy of the record with the named field replaced by a plain value.
inline OvRecord ovWithValue(const OvRecord& record, const char* name, const OvValue& value)
{
    OvRecord copy = ovWithoutField(record, name);
    copy.getOrAddField(name).setValue(value, OvRecordField::FLAG_KEEP);
    return copy;
}
