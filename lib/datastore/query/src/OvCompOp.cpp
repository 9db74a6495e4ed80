/*
 * Compares one named field of a record with a constant held by the operator. OvCompOp::test reads
 * the field and hands it to the subclass's compareValue, which returns an answer and, through
 * comparable, says whether that answer counts. When the field cannot be read or the values cannot
 * be compared, the operator's default decides instead. exchange moves the constant, the field name
 * and the default to or from a record.
 */
#include "OvCompOp.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvTextUtil.h"

namespace {
OvObjectFactoryT<OvEqualOp> s_equal(L"OvEqualOp", L"OvTestOp");
OvObjectFactoryT<OvNotEqualOp> s_notEqual(L"OvNotEqualOp", L"OvTestOp");
OvObjectFactoryT<OvGreaterThanOp> s_greater(L"OvGreaterThanOp", L"OvTestOp");
OvObjectFactoryT<OvGreaterThanEqualOp> s_greaterEqual(L"OvGreaterThanEqualOp", L"OvTestOp");
OvObjectFactoryT<OvLessThanOp> s_less(L"OvLessThanOp", L"OvTestOp");
OvObjectFactoryT<OvLessThanEqualOp> s_lessEqual(L"OvLessThanEqualOp", L"OvTestOp");
OvObjectFactoryT<OvCaselessCompareOp> s_caseless(L"OvCaselessCompareOp", L"OvTestOp");

// A value read from a record may be a null block rather than no buffer at all,
// so nullness is asked of the type code.
bool isNullValue(const OvValue& v) { return v.getType() == OvValue::TYPE_NULL; }

// a > b for the order comparisons, which are undefined against a null
// constant; comparable says whether the answer counts.
bool orderGreater(const OvValue& a, const OvValue& b, const OvValue& constant, bool& comparable)
{
    if (isNullValue(constant)) {
        comparable = false;
        return false;
    }
    return OvValue::greaterThan(a, b, comparable);
}
} // namespace

OvCompOp::OvCompOp(const char* fieldName, const OvValue& value, bool def)
    : m_value(value), m_fname(fieldName ? fieldName : ""), m_default(def)
{
}

void OvCompOp::exchange(OvExchangeContext& context)
{
    OvTestOp::exchange(context);
    OvRecordExchangeT<OvValue>::exchange(m_value, "value", context);
    OvRecordExchangeT<std::string>::exchange(m_fname, "fname", context);
    OvRecordExchangeT<bool>::exchange(m_default, "default", context);
}

bool OvCompOp::test(const OvRecord& record) const
{
    OvValue fieldValue;
    if (record.getValueField(m_fname.c_str(), fieldValue) != OvRecord::kFieldRead)
        return m_default; // missing, or a sub-record
    // Starts as true, so the default takes over only if compareValue clears it.
    bool comparable = true;
    const bool result = compareValue(fieldValue, comparable);
    return comparable ? result : m_default;
}

bool OvEqualOp::compareValue(const OvValue& f, bool& comparable) const
{
    // Against a null constant, equality becomes a test for null and counts as comparable: a null
    // field gives true, a field holding 5 gives false.
    if (isNullValue(m_value)) {
        comparable = true;
        return isNullValue(f);
    }
    return OvValue::isEqual(f, m_value, comparable);
}

bool OvNotEqualOp::compareValue(const OvValue& f, bool& comparable) const
{
    if (isNullValue(m_value)) {
        comparable = true;
        return !isNullValue(f);
    }
    // If the values are not comparable, the negated result means nothing, and test drops it for
    // m_default.
    const bool equal = OvValue::isEqual(f, m_value, comparable);
    return !equal;
}

bool OvGreaterThanOp::compareValue(const OvValue& f, bool& comparable) const
{
    return orderGreater(f, m_value, m_value, comparable);
}

bool OvGreaterThanEqualOp::compareValue(const OvValue& f, bool& comparable) const
{
    // Computes f >= constant as not (constant > f): with constant 5, field 5 gives not (5 > 5),
    // true, and field 4 gives not (5 > 4), false. A null constant also yields true here, but
    // comparable is then false and test ignores it.
    return !orderGreater(m_value, f, m_value, comparable);
}

bool OvLessThanOp::compareValue(const OvValue& f, bool& comparable) const
{
    return orderGreater(m_value, f, m_value, comparable);
}

bool OvLessThanEqualOp::compareValue(const OvValue& f, bool& comparable) const
{
    return !orderGreater(f, m_value, m_value, comparable);
}

bool OvCaselessCompareOp::compareValue(const OvValue& f, bool& comparable) const
{
    OvString fieldText;
    if (f.getType() != OvValue::TYPE_STRING || !f.getString(fieldText)) {
        comparable = false;
        return false;
    }
    comparable = true;
    OvString constant;
    // A constant of another type leaves this text empty, so only an empty string field can then
    // match.
    if (m_value.getType() == OvValue::TYPE_STRING)
        m_value.getString(constant);
    return fieldText.size() == constant.size() && compareNoCase(fieldText, 0, fieldText.size(), constant) == 0;
}
