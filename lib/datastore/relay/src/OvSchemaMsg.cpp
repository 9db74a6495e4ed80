/*
 * Carries a schema version number as one record field, in an object the factory creates by name.
 */
#include "OvSchemaMsg.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvSchemaMsg> s_schemaMsgFactory(L"OvSchemaMsg", L"OvObject");
}

void OvSchemaMsg::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<uint32_t>::exchange(m_version, "schema_vers", context);
}
