/*
 * Registers a membership spec type whose value constructor passes false for the recursive flag.
 */
#include "OvParentSpec.h"

#include "OvObjectFactory.h"

namespace {
OvObjectFactoryT<OvParentSpec> s_parentSpecFactory(L"OvParentSpec", L"OvMembershipSpec");
}

OvParentSpec::OvParentSpec() = default;

OvParentSpec::OvParentSpec(const OvDsId& vecId, const wchar_t* vecName) : OvMembershipSpec(vecId, vecName, false) {}
