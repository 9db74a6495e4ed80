/*
 * Carries a request's workspace id and two flags between memory and a record through one exchange
 * method, after the base class has exchanged its own fields; both flags default to false.
 */
#include "OvLogRequest.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvLogRequest> s_logRequestFactory(L"OvLogRequest", L"OvDatastoreObject");
} // namespace

OvLogRequest::OvLogRequest() : m_pending(false), m_auditToo(false) {}

void OvLogRequest::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_workspaceId, "workspaceId", context);
    OvRecordExchangeT<bool>::exchangeDefault(m_pending, "pending", false, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_auditToo, "auditToo", false, context);
}
