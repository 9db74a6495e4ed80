/*
 * Applies an inner operator to a record nested in a named field, so that a query can test values
 * one level down; a record without that sub-record fails.
 */
#include "OvSubObjectOp.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvSubObjectOp> s_subObjectOpFactory(L"OvSubObjectOp", L"OvTestOp");
} // namespace

void OvSubObjectOp::exchange(OvExchangeContext& context)
{
    OvTestOp::exchange(context);
    OvRecordExchangeT<std::string>::exchange(m_fieldName, "field_name", context);
    exchangeOp(m_innerOp, "inner_op", context);
}

bool OvSubObjectOp::test(const OvRecord& record) const
{
    OvRecord sub(nullptr);
    const OvRecordField field = record.findField(m_fieldName.c_str());
    if (!field.isValid() || !field.getSubRecord(sub))
        return false;
    // With no inner operator, having the sub-record is enough to pass.
    return !m_innerOp || m_innerOp->test(sub);
}

std::unique_ptr<OvTestOp> OvSubObjectOp::clone() const
{
    auto copy = std::make_unique<OvSubObjectOp>();
    copy->m_fieldName = m_fieldName;
    // Clones the inner operator as well, since each copy owns its own; a null one stays null.
    copy->m_innerOp = cloneOf(m_innerOp);
    return copy;
}
