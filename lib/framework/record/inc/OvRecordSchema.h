// What a record of one object type holds, as the configuration describes it:
// its fields with their types and defaults, which fields are shredded (copied
// out for indexing), and the indexes over them. Built by the record schema
// manager while it loads the configuration; read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "OvObjectType.h"
#include "OvString.h"
#include "OvVersion.h"

class OvFieldSchema {
public:
    // type: a value type code, 1 int, 2 uint, 3 bool, 4 string, 5 record, 6 path.
    OvFieldSchema(const OvString& name, uint8_t type, bool shred, bool map = false);

    const OvString& getName() const { return m_name; }
    uint8_t getType() const { return m_type; }
    bool isShredded() const { return m_shred; }
    // A map of sub-records (one sub-record per key).
    bool isMap() const { return m_map; }

    const OvString& getDefault() const { return m_default; }
    // Throws OvRecordSchemaException (5) for a sub-record field.
    void setDefault(const OvString& value);

    // The type of a record or map field's sub-records; throws
    // OvRecordSchemaException (5) for any other field.
    const OvObjectType& getSubtype() const;
    void setSubtype(const OvObjectType& subtype);

private:
    void requireRecord() const;

    OvString m_name;
    uint8_t m_type;
    bool m_shred;
    bool m_map;
    OvString m_default;
    OvObjectType m_subtype;
};

class OvIndexSchema {
public:
    OvIndexSchema(const OvString& name, bool user, bool anyMap, bool special, bool unique);

    const OvString& getName() const { return m_name; }
    bool isUser() const { return m_user; }
    bool isAnyMap() const { return m_anyMap; }
    bool isSpecial() const { return m_special; }
    bool isUnique() const { return m_unique; }
    // The indexed fields in document order.
    const std::vector<OvString>& getFieldNames() const { return m_fields; }
    void addFieldName(const OvString& name) { m_fields.push_back(name); }

private:
    OvString m_name;
    bool m_user;
    bool m_anyMap;
    bool m_special;
    bool m_unique;
    std::vector<OvString> m_fields;
};

class OvRecordSchema {
public:
    using FieldMap = std::map<OvString, std::unique_ptr<OvFieldSchema>>;
    using IndexMap = std::map<OvString, std::unique_ptr<OvIndexSchema>>;

    explicit OvRecordSchema(const OvObjectType& type);

    const OvObjectType& getType() const { return m_type; }
    const OvVersion& getVersion() const { return m_version; }
    // True when any field is shredded (or the schema was made so).
    bool isShredded() const { return m_shredded; }
    void setShredded(bool shredded) { m_shredded = shredded; }

    // Stores the field under its name, replacing an earlier one of that name;
    // a shredded field makes the schema shredded.
    void addField(std::unique_ptr<OvFieldSchema> field);
    // Null when there is no such field.
    const OvFieldSchema* getField(const OvString& name) const;
    const FieldMap& getFields() const { return m_fields; }

    void addIndex(std::unique_ptr<OvIndexSchema> index);
    const OvIndexSchema* getIndex(const OvString& name) const;
    const IndexMap& getIndexes() const { return m_indexes; }

private:
    OvObjectType m_type;
    OvVersion m_version;
    bool m_shredded = false;
    FieldMap m_fields;
    IndexMap m_indexes;
};
