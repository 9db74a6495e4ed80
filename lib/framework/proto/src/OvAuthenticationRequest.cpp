/*
 * Registers OvAuthenticationRequest with the object factory and exchanges its base part, then the
 * hash as a byte block.
 */
#include "OvAuthenticationRequest.h"

#include "OvByteBlockExchange.h"
#include "OvObjectFactory.h"

namespace {
OvObjectFactoryT<OvAuthenticationRequest> s_authenticationRequestFactory(L"OvAuthenticationRequest", L"OvObject");
}

void OvAuthenticationRequest::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    ovExchangeByteBlock(hash, "hash", context);
}
