// "ov.hello" response: the heartbeat interval and hash algorithm to use, the
// user's password salt, the challenge nonce, the verdict on the agent's
// version, and 0 or a login result code (then every other field is empty).
#pragma once

#include <cstdint>
#include <vector>

#include "OvCapability.h"
#include "OvObject.h"

class OvHelloResponse : public OvObject {
public:
    // All fields required on load.
    void exchange(OvExchangeContext& context) override;
    std::vector<const char*> secretFields() const override { return {"salt", "nonce"}; }

    uint32_t heartbeatInterval = 0;
    uint32_t hashAlgorithm = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> nonce;
    OvCapability agentInfo;
    uint32_t result = 0;
};
