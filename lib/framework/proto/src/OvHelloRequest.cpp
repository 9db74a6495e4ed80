/*
 * Registers OvHelloRequest with the object factory and exchanges its base part, then user name,
 * domain and the agent's capability, in that order.
 */
#include "OvHelloRequest.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvHelloRequest> s_helloRequestFactory(L"OvHelloRequest", L"OvObject");
}

void OvHelloRequest::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(username, "username", context);
    OvRecordExchangeT<OvString>::exchange(domain, "domain", context);
    OvRecordExchangeT<OvCapability>::exchange(agentInfo, "agentInfo", context);
}
