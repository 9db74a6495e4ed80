// Operators that compare one field of the tested record with a constant. A
// field that is missing, holds a sub-record, or cannot be compared with the
// constant (another type, a null constant for an order comparison) gives the
// operator's default instead of an answer.
#pragma once

#include <memory>
#include <string>

#include "OvTestOp.h"
#include "OvValue.h"

class OvCompOp : public OvTestOp {
public:
    OvCompOp() = default;
    OvCompOp(const char* fieldName, const OvValue& value, bool def);

    void exchange(OvExchangeContext& context) override;
    bool test(const OvRecord& record) const override;
    // The answer for the field's value; comparable is set false when the two
    // values cannot be compared, and the default is used instead.
    virtual bool compareValue(const OvValue& fieldValue, bool& comparable) const = 0;

    const std::string& getFieldName() const { return m_fname; }
    const OvValue& getValue() const { return m_value; }
    bool getDefault() const { return m_default; }

protected:
    OvValue m_value;
    std::string m_fname;
    bool m_default = false;
};

#define OV_DECLARE_COMP_OP(Name)                                                      \
    class Name : public OvCompOp {                                                    \
    public:                                                                           \
        Name() = default;                                                             \
        Name(const char* fieldName, const OvValue& value, bool def)                   \
            : OvCompOp(fieldName, value, def) {}                                      \
        bool compareValue(const OvValue& fieldValue, bool& comparable) const override; \
        std::unique_ptr<OvTestOp> clone() const override                              \
        {                                                                             \
            return std::make_unique<Name>(m_fname.c_str(), m_value, m_default);       \
        }                                                                             \
    }

// Passes when the field's value has the constant's type and the same bytes; a
// null constant passes a null field.
OV_DECLARE_COMP_OP(OvEqualOp);
// Passes when the field's value has the constant's type and other bytes; a
// null constant passes every non-null field.
OV_DECLARE_COMP_OP(OvNotEqualOp);
OV_DECLARE_COMP_OP(OvGreaterThanOp);
OV_DECLARE_COMP_OP(OvGreaterThanEqualOp);
OV_DECLARE_COMP_OP(OvLessThanOp);
OV_DECLARE_COMP_OP(OvLessThanEqualOp);
// Passes when the field's string equals the constant's text ignoring case;
// comparable only for string fields.
OV_DECLARE_COMP_OP(OvCaselessCompareOp);

#undef OV_DECLARE_COMP_OP
