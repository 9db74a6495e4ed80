/*
 * Registers OvHelloResponse with the object factory and exchanges its base part, then its fields
 * in a fixed order. Salt and nonce go through the byte block exchange, the other fields through
 * typed record exchanges.
 */
#include "OvHelloResponse.h"

#include "OvByteBlockExchange.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvHelloResponse> s_helloResponseFactory(L"OvHelloResponse", L"OvObject");
}

void OvHelloResponse::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<uint32_t>::exchange(heartbeatInterval, "heartbeatInterval", context);
    OvRecordExchangeT<uint32_t>::exchange(hashAlgorithm, "hashAlgorithm", context);
    ovExchangeByteBlock(salt, "salt", context);
    ovExchangeByteBlock(nonce, "nonce", context);
    OvRecordExchangeT<OvCapability>::exchange(agentInfo, "agentInfo", context);
    OvRecordExchangeT<uint32_t>::exchange(result, "result", context);
}
