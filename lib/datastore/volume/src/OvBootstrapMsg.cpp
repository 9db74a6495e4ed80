/*
 * A message that adds one integer, id, to the base object's fields and is registered with the
 * object factory under its type name.
 */
#include "OvBootstrapMsg.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvBootstrapMsg> s_bootstrapMsgFactory(L"OvBootstrapMsg", L"OvObject");
}

const wchar_t* const OvBootstrapMsg::kMessageType = L"VolBootstrap";
const wchar_t* const OvBootstrapMsg::kChannelType = L"OvVolumeBootstrapChannel";

void OvBootstrapMsg::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    // Exchanged as signed 32-bit, whereas bootstrap() returns an unsigned volume id.
    OvRecordExchangeT<int32_t>::exchange(id, "id", context);
}
