// Selects every object below a collection: its members, their members and so
// on. The database answers the test (it knows the parents of collections);
// the spec only carries the collection.
#pragma once

#include "OvMembershipSpec.h"

class OvRecursiveChildSpec : public OvMembershipSpec {
public:
    OvRecursiveChildSpec();
    explicit OvRecursiveChildSpec(const OvDsId& vecId);
};
