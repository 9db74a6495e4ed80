/*
 * Joins two test operators into one that passes when both pass, or when either does. The right
 * operand is tested only if the left has not settled the answer, and clones copy the whole
 * subtree.
 */
#include "OvBoolOp.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"

namespace {
OvObjectFactoryT<OvAndOp> s_and(L"OvAndOp", L"OvTestOp");
OvObjectFactoryT<OvOrOp> s_or(L"OvOrOp", L"OvTestOp");
} // namespace

OvBoolOp::OvBoolOp(std::unique_ptr<OvTestOp> left, std::unique_ptr<OvTestOp> right)
    : m_opLeft(std::move(left)), m_opRight(std::move(right))
{
}

void OvBoolOp::exchange(OvExchangeContext& context)
{
    OvTestOp::exchange(context);
    // Both fields must be present on load; an operand that is none still travels, as a null value.
    exchangeOp(m_opLeft, "op_left", context);
    exchangeOp(m_opRight, "op_right", context);
}

bool OvAndOp::test(const OvRecord& record) const { return passes(m_opLeft, record) && passes(m_opRight, record); }

std::unique_ptr<OvTestOp> OvAndOp::clone() const
{
    return std::make_unique<OvAndOp>(cloneOf(m_opLeft), cloneOf(m_opRight));
}

bool OvOrOp::test(const OvRecord& record) const { return passes(m_opLeft, record) || passes(m_opRight, record); }

std::unique_ptr<OvTestOp> OvOrOp::clone() const
{
    return std::make_unique<OvOrOp>(cloneOf(m_opLeft), cloneOf(m_opRight));
}
