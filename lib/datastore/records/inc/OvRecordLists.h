// Record layouts shared by the stored record types: maps of objects by key
// and lists of objects or paths by zero-padded index. Each reader reports a
// field status as the named getters of OvRecord do (0 read, 1 unreadable,
// 2 absent) and never throws, so each type decides whether a bad field fails
// its load or just leaves the member empty.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OvException.h"
#include "OvObject.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"
#include "OvString.h"
#include "OvUtf8.h"
#include "OvValue.h"

// "0000000000", "0000000001", ...: ten digits keep name order equal to index
// order.
std::string ovListFieldName(size_t index);

// A live view of the named sub-record: 0, 1 when the field holds no record,
// 2 when it is absent.
uint8_t ovOpenSubRecord(const OvRecord& record, const char* name, OvRecord& out);

// Loads one object from a field; false when the field holds no record or the
// record lacks what the object requires (its exchange throws).
bool ovLoadObjectFrom(const OvRecordField& field, OvObject& object);

// A map of objects keyed by the field names of a sub-record; null fields are
// skipped. The map is emptied first and again when any entry fails to load.
template <class T>
uint8_t ovReadObjectMap(const OvRecord& record, const char* name, std::map<OvString, T>& out)
{
    out.clear();
    OvRecord map(nullptr);
    if (const uint8_t status = ovOpenSubRecord(record, name, map))
        return status;
    const uint32_t count = map.getUsedCount();
    for (uint32_t i = 0; i < count; ++i) {
        const OvRecordField entry = map.getFieldAt(i);
        if (entry.getType() == OvValue::TYPE_NULL)
            continue;
        T object;
        if (!ovLoadObjectFrom(entry, object)) {
            out.clear();
            return OvRecord::kFieldWrongType;
        }
        out.emplace(utf8ToWide(entry.getName()), std::move(object));
    }
    return OvRecord::kFieldRead;
}

// Writes the map when always is set, the field exists or the map is not
// empty; keys that left the map keep their field, holding null.
template <class T>
void ovWriteObjectMap(OvRecord& record, const char* name, const std::map<OvString, T>& map, bool always)
{
    OvRecordField field = record.findField(name);
    if (!always && !field.isValid() && map.empty())
        return;
    std::map<OvString, OvObject*> objects;
    for (const auto& entry : map)
        objects[entry.first] = const_cast<T*>(&entry.second); // only saved from
    (field.isValid() ? field : record.getOrAddField(name)).setObjectMap(objects);
}

// A list of objects: element i in the field ovListFieldName(i), then one null
// field named by the count. Reading stops at the first index that is absent,
// holds no record or does not load; an absent list reads as empty.
template <class T>
uint8_t ovReadObjectList(const OvRecord& record, const char* name, std::vector<T>& out)
{
    out.clear();
    OvRecord list(nullptr);
    if (const uint8_t status = ovOpenSubRecord(record, name, list))
        return status;
    for (size_t i = 0;; ++i) {
        const OvRecordField element = list.findField(ovListFieldName(i).c_str());
        if (!element.isValid() || element.getType() != OvValue::TYPE_RECORD)
            break;
        T object;
        if (!ovLoadObjectFrom(element, object))
            break;
        out.push_back(std::move(object));
    }
    return OvRecord::kFieldRead;
}

// Written when the field exists or the list is not empty.
template <class T>
void ovWriteObjectList(OvRecord& record, const char* name, const std::vector<T>& list)
{
    if (list.empty() && !record.findField(name).isValid())
        return;
    OvRecord elements;
    for (size_t i = 0; i < list.size(); ++i)
        elements.getOrAddField(ovListFieldName(i).c_str()).setObject(list[i], OvRecordField::FLAG_KEEP);
    elements.getOrAddField(ovListFieldName(list.size()).c_str()).setValue(OvValue(), OvRecordField::FLAG_KEEP);
    record.getOrAddField(name).setRecord(elements, OvRecordField::FLAG_KEEP);
}

// A list of paths in the same layout; reading stops at the first element
// that is absent, null or not a path.
uint8_t ovReadPathList(const OvRecord& record, const char* name, std::vector<OvPath>& out);
// Always written (an empty list is the single null field "0000000000").
void ovWritePathList(OvRecord& record, const char* name, const std::vector<OvPath>& list);

// The exchange of a required field whose reader gives a status: throws the
// exchange failure of name unless the status is 0.
inline void ovRequireField(uint8_t status, const char* name)
{
    if (status != OvRecord::kFieldRead)
        ovThrowExchangeFailure(name, status);
}
