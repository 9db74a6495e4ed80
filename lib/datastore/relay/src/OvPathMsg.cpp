/*
 * Names a record by path for a request, together with a token and two flag words; OvCounterMsg
 * builds on it and exchanges these fields before its own.
 */
#include "OvPathMsg.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvPathMsg> s_pathMsgFactory(L"OvPathMsg", L"OvObject");
}

OvPathMsg::OvPathMsg() = default;

OvPathMsg::OvPathMsg(const OvAuthToken& token, const OvPath& path, uint32_t flags, uint32_t deletionFlags)
    : m_path(path), m_token(token), m_flags(flags), m_deletionFlags(deletionFlags)
{
}

OvPathMsg::~OvPathMsg() = default;

void OvPathMsg::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvPath>::exchange(m_path, "path", context);
    OvRecordExchangeT<OvAuthToken>::exchange(m_token, "authtok", context);
    OvRecordExchangeT<uint32_t>::exchange(m_flags, "flags", context);
    // The one field here exchanged with a default; 0 is also what OvCounterMsg passes.
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_deletionFlags, "deletion_flags", 0, context);
}
