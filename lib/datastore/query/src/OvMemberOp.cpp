/*
 * Builds a map operator that accepts a record when one single entry of its "vm" map meets the
 * condition on "vp" and, where asked, those on "vn" and "rm".
 */
#include "OvMemberOp.h"

#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvObjectFactory.h"
#include "OvPath.h"

namespace {
OvObjectFactoryT<OvMemberOp> s_memberOpFactory(L"OvMemberOp", L"OvMapOp");

std::unique_ptr<OvTestOp> membershipEntryOp(const OvDsId& vecId, const OvString& vecName, bool includeRemoved)
{
    std::unique_ptr<OvTestOp> op = std::make_unique<OvEqualOp>("vp", OvValue(static_cast<const OvPath&>(vecId)), false);
    if (!vecName.empty())
        op = std::make_unique<OvAndOp>(std::move(op), std::make_unique<OvEqualOp>("vn", OvValue(vecName), false));
    // With "rm" true the inequality fails and the entry is rejected; with "rm" false it holds.
    if (!includeRemoved) // an entry without "rm" is not removed
        op = std::make_unique<OvAndOp>(std::move(op), std::make_unique<OvNotEqualOp>("rm", OvValue(true), true));
    return op;
}
} // namespace

OvMemberOp::OvMemberOp(const OvDsId& vecId, const OvString& vecName, bool includeRemoved)
    : OvMapOp("vm", membershipEntryOp(vecId, vecName, includeRemoved))
{
}

std::unique_ptr<OvTestOp> OvMemberOp::clone() const
{
    // Creates an OvMemberOp, not an OvMapOp, so the clone keeps its concrete type.
    auto copy = std::make_unique<OvMemberOp>();
    copyTo(*copy);
    return copy;
}
