// The named getters and setters of OvRecord: one lookup by name, then the
// field handle's conversion, with a three-way status instead of exceptions.
#include "OvRecord.h"

#include <cstdio>

#include "OvObject.h"
#include "OvPath.h"
#include "OvUtf8.h"

namespace {

constexpr uint8_t kKeep = OvRecordField::FLAG_KEEP;

// Status of a conversion of an existing field.
uint8_t converted(bool ok) { return ok ? OvRecord::kFieldRead : OvRecord::kFieldWrongType; }

// Looks the field up without creating it and converts it with read.
template <class Read>
uint8_t readNamed(const OvRecord& record, const char* name, Read read)
{
    const OvRecordField field = record.findField(name);
    return field.isValid() ? converted(read(field)) : OvRecord::kFieldMissing;
}

// "0000000000": ten digits keep name order equal to index order.
std::string listFieldName(size_t index)
{
    // A 64-bit index has at most 20 digits, so it fits. Index 2 gives 0000000002 and index 10
    // gives 0000000010, while unpadded "10" would sort before "2".
    char name[24];
    std::snprintf(name, sizeof name, "%010zu", index);
    return name;
}

} // namespace

uint8_t OvRecord::getBoolField(const char* name, bool& out) const
{
    // Cleared first, because readNamed does not run the conversion when the field is missing.
    out = false;
    return readNamed(*this, name, [&](const OvRecordField& f) { return f.getBool(out); });
}

uint8_t OvRecord::getIntField(const char* name, int32_t& out) const
{
    // The conversion needs a 64-bit target. It starts at 0, so a missing field gives 0 in out.
    int64_t wide = 0;
    const uint8_t status = readNamed(*this, name, [&](const OvRecordField& f) { return f.getInt64(wide); });
    out = static_cast<int32_t>(wide); // the low bits, as stored narrower members expect
    return status;
}

uint8_t OvRecord::getUIntField(const char* name, uint32_t& out) const
{
    uint64_t wide = 0;
    const uint8_t status = readNamed(*this, name, [&](const OvRecordField& f) { return f.getUInt64(wide); });
    // There is no range check: a stored 4294967301 comes back as 5, with the status kFieldRead.
    out = static_cast<uint32_t>(wide);
    return status;
}

uint8_t OvRecord::getUShortField(const char* name, uint16_t& out) const
{
    out = 0;
    return readNamed(*this, name, [&](const OvRecordField& f) { return f.getUInt16(out); });
}

uint8_t OvRecord::getInt64Field(const char* name, int64_t& out) const
{
    out = 0;
    return readNamed(*this, name, [&](const OvRecordField& f) { return f.getInt64(out); });
}

uint8_t OvRecord::getUInt64Field(const char* name, uint64_t& out) const
{
    out = 0;
    return readNamed(*this, name, [&](const OvRecordField& f) { return f.getUInt64(out); });
}

uint8_t OvRecord::getStringField(const char* name, OvString& out) const
{
    out.clear();
    return readNamed(*this, name, [&](const OvRecordField& f) { return f.getString(out); });
}

uint8_t OvRecord::getStringField(const char* name, std::string& out) const
{
    out.clear();
    return readNamed(*this, name, [&](const OvRecordField& f) { return f.getString(out); });
}

uint8_t OvRecord::getPathField(const char* name, OvPath& out) const
{
    out.clear();
    return readNamed(*this, name, [&](const OvRecordField& f) { return f.getPath(out); });
}

uint8_t OvRecord::getValueField(const char* name, OvValue& out) const
{
    out.clear();
    return readNamed(*this, name, [&](const OvRecordField& f) { return f.getValue(out); });
}

uint8_t OvRecord::getRecordField(const char* name, OvRecord& out) const
{
    // This does not use readNamed because a missing field must also reset out. For a field of the
    // wrong type getRecord does that itself.
    const OvRecordField f = findField(name);
    if (!f.isValid()) {
        out = OvRecord();
        return kFieldMissing;
    }
    return converted(f.getRecord(out));
}

