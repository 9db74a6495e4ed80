#include "OvObject.h"

#include <typeindex>

#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvRecordDump.h"

OvLogger* OvObject::s_plog = ovGetLogger(L"framework.record");

OvObject::~OvObject() = default;

void OvObject::attachRecord(OvRecord* record) { delete record; }

void OvObject::exchange(OvExchangeContext&) { OV_LOG(s_plog, 9, L"ex"); }

const OvObjectFactory& OvObject::getFactory() const
{
    return *OvObjectManager::instance().findFactory(std::type_index(typeid(*this)));
}

const OvObjectType& OvObject::getObjectType() const { return getFactory().getType(); }

void OvObject::load(const OvRecord& record)
{
    OV_LOG(s_plog, 9, L"load prec " << redactForLog(record));
    // Loading only reads the record; the context carries a plain pointer
    // because the same exchange function also saves.
    OvExchangeContext context{const_cast<OvRecord*>(&record), OvExchangeContext::kLoad};
    exchange(context);
}

void OvObject::save(OvRecord& record) const
{
    OV_LOG(s_plog, 9, L"save prec " << redactForLog(record));
    if (record.getObjectType().isEmpty())
        record.setObjectType(getObjectType(), true);
    OvExchangeContext context{&record, OvExchangeContext::kSave};
    // Saving reads the members only; exchange is one non-const function for
    // both directions.
    const_cast<OvObject*>(this)->exchange(context);
}

OvRecord OvObject::redactForLog(const OvRecord& record) const
{
    // This object's own list first (the record may not carry its type yet),
    // then what every nested record's type declares.
    OvRecord copy(record);
    for (const char* name : secretFields())
        ovHideField(copy, name);
    return ovWithoutSecrets(copy);
}

std::wostream& operator<<(std::wostream& os, const OvObject& object)
{
    OvRecord record;
    object.save(record);
    return os << object.redactForLog(record);
}

std::wostream& operator<<(std::wostream& os, const OvObject* object)
{
    if (!object)
        return os << L"null";
    return os << *object;
}
