// "ov.auth" response: the login result code and, after a success, the user's
// id and display name (-1 and empty otherwise).
#pragma once

#include <cstdint>

#include "OvObject.h"
#include "OvString.h"

class OvAuthResponse : public OvObject {
public:
    // All fields required on load.
    void exchange(OvExchangeContext& context) override;

    uint32_t authenticationResult = 0;
    uint32_t userId = 0xFFFFFFFF;
    OvString displayName;
};
