/*
 * Registers the empty message body type with the object factory; it exchanges no fields of its
 * own.
 */
#include "OvEmptyMessage.h"

#include "OvObjectFactory.h"

namespace {
OvObjectFactoryT<OvEmptyMessage> s_emptyMessageFactory(L"OvEmptyMessage", L"OvObject");
} // namespace

void OvEmptyMessage::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
}
