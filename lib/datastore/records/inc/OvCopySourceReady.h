// Query test operator on file group records: passes when a version with a
// local copy still has a copy destination it has not served. Carries no
// operands; tests from any thread.
#pragma once

#include <memory>

#include "OvTestOp.h"

class OvCopySourceReady : public OvTestOp {
public:
    OvCopySourceReady() = default;

    bool test(const OvRecord& record) const override;
    std::unique_ptr<OvTestOp> clone() const override;
    bool testFlag() const override { return false; }
};