uint8_t OvRecord::getObjectField(const char* name, OvObject& out) const
{
    // Unlike the getters above, this leaves out untouched when the field is missing or is not a
    // record.
    return readNamed(*this, name, [&](const OvRecordField& f) { return f.loadObject(out); });
}

uint8_t OvRecord::getStringListField(const char* name, std::vector<OvString>& out) const
{
    out.clear();
    const OvRecordField f = findField(name);
    if (!f.isValid())
        return kFieldMissing;
    OvRecord list(nullptr);
    // Only a real sub-record is accepted, so a list embedded as binary data reports
    // kFieldWrongType.
    if (!f.getSubRecord(list))
        return kFieldWrongType;
    // Reading stops at the first index that is absent or not a string, and that is not an error.
    // With strings at 0 and 1 and null at 2, the result has two elements, whatever stands at 3.
    for (size_t i = 0;; ++i) {
        const OvRecordField element = list.findField(listFieldName(i).c_str());
        OvString text;
        if (!element.isValid() || element.getType() != OvValue::TYPE_STRING || !element.getString(text))
            break;
        out.push_back(text);
    }
    return kFieldRead;
}

uint8_t OvRecord::getBinaryMapField(const char* name, std::map<OvString, OvBinary>& out) const
{
    out.clear();
    const OvRecordField f = findField(name);
    if (!f.isValid())
        return kFieldMissing;
    OvRecord map(nullptr);
    if (!f.getSubRecord(map))
        return kFieldWrongType;
    const uint32_t count = map.getUsedCount();
    for (uint32_t i = 0; i < count; ++i) {
        const OvRecordField entry = map.getFieldAt(i);
        // Null entries are leftovers of removed keys, as a merge through setRecord leaves them,
        // and are not part of the map.
        if (entry.getType() == OvValue::TYPE_NULL)
            continue;
        OvValue value;
        OvBinary bytes;
        // One entry that cannot be read as bytes fails the whole call, and the map is emptied so
        // that the caller does not get part of it.
        if (!entry.getValue(value) || !value.getBinary(bytes)) {
            out.clear();
            return kFieldWrongType;
        }
        out[utf8ToWide(entry.getName())] = bytes;
    }
    return kFieldRead;
}

void OvRecord::setBoolField(const char* name, bool value, uint8_t flags) { getOrAddField(name).setBool(value, flags); }

// kKeep leaves the flags of an existing field as they are; setters that take flags let the caller
// choose.
void OvRecord::setIntField(const char* name, int32_t value) { getOrAddField(name).setInt32(value, kKeep); }

void OvRecord::setUIntField(const char* name, uint32_t value) { getOrAddField(name).setUInt32(value, kKeep); }

void OvRecord::setUShortField(const char* name, uint16_t value) { getOrAddField(name).setUInt16(value, kKeep); }

void OvRecord::setInt64Field(const char* name, int64_t value) { getOrAddField(name).setInt64(value, kKeep); }

void OvRecord::setUInt64Field(const char* name, uint64_t value) { getOrAddField(name).setUInt64(value, kKeep); }

void OvRecord::setStringField(const char* name, const OvString& value, uint8_t flags)
{
    getOrAddField(name).setString(value, flags);
}

void OvRecord::setStringField(const char* name, const wchar_t* value, uint8_t flags)
{
    // A null pointer is stored as an empty string, not as a null value. Building an OvString
    // selects the overload above, where passing the raw pointer would call this one again.
    setStringField(name, OvString(value ? value : L""), flags);
}

void OvRecord::setStringField(const char* name, const std::string& value)
{
    getOrAddField(name).setString(value, kKeep);
}

void OvRecord::setPathField(const char* name, const OvPath& value) { getOrAddField(name).setPath(value, kKeep); }

void OvRecord::setValueField(const char* name, const OvValue& value) { getOrAddField(name).setValue(value, kKeep); }

void OvRecord::setObjectField(const char* name, const OvObject& value) { getOrAddField(name).setObject(value, kKeep); }

// A null pointer still creates the field and stores a null value in it.
void OvRecord::setObjectPtrField(const char* name, const OvObject* value) { getOrAddField(name).setObjectPtr(value); }

