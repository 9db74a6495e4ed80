// Names a reference vector from the member's side. Carried and serialised like
// its base; no query executor tests it.
#pragma once

#include "OvMembershipSpec.h"

class OvParentSpec : public OvMembershipSpec {
public:
    OvParentSpec();
    OvParentSpec(const OvDsId& vecId, const wchar_t* vecName);
};
