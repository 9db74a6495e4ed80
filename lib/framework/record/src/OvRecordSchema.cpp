/*
 * Describes a record type as two maps from name to owned schema object, one for fields and one for
 * indexes. Objects are handed over through addField and addIndex, and the getters lend back raw
 * pointers, null for an unknown name. Subtype and default value exclude each other: type 5 permits
 * the former, other types the latter.
 */
#include "OvRecordSchema.h"

#include "OvException.h"
#include "OvLog.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"framework.record.schema");

// Codes of OvRecordSchemaException.
constexpr int kNotASubrecord = 5;
// Must match the code that the manager's type table gives to both "record" and "map" fields.
constexpr uint8_t kRecordType = 5;

} // namespace

OvFieldSchema::OvFieldSchema(const OvString& name, uint8_t type, bool shred, bool map)
    : m_name(name), m_type(type), m_shred(shred), m_map(map)
{
}

void OvFieldSchema::setDefault(const OvString& value)
{
    if (m_type == kRecordType)
        OV_THROW(OvRecordSchemaException(L"subrecord fields can't have default values", kNotASubrecord));
    m_default = value;
}

const OvObjectType& OvFieldSchema::getSubtype() const
{
    requireRecord();
    return m_subtype;
}

void OvFieldSchema::setSubtype(const OvObjectType& subtype)
{
    requireRecord();
    m_subtype = subtype;
}

void OvFieldSchema::requireRecord() const
{
    if (m_type != kRecordType)
        OV_THROW(OvRecordSchemaException(L"only subrecord fields can have a subtype", kNotASubrecord));
}

OvIndexSchema::OvIndexSchema(const OvString& name, bool user, bool anyMap, bool special, bool unique)
    : m_name(name), m_user(user), m_anyMap(anyMap), m_special(special), m_unique(unique)
{
}

OvRecordSchema::OvRecordSchema(const OvObjectType& type) : m_type(type) {}

void OvRecordSchema::addField(std::unique_ptr<OvFieldSchema> field)
{
    // One shredded field is enough to mark the whole schema. A field whose name is already present
    // replaces the earlier one, which is destroyed.
    if (field->isShredded())
        m_shredded = true;
    const OvString name = field->getName();
    m_fields[name] = std::move(field);
}

const OvFieldSchema* OvRecordSchema::getField(const OvString& name) const
{
    const auto it = m_fields.find(name);
    return it == m_fields.end() ? nullptr : it->second.get();
}

void OvRecordSchema::addIndex(std::unique_ptr<OvIndexSchema> index)
{
    const OvString name = index->getName();
    m_indexes[name] = std::move(index);
}

const OvIndexSchema* OvRecordSchema::getIndex(const OvString& name) const
{
    const auto it = m_indexes.find(name);
    return it == m_indexes.end() ? nullptr : it->second.get();
}
