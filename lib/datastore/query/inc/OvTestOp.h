// The base of the query test operators: a small tree of objects that decides,
// for one record, whether it passes. Operators are objects, so a query's tree
// travels inside the query's record to a volume server and back. Plain values
// without locks; test never changes the operator, so one tree may be tested
// from several threads at once.
#pragma once

#include <memory>

#include "OvObject.h"

class OvRecord;

class OvTestOp : public OvObject {
public:
    OvTestOp() = default;
    ~OvTestOp() override;

    void exchange(OvExchangeContext& context) override;
    virtual bool test(const OvRecord& record) const = 0;
    // A deep copy owned by the caller: operands and inner operators are cloned.
    virtual std::unique_ptr<OvTestOp> clone() const = 0;
    // Every query operator answers true; only the copy-readiness operators of
    // the file transfer answer false.
    virtual bool testFlag() const { return true; }

    // Moves an operator-valued member: written as the embedded object, or as a
    // null value for no operator. The field is required on load; a null value
    // gives no operator, and an object that is not an operator fails the load
    // like a missing field does.
    static void exchangeOp(std::unique_ptr<OvTestOp>& op, const char* name, OvExchangeContext& context);
    // A clone of op, or none for none.
    static std::unique_ptr<OvTestOp> cloneOf(const std::unique_ptr<OvTestOp>& op);
};
