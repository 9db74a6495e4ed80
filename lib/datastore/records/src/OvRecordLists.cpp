/*
 * Stores a list of paths in a record as a sub-record with one field per index, beside helpers that
 * open sub-records and load objects. ovWritePathList ends the list with a null field, and
 * ovReadPathList counts up from index 0 until a field is not a path, so both depend on the same
 * field names.
 */
#include "OvRecordLists.h"

#include <cstdio>

std::string ovListFieldName(size_t index)
{
    char name[24];
    // Index 7 becomes "0000000007"; even a 64-bit index of 20 digits fits with its NUL.
    std::snprintf(name, sizeof name, "%010zu", index);
    return name;
}

uint8_t ovOpenSubRecord(const OvRecord& record, const char* name, OvRecord& out)
{
    const OvRecordField field = record.findField(name);
    if (!field.isValid())
        return OvRecord::kFieldMissing;
    return field.getSubRecord(out) ? OvRecord::kFieldRead : OvRecord::kFieldWrongType;
}

bool ovLoadObjectFrom(const OvRecordField& field, OvObject& object)
{
    try {
        return field.loadObject(object);
    } catch (const OvException&) {
        // A record missing a required field is as unreadable as no record.
        return false;
    }
}

uint8_t ovReadPathList(const OvRecord& record, const char* name, std::vector<OvPath>& out)
{
    out.clear();
    OvRecord list(nullptr);
    // This relies on kFieldRead being zero: another status returns at once with out left empty.
    if (const uint8_t status = ovOpenSubRecord(record, name, list))
        return status;
    for (size_t i = 0;; ++i) {
        const OvRecordField element = list.findField(ovListFieldName(i).c_str());
        OvPath path;
        if (!element.isValid() || element.getType() != OvValue::TYPE_PATH || !element.getPath(path))
            break;
        out.push_back(path);
    }
    return OvRecord::kFieldRead;
}

void ovWritePathList(OvRecord& record, const char* name, const std::vector<OvPath>& list)
{
    OvRecord elements;
    for (size_t i = 0; i < list.size(); ++i)
        elements.getOrAddField(ovListFieldName(i).c_str()).setPath(list[i], OvRecordField::FLAG_KEEP);
    // After two paths the null stands at index 2, so a reader stops there even if index 3 still
    // exists.
    elements.getOrAddField(ovListFieldName(list.size()).c_str()).setValue(OvValue(), OvRecordField::FLAG_KEEP);
    record.getOrAddField(name).setRecord(elements, OvRecordField::FLAG_KEEP);
}
