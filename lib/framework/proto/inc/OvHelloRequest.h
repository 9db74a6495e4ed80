// "ov.hello" request: who logs in and which agent asks.
#pragma once

#include "OvCapability.h"
#include "OvObject.h"
#include "OvString.h"

class OvHelloRequest : public OvObject {
public:
    // "username", "domain", "agentInfo" (a capability record); all required.
    void exchange(OvExchangeContext& context) override;

    OvString username;
    OvString domain;
    OvCapability agentInfo;
};
