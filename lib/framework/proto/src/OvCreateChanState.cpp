/*
 * Registers OvCreateChanState with the object factory and exchanges its base part, then the
 * channel id and the type name of the channel.
 */
#include "OvCreateChanState.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvCreateChanState> s_createChanStateFactory(L"OvCreateChanState", L"OvObject");
}

void OvCreateChanState::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<uint32_t>::exchange(channelID, "channelID", context);
    OvRecordExchangeT<OvString>::exchange(objectType, "objectType", context);
}
