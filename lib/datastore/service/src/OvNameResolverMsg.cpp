/*
 * Defines the message used for both name requests and their replies, and lists its fields for
 * exchange. A new message starts with the login domain as its domain.
 */
#include "OvNameResolverMsg.h"

#include "OvLoginManager.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvNameResolverMsg> s_nameResolverMsgFactory(L"OvNameResolverMsg", L"OvObject");
}

const wchar_t* const OvNameResolverMsg::kMessageType = L"NameResolver";

OvNameResolverMsg::OvNameResolverMsg() : domain(OvLoginManager::instance().getLoginDomain()) {}

void OvNameResolverMsg::exchange(OvExchangeContext& context)
{
    // Both ends must agree on the field names and types below.
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(domain, "domain", context);
    OvRecordExchangeT<uint32_t>::exchange(id, "id", context);
    OvRecordExchangeT<OvString>::exchange(name, "name", context);
    OvRecordExchangeT<bool>::exchange(found, "found", context);
}
