// The body of the "VolBootstrap" request (id 0) and of its reply (the new
// volume id).
#pragma once

#include <cstdint>

#include "OvObject.h"

class OvBootstrapMsg : public OvObject {
public:
    // The request and reply type of the volume bootstrap channel.
    static const wchar_t* const kMessageType;
    // The channel type the client asks its server to create.
    static const wchar_t* const kChannelType;

    // "id", required.
    void exchange(OvExchangeContext& context) override;

    int32_t id = 0;
};
