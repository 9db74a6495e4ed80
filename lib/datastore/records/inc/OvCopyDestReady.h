// Query test operator on file group records: passes when a version without a
// local copy names a source to copy from ("source_dsid"), that is, a copy that
// waits for its source. Carries no operands; tests from any thread.
#pragma once

#include <memory>

#include "OvTestOp.h"

class OvCopyDestReady : public OvTestOp {
public:
    OvCopyDestReady() = default;

    bool test(const OvRecord& record) const override;
    std::unique_ptr<OvTestOp> clone() const override;
    bool testFlag() const override { return false; }
};
