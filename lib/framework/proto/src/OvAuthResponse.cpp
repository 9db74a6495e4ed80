/*
 * Registers OvAuthResponse with the object factory through a static object and exchanges its base
 * part first, then the result code, user id and display name, in that order.
 */
#include "OvAuthResponse.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvAuthResponse> s_authResponseFactory(L"OvAuthResponse", L"OvObject");
}

void OvAuthResponse::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<uint32_t>::exchange(authenticationResult, "authenticationResult", context);
    OvRecordExchangeT<uint32_t>::exchange(userId, "userId", context);
    OvRecordExchangeT<OvString>::exchange(displayName, "displayName", context);
}