void OvRecord::setObjectPtrField(const char* name, const std::shared_ptr<OvObject>& value)
{
    getOrAddField(name).setObjectPtr(value);
}

void OvRecord::setStringListField(const char* name, const std::vector<OvString>& value)
{
    // The list is built apart and then merged by setRecord, so elements equal to the stored ones
    // can keep their revision stamps. Writing x, y over x, z, w leaves index 0 alone, changes
    // index 1 and sets index 2 to null.
    OvRecord list;
    for (size_t i = 0; i < value.size(); ++i)
        list.getOrAddField(listFieldName(i).c_str()).setString(value[i], kKeep);
    // The terminator: readers that predate the element count stop here.
    list.getOrAddField(listFieldName(value.size()).c_str()).setValue(OvValue(), kKeep);
    getOrAddField(name).setRecord(list, kKeep);
}

void OvRecord::getBoolFieldDefault(const char* name, bool& out, bool def) const
{
    // The default replaces a value of the wrong type as well as a missing one. It is assigned
    // afterwards because the getter has already cleared out.
    if (getBoolField(name, out) != kFieldRead)
        out = def;
}

void OvRecord::getUIntFieldDefault(const char* name, uint32_t& out, uint32_t def) const
{
    // The status decides, not the value: a stored 0 is returned as 0 even when the default is
    // something else.
    if (getUIntField(name, out) != kFieldRead)
        out = def;
}

void OvRecord::getUInt64FieldDefault(const char* name, uint64_t& out, uint64_t def) const
{
    if (getUInt64Field(name, out) != kFieldRead)
        out = def;
}

void OvRecord::getInt64FieldDefault(const char* name, int64_t& out, int64_t def) const
{
    if (getInt64Field(name, out) != kFieldRead)
        out = def;
}

void OvRecord::getStringFieldDefault(const char* name, OvString& out, const OvString& def) const
{
    if (getStringField(name, out) != kFieldRead)
        out = def;
}

void OvRecord::getStringFieldDefault(const char* name, OvString& out, const char* def) const
{
    // A null default counts as an empty string.
    getStringFieldDefault(name, out, utf8ToWide(def ? def : ""));
}

// The defaulted setters write only into an existing field, or when the value
// differs from the default. The value is compared first: most calls write a
// value other than the default, and the field is then searched only once.
void OvRecord::setBoolFieldDefault(const char* name, bool value, bool def, uint8_t flags)
{
    // An existing field must be written even with the default, or its old value would remain. With
    // default true and a stored false, setting true overwrites the field. If there is no field,
    // nothing is added, and getBoolFieldDefault gives true from the same default.
    if (value != def || findField(name).isValid())
        setBoolField(name, value, flags);
}

void OvRecord::setUIntFieldDefault(const char* name, uint32_t value, uint32_t def, uint8_t flags)
{
    // Reader and writer must agree on the default, because an omitted field leaves no trace of the
    // value that was meant.
    if (value != def || findField(name).isValid())
        getOrAddField(name).setUInt32(value, flags);
}

void OvRecord::setUInt64FieldDefault(const char* name, uint64_t value, uint64_t def, uint8_t flags)
{
    if (value != def || findField(name).isValid())
        getOrAddField(name).setUInt64(value, flags);
}

void OvRecord::setInt64FieldDefault(const char* name, int64_t value, int64_t def, uint8_t flags)
{
    if (value != def || findField(name).isValid())
        getOrAddField(name).setInt64(value, flags);
}

void OvRecord::setStringFieldDefault(const char* name, const OvString& value, const OvString& def, uint8_t flags)
{
    // The comparison comes before any write, so a record without the field stays unchanged when
    // the text equals the default.
    if (value != def || findField(name).isValid())
        setStringField(name, value, flags);
}

void OvRecord::setStringFieldDefault(const char* name, const OvString& value, const char* def, uint8_t flags)
{
    // The default is converted to OvString first, so that it can be compared with the value; null
    // is treated as empty text, as in the getter.
    setStringFieldDefault(name, value, utf8ToWide(def ? def : ""), flags);
}
