/*
 * Registers OvRecursiveChildSpec with the object factory and builds one from vecId, passing two
 * fixed arguments to its base.
 */
#include "OvRecursiveChildSpec.h"

#include "OvObjectFactory.h"

namespace {
OvObjectFactoryT<OvRecursiveChildSpec> s_recursiveChildSpecFactory(L"OvRecursiveChildSpec", L"OvMembershipSpec");
}

OvRecursiveChildSpec::OvRecursiveChildSpec() = default;

OvRecursiveChildSpec::OvRecursiveChildSpec(const OvDsId& vecId) : OvMembershipSpec(vecId, L"", true) {}
