#include "OvObject.h"

#include <typeindex>

#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"

OvLogger* OvObject::s_plog = ovGetLogger(L"framework.record");

OvObject::~OvObject() = default;

void OvObject::attachRecord(OvRecord* record) { (void)record; }

void OvObject::exchange(OvExchangeContext&) { OV_LOG(s_plog, 9, L"ex"); }

const OvObjectFactory& OvObject::getFactory() const
{
    return *OvObjectManager::instance().findFactory(std::type_index(typeid(*this)));
}

const OvObjectType& OvObject::getObjectType() const { return getFactory().getType(); }

void OvObject::load(const OvRecord& record)
{
    // Loading only reads the record; the context carries a plain pointer
    // because the same exchange function also saves.
    OvExchangeContext context{const_cast<OvRecord*>(&record), OvExchangeContext::kLoad};
    exchange(context);
}
