/*
 * Carries a query that the message owns, with a token beside it; the query may be null and is
 * exchanged as a nullable object.
 */
#include "OvQueryMsg.h"

#include "OvObjectFactory.h"
#include "OvQuery.h"
#include "OvRecordExchangeT.h"
#include "OvNullableObjectExchange.h"

namespace {
OvObjectFactoryT<OvQueryMsg> s_queryMsgFactory(L"OvQueryMsg", L"OvObject");
}

OvQueryMsg::OvQueryMsg() = default;

OvQueryMsg::OvQueryMsg(std::unique_ptr<OvQuery> query, const OvAuthToken& token)
    : m_query(std::move(query)), m_token(token)
{
}

OvQueryMsg::~OvQueryMsg() = default;

// Hands ownership to the caller and leaves m_query null, so a second call returns null.
std::unique_ptr<OvQuery> OvQueryMsg::takeQuery() { return std::move(m_query); }

void OvQueryMsg::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    ovExchangeNullableObject(m_query, "query", context);
    OvRecordExchangeT<OvAuthToken>::exchange(m_token, "authtok", context);
}
