/*
 * Holds an id, a name and a recursive flag that describe a membership condition, and exchanges
 * them with a record; it performs no test itself.
 */
#include "OvMembershipSpec.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvMembershipSpec> s_membershipSpecFactory(L"OvMembershipSpec", L"OvObject");
}

OvMembershipSpec::OvMembershipSpec() : m_recursive(false) {}

// A null vecName is stored as an empty name.
OvMembershipSpec::OvMembershipSpec(const OvDsId& vecId, const wchar_t* vecName, bool recursive)
    : m_vecId(vecId), m_vecName(vecName ? vecName : L""), m_recursive(recursive)
{
}

void OvMembershipSpec::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvDsId>::exchange(m_vecId, "vec_id", context);
    OvRecordExchangeT<OvString>::exchange(m_vecName, "vec_name", context);
    OvRecordExchangeT<bool>::exchange(m_recursive, "recursive", context);
}
