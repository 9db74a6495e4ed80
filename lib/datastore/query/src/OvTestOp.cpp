#include "OvTestOp.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
// Abstract: a record naming only "OvTestOp" cannot be turned into an operator.
OvObjectFactoryAbstractT<OvTestOp> s_factory(L"OvTestOp", L"OvObject");
} // namespace

OvTestOp::~OvTestOp() = default;

void OvTestOp::exchange(OvExchangeContext& context) { OvObject::exchange(context); }

void OvTestOp::exchangeOp(std::unique_ptr<OvTestOp>& op, const char* name, OvExchangeContext& context)
{
    if (!context.isLoad()) {
        context.record->setObjectPtrField(name, op.get());
        return;
    }
    op.reset();
    const OvRecordField field = context.record->findField(name);
    if (!field.isValid())
        ovThrowExchangeFailure(name, OvRecord::kFieldMissing);
    OvObject* created = nullptr;
    if (!field.createObject(created))
        ovThrowExchangeFailure(name, OvRecord::kFieldWrongType);
    std::unique_ptr<OvObject> holder(created);
    if (!holder)
        return; // null value: no operator
    OvTestOp* typed = dynamic_cast<OvTestOp*>(holder.get());
    if (!typed)
        ovThrowExchangeFailure(name, OvRecord::kFieldWrongType);
    holder.release();
    op.reset(typed);
}

std::unique_ptr<OvTestOp> OvTestOp::cloneOf(const std::unique_ptr<OvTestOp>& op)
{
    return op ? op->clone() : nullptr;
}
