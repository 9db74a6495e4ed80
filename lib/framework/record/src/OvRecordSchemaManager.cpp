/*
 * Turns the record_schemas section of the configuration into a map from type name to
 * OvRecordSchema, which lookup then serves. configure reads the elements one by one through
 * readSchema, adds a base schema if none was given, and then lets checkSchemas test the references
 * between types, which needs the filled map. A malformed element or bad reference raises an
 * exception. The map and the loaded flag are shared under m_lock; a separate lock guards creation
 * of the instance.
 */
#include "OvRecordSchemaManager.h"

#include <cerrno>
#include <cwchar>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvLog.h"

OvLogger* OvRecordSchemaManager::s_plog = ovGetLogger(L"framework.record.schema_manager");

namespace {

const wchar_t* const kDatastoreObject = L"OvDatastoreObject";

// Codes of OvRecordSchemaException.
constexpr int kBadIndexEntry = 2;
constexpr int kBadMapEntry = 6;

ACE_Thread_Mutex s_recordSchemaManagerCreationLock;
OvRecordSchemaManager* s_recordSchemaManagerInstance = nullptr;

struct FieldType {
    const wchar_t* text;
    uint8_t code;
    bool map;
};

// "record" and "map" share code 5 and differ in the map flag, so a test for code 5 covers both:
// type "map" gives code 5 with map true and needs a realtype.
const FieldType kFieldTypes[] = {
    {L"int", 1, false},    {L"uint", 2, false},   {L"bool", 3, false}, {L"string", 4, false},
    {L"record", 5, false}, {L"path", 6, false},   {L"map", 5, true},
};

// A whole decimal integer after optional leading blanks; a sign only where
// the type allows one; nothing may follow and the value must fit.
bool isWholeInteger(const OvString& text, bool isSigned)
{
    size_t i = 0;
    while (i < text.size() && text[i] == L' ')
        ++i;
    // A minus must be refused here for unsigned types, because wcstoull accepts it and wraps: "-1"
    // would come back as the largest value without ERANGE.
    if (i == text.size() || (!isSigned && text[i] == L'-'))
        return false;
    // Only blanks may lead; the conversion itself would also skip tabs and
    // line ends.
    if (text[i] != L'-' && text[i] != L'+' && (text[i] < L'0' || text[i] > L'9'))
        return false;
    const wchar_t* start = text.c_str() + i;
    wchar_t* end = nullptr;
    // A successful conversion leaves errno alone, so an old ERANGE would otherwise reject a good
    // number.
    errno = 0;
    if (isSigned)
        std::wcstoll(start, &end, 10);
    else
        std::wcstoull(start, &end, 10);
    // A lone "-" leaves end at start, "12x" leaves end on the x, and a value too large for the
    // conversion sets ERANGE.
    return end != start && *end == L'\0' && errno != ERANGE;
}

bool isValidDefault(uint8_t type, const OvString& text)
{
    // Empty text passes for every type, including the numbers, which isWholeInteger would refuse.
    if (text.empty())
        return true;
    switch (type) {
    case 1:
        return isWholeInteger(text, true);
    case 2:
        return isWholeInteger(text, false);
    case 3:
        return text == L"true" || text == L"false";
    default:
        return true;
    }
}

} // namespace

OvRecordSchemaManager* OvRecordSchemaManager::instance()
{
    ACE_Guard<ACE_Thread_Mutex> guard(s_recordSchemaManagerCreationLock);
    if (!s_recordSchemaManagerInstance)
        s_recordSchemaManagerInstance = new OvRecordSchemaManager(true); // kept until process exit
    return s_recordSchemaManagerInstance;
}

OvRecordSchemaManager::OvRecordSchemaManager(bool registerListener)
    : OvConfigListener(L"OvRecordSchemaManager", registerListener)
{
}

OvRecordSchemaManager::~OvRecordSchemaManager() = default;

const OvRecordSchema* OvRecordSchemaManager::lookup(const OvString& typeName)
{
    // configure and checkSchemas call this with m_lock already held, so the lock has to be
    // recursive. The returned schema still belongs to the map.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    const auto it = m_schemas.find(typeName);
    return it == m_schemas.end() ? nullptr : it->second.get();
}

bool OvRecordSchemaManager::isLoaded()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    return m_loaded;
}

void OvRecordSchemaManager::configure(const OvConfigElement& root)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    // Without this section nothing changes: no base schema is added and m_loaded keeps its value.
    const OvConfigElement* section = root.getChild(L"record_schemas");
    if (!section)
        return;

    std::vector<const OvConfigElement*> elements;
    section->getChildren(L"record_schema", elements, false);
    for (const OvConfigElement* element : elements) {
        std::unique_ptr<OvRecordSchema> schema = readSchema(*element);
        const OvString name = schema->getType().getName();
        // A type name seen again, in this call or a later one, replaces the schema stored before;
        // types not named again stay.
        m_schemas[name] = std::move(schema);
    }
    // A base schema from the configuration takes precedence. This one has no fields, so its
    // shredded mark must be set directly instead of through addField.
    if (!lookup(kDatastoreObject)) {
        std::unique_ptr<OvRecordSchema> base(new OvRecordSchema(OvObjectType(kDatastoreObject)));
        base->setShredded(true);
        m_schemas[kDatastoreObject] = std::move(base);
    }
    // Runs after the last element is stored, so a field may refer to a type declared further down.
    // An exception here leaves m_loaded as it was.
    checkSchemas();
    m_loaded = true;
}

