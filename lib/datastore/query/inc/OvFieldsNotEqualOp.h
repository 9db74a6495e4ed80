// Compares two fields of the tested record: passes when both hold plain
// values of one type with different contents. A missing field, a sub-record or
// two different types give the default.
#pragma once

#include <string>

#include "OvTestOp.h"

class OvFieldsNotEqualOp : public OvTestOp {
public:
    // Filled by load: a record is the only way operands reach this operator.
    OvFieldsNotEqualOp() = default;

    void exchange(OvExchangeContext& context) override;
    bool test(const OvRecord& record) const override;
    std::unique_ptr<OvTestOp> clone() const override;

    const std::string& getLeftField() const { return m_fieldLeft; }
    const std::string& getRightField() const { return m_fieldRight; }
    bool getDefault() const { return m_default; }

private:
    std::string m_fieldLeft;
    std::string m_fieldRight;
    bool m_default = false;
};
