// Boolean combinations of two operators. Evaluation short-circuits: the right
// operand of an and is not tested when the left fails, the right operand of an
// or is not tested when the left passes. A missing operand (loaded from a null
// value) never passes, so a half-built tree cannot widen a query.
#pragma once

#include <memory>

#include "OvTestOp.h"

class OvBoolOp : public OvTestOp {
public:
    OvBoolOp() = default;
    OvBoolOp(std::unique_ptr<OvTestOp> left, std::unique_ptr<OvTestOp> right);

    void exchange(OvExchangeContext& context) override;

    const OvTestOp* getLeft() const { return m_opLeft.get(); }
    const OvTestOp* getRight() const { return m_opRight.get(); }

protected:
    static bool passes(const std::unique_ptr<OvTestOp>& op, const OvRecord& record)
    {
        return op && op->test(record);
    }

    std::unique_ptr<OvTestOp> m_opLeft;
    std::unique_ptr<OvTestOp> m_opRight;
};

class OvAndOp : public OvBoolOp {
public:
    OvAndOp() = default;
    OvAndOp(std::unique_ptr<OvTestOp> left, std::unique_ptr<OvTestOp> right)
        : OvBoolOp(std::move(left), std::move(right)) {}
    bool test(const OvRecord& record) const override;
    std::unique_ptr<OvTestOp> clone() const override;
};

class OvOrOp : public OvBoolOp {
public:
    OvOrOp() = default;
    OvOrOp(std::unique_ptr<OvTestOp> left, std::unique_ptr<OvTestOp> right)
        : OvBoolOp(std::move(left), std::move(right)) {}
    bool test(const OvRecord& record) const override;
    std::unique_ptr<OvTestOp> clone() const override;
};
