// A map test over an object's reference-vector memberships ("vm"): passes when
// one membership is in the given collection's vector (under the given name,
// when one is given) and, unless removed ones are included, is not marked
// removed. Only the record's own memberships are read; nothing is followed to
// the collections themselves.
#pragma once

#include <memory>

#include "OvDsId.h"
#include "OvMapOp.h"
#include "OvString.h"

class OvMemberOp : public OvMapOp {
public:
    // As made by the registry: mode 0, filled by load.
    OvMemberOp() = default;
    OvMemberOp(const OvDsId& vecId, const OvString& vecName, bool includeRemoved);

    std::unique_ptr<OvTestOp> clone() const override;
};
