/*
 * Adds a counter's start value and increment to the path message, whose flags and deletion flags
 * it leaves at 0.
 */
#include "OvCounterMsg.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvCounterMsg> s_counterMsgFactory(L"OvCounterMsg", L"OvPathMsg");
}

OvCounterMsg::OvCounterMsg() = default;

// Both amounts are unsigned, so a signed argument converts modulo 2^64: an increment of -1 travels
// as 18446744073709551615.
OvCounterMsg::OvCounterMsg(const OvAuthToken& token, const OvPath& path, uint64_t initVal, uint64_t incrAmnt)
    : OvPathMsg(token, path, 0, 0), m_initVal(initVal), m_incrAmnt(incrAmnt)
{
}

OvCounterMsg::~OvCounterMsg() = default;

void OvCounterMsg::exchange(OvExchangeContext& context)
{
    OvPathMsg::exchange(context);
    OvRecordExchangeT<uint64_t>::exchange(m_initVal, "init_val", context);
    OvRecordExchangeT<uint64_t>::exchange(m_incrAmnt, "incr_amnt", context);
}
