// "ov.createchannel" request and response: the id the new channel takes and
// the registered type the peer instantiates.
#pragma once

#include <cstdint>

#include "OvObject.h"
#include "OvString.h"

class OvCreateChanState : public OvObject {
public:
    // "channelID", "objectType"; both required.
    void exchange(OvExchangeContext& context) override;

    uint32_t channelID = 0;
    OvString objectType;
};
