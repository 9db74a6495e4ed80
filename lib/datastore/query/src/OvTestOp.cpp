#include "OvTestOp.h"

#include "OvNullableObjectExchange.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
// Abstract: a record naming only "OvTestOp" cannot be turned into an operator.
OvObjectFactoryAbstractT<OvTestOp> s_testOpFactory(L"OvTestOp", L"OvObject");
} // namespace

OvTestOp::~OvTestOp() = default;

void OvTestOp::exchange(OvExchangeContext& context) { OvObject::exchange(context); }

void OvTestOp::exchangeOp(std::unique_ptr<OvTestOp>& op, const char* name, OvExchangeContext& context)
{
    ovExchangeNullableObject(op, name, context);
}

std::unique_ptr<OvTestOp> OvTestOp::cloneOf(const std::unique_ptr<OvTestOp>& op)
{
    return op ? op->clone() : nullptr;
}
