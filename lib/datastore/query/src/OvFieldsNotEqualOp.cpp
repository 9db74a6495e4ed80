/*
 * Tests whether two fields of the same record hold different values. If either field cannot be
 * read, or isEqual reports that the types do not match, the stored default is the answer.
 */
#include "OvFieldsNotEqualOp.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvFieldsNotEqualOp> s_fieldsNotEqualOpFactory(L"OvFieldsNotEqualOp", L"OvTestOp");
} // namespace

void OvFieldsNotEqualOp::exchange(OvExchangeContext& context)
{
    OvTestOp::exchange(context);
    OvRecordExchangeT<std::string>::exchange(m_fieldLeft, "field_left", context);
    OvRecordExchangeT<std::string>::exchange(m_fieldRight, "field_right", context);
    OvRecordExchangeT<bool>::exchange(m_default, "default", context);
}

bool OvFieldsNotEqualOp::test(const OvRecord& record) const
{
    OvValue left, right;
    if (record.getValueField(m_fieldLeft.c_str(), left) != OvRecord::kFieldRead)
        return m_default;
    if (record.getValueField(m_fieldRight.c_str(), right) != OvRecord::kFieldRead)
        return m_default;
    bool typesMatch = false;
    const bool equal = OvValue::isEqual(left, right, typesMatch);
    return typesMatch ? !equal : m_default;
}

std::unique_ptr<OvTestOp> OvFieldsNotEqualOp::clone() const
{
    // Members are copied by hand, so one added to the class must be added here as well as in
    // exchange, or clones lose it.
    auto copy = std::make_unique<OvFieldsNotEqualOp>();
    copy->m_fieldLeft = m_fieldLeft;
    copy->m_fieldRight = m_fieldRight;
    copy->m_default = m_default;
    return copy;
}
