// Tests one sub-record of the tested record: passes when the field holds a
// sub-record and, when an inner operator is set, that sub-record passes it.
#pragma once

#include <memory>
#include <string>

#include "OvTestOp.h"

class OvSubObjectOp : public OvTestOp {
public:
    // Filled by load.
    OvSubObjectOp() = default;

    void exchange(OvExchangeContext& context) override;
    bool test(const OvRecord& record) const override;
    std::unique_ptr<OvTestOp> clone() const override;

    const std::string& getFieldName() const { return m_fieldName; }
    const OvTestOp* getInnerOp() const { return m_innerOp.get(); }

private:
    std::string m_fieldName;
    std::unique_ptr<OvTestOp> m_innerOp;
};