// Builds a schema from its element, fields first because the index entries are checked against
// them. The unique_ptr owns the unfinished schema, so an exception frees it.
std::unique_ptr<OvRecordSchema> OvRecordSchemaManager::readSchema(const OvConfigElement& element)
{
    std::unique_ptr<OvRecordSchema> schema(new OvRecordSchema(OvObjectType(element.getAttribute(L"type", true))));

    std::vector<const OvConfigElement*> fields;
    element.getChildren(L"field", fields, false);
    for (const OvConfigElement* f : fields) {
        const OvString typeText = f->getAttribute(L"type", true);
        const FieldType* type = nullptr;
        for (const FieldType& candidate : kFieldTypes) {
            if (typeText == candidate.text)
                type = &candidate;
        }
        if (!type)
            OV_THROW(OvConfigElementException(f->elementMessage(L"Unknown type '" + typeText + L"'")));
        std::unique_ptr<OvFieldSchema> field(new OvFieldSchema(
            f->getAttribute(L"name", true), type->code, f->getBoolAttribute(L"shred", false, false), type->map));
        // The branch must agree with OvFieldSchema, where setSubtype throws for other codes and
        // setDefault throws for code 5. An "int" field with default "12x" ends in the exception
        // below.
        if (type->code == 5) {
            field->setSubtype(OvObjectType(f->getAttribute(L"realtype", true)));
        } else {
            const OvString dflt = f->getAttribute(L"default", false);
            if (!isValidDefault(type->code, dflt))
                OV_THROW(OvConfigElementException(
                    f->elementMessage(L"default value of field is an invalid format: " + dflt)));
            field->setDefault(dflt);
        }
        schema->addField(std::move(field));
    }

    std::vector<const OvConfigElement*> indexes;
    element.getChildren(L"index", indexes, false);
    for (const OvConfigElement* x : indexes) {
        std::unique_ptr<OvIndexSchema> index(new OvIndexSchema(
            x->getAttribute(L"name", true), x->getBoolAttribute(L"user", false, true),
            x->getBoolAttribute(L"any_map", false, false), x->getBoolAttribute(L"special", false, false),
            x->getBoolAttribute(L"unique", false, false)));
        std::vector<const OvConfigElement*> entries;
        x->getChildren(L"field", entries, false);
        for (const OvConfigElement* entry : entries) {
            const OvString name = entry->getAttribute(L"name", true);
            index->addFieldName(name);
            // Entries of a special index are recorded by name without a lookup, so they may name
            // something that is not a field of this schema.
            if (index->isSpecial())
                continue;
            // An index can only be built over values copied out of the record.
            const OvFieldSchema* field = schema->getField(name);
            if (!field)
                OV_THROW(OvRecordSchemaException(L"index entry references an undefined field: " + name, kBadIndexEntry));
            if (!field->isShredded())
                OV_THROW(OvRecordSchemaException(L"index entry references an unshredded field: " + name, kBadIndexEntry));
        }
        schema->addIndex(std::move(index));
    }
    return schema;
}

void OvRecordSchemaManager::checkSchemas()
{
    for (const auto& entry : m_schemas) {
        for (const auto& f : entry.second->getFields()) {
            const OvFieldSchema& field = *f.second;
            if (field.getType() != 5)
                continue;
            const OvString fullName = entry.first + L"." + field.getName();
            const OvObjectType& subtype = field.getSubtype();
            if (field.isMap()) {
                // Map entries are stored inside their owner's record, so they
                // must be plain sub-records with a schema of their own.
                const OvRecordSchema* target = lookup(subtype.getName());
                if (!target)
                    OV_THROW(OvRecordSchemaException(L"schema map entry references an undefined type: " + fullName,
                                                     kBadMapEntry));
                if (target->getType().isA(OvString(kDatastoreObject)))
                    OV_THROW(OvRecordSchemaException(
                        L"schema map entry references an object that is not a subrecord: " + fullName, kBadMapEntry));
            }
            if (subtype.isA(OvString(kDatastoreObject)))
                continue;
            // Climbs through the ancestors until getBaseType returns false; the subtype's own
            // schema is not tested. With C derived from B and B from A, a schema for A but not B
            // gives one warning, naming C and A.
            OvObjectType base = subtype;
            OvObjectType next;
            while (base.getBaseType(next)) {
                base = next;
                if (lookup(base.getName()))
                    OV_LOG(s_plog, 6, L"WARNING: Supertype schema was specified for a type derived from OvObject. "
                                      L"The schema may not be used. Derived type is "
                                          << subtype.getName() << L". Supertype is " << base.getName() << L".");
            }
        }
    }
}
